// Reading and patching the bytes of a commit-graph file, for tests that damage one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace graphbytes {

inline uint64_t get_be(const std::string& f, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(f[at + i]);
    return v;
}
inline uint32_t get32(const std::string& f, size_t at) { return static_cast<uint32_t>(get_be(f, at, 4)); }
inline void put32(std::string& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// The chunks of a graph file by id: where each starts and its size.
inline std::map<std::string, std::pair<size_t, size_t>> chunks_of(const std::string& f) {
    std::map<std::string, std::pair<size_t, size_t>> out;
    for (size_t i = 0; i < static_cast<unsigned char>(f[6]); ++i) {
        const size_t row = 8 + 12 * i;
        out[f.substr(row, 4)] = {get_be(f, row + 4, 8), get_be(f, row + 16, 8) - get_be(f, row + 4, 8)};
    }
    return out;
}

inline uint32_t commit_count(const std::string& f) { return get32(f, chunks_of(f).at("OIDF").first + 4 * 255); }

// The commit data record (tree, two parents, level and time) of the commit at `pos`.
inline size_t record_at(const std::string& f, uint32_t pos) { return chunks_of(f).at("CDAT").first + 36 * size_t(pos); }

// The position of the commit with the 40-digit id `hex`, or -1.
inline long position_of(const std::string& f, const std::string& hex) {
    std::string raw;
    for (size_t i = 0; i < 40; i += 2) raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    const size_t ids = chunks_of(f).at("OIDL").first;
    for (uint32_t i = 0; i < commit_count(f); ++i)
        if (f.compare(ids + 20 * size_t(i), 20, raw) == 0) return i;
    return -1;
}

}  // namespace graphbytes
