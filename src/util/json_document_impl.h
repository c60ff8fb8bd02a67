// The storage of a parsed JSON text, shared by the reader that fills it
// (json_document.cpp) and the value view that reads it (json_value.cpp); nothing
// else includes it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_value.h"

namespace util::jdec::detail {

// A growing array in chunks: no reallocation, so no moment holds the old and the
// new copy at once, and no element ever moves. The first chunks are small and double
// (256, 512, ... elements) up to kChunk, then every chunk has kChunk elements: a small
// document (a streamed model chunk, one protocol message) takes a few kilobytes, not
// the quarter megabyte of a full chunk per table, which the allocator would map and
// hand back on every parse.
template <class T>
class Chunked {
public:
    static constexpr std::size_t kFirstShift = 8;
    static constexpr std::size_t kShift = 14;
    static constexpr std::size_t kChunk = std::size_t{1} << kShift;
    // Elements held by the doubling chunks together.
    static constexpr std::size_t kGrowing = kChunk - (std::size_t{1} << kFirstShift);

    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return at(i); }
    const T& operator[](std::size_t i) const { return at(i); }
    void push_back(const T& v) {
        if (size_ == capacity_) {
            const std::size_t n = size_ < kGrowing ? (size_ + (std::size_t{1} << kFirstShift)) : kChunk;
            // Left uninitialised: every element is written before it is read.
            chunks_.push_back(std::make_unique_for_overwrite<T[]>(n));
            capacity_ += n;
        }
        at(size_++) = v;
    }

private:
    T& at(std::size_t i) const {
        if (i < kGrowing) {
            // Chunk k starts at (256 << k) - 256 and holds 256 << k elements.
            const std::size_t j = i + (std::size_t{1} << kFirstShift);
            const std::size_t k = std::bit_width(j) - 1 - kFirstShift;
            return chunks_[k][j - (std::size_t{1} << (k + kFirstShift))];
        }
        const std::size_t j = i - kGrowing;
        return chunks_[kShift - kFirstShift + (j >> kShift)][j & (kChunk - 1)];
    }

    std::vector<std::unique_ptr<T[]>> chunks_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Every value of the text is one node, in document order; a member's name is a node
// just before its value. A node keeps only the offset just past its last byte: the
// byte before it tells the kind ('"' string, ']' array, '}' object, 'e' true or false,
// 'l' null, a digit or '.' a number), and a scalar is read again from the text when
// asked for. Containers and strings with escapes have a side entry each.
struct Container {
    std::uint32_t node;   // its node
    std::uint32_t start;  // offset of its bracket
    std::uint32_t next;   // the node after everything it holds
};
struct Escaped {
    std::uint32_t node;
    std::uint32_t length;
    const char* data;  // the decoded text, in the arena
};

struct DocImpl {
    std::string_view text;
    Chunked<std::uint32_t> ends;
    Chunked<Container> containers;  // sorted by node
    Chunked<Escaped> escaped;       // sorted by node
    std::vector<std::unique_ptr<char[]>> arena;
    std::size_t arena_left = 0;
    char* arena_at = nullptr;

    char kind(std::size_t node) const { return text[ends[node] - 1]; }
    bool is_container(std::size_t node) const {
        const char c = kind(node);
        return c == ']' || c == '}';
    }

    template <class T>
    static const T* find(const Chunked<T>& table, std::size_t node) {
        std::size_t lo = 0, hi = table.size();
        while (lo < hi) {
            std::size_t mid = lo + (hi - lo) / 2;
            if (table[mid].node < node)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo < table.size() && table[lo].node == node ? &table[lo] : nullptr;
    }
    const Container& container(std::size_t node) const { return *find(containers, node); }

    // The node after `node` and everything it holds.
    std::size_t next_sibling(std::size_t node) const {
        return is_container(node) ? container(node).next : node + 1;
    }

    const char* keep(std::string_view s) {
        // Chunks grow from a page to a megabyte, so a small text with one escape
        // does not pay for a large chunk; they are never cleared first.
        constexpr std::size_t kArenaChunk = std::size_t{1} << 20;
        if (s.size() > arena_left) {
            const std::size_t grown = std::min(kArenaChunk, std::size_t{4096} << std::min<std::size_t>(arena.size(), 8));
            const std::size_t n = std::max(grown, s.size());
            arena.push_back(std::unique_ptr<char[]>(new char[n]));
            arena_at = arena.back().get();
            arena_left = n;
        }
        char* out = arena_at;
        std::copy(s.begin(), s.end(), out);
        arena_at += s.size();
        arena_left -= s.size();
        return out;
    }

    // Offset of a string's opening quote: the first quote found going back from its
    // closing one that an even number of backslashes precedes.
    std::size_t string_start(std::size_t end) const {
        std::size_t i = end - 1;
        for (;;) {
            --i;
            if (text[i] != '"') continue;
            std::size_t backslashes = 0;
            while (i - backslashes > 0 && text[i - backslashes - 1] == '\\') ++backslashes;
            if (backslashes % 2 == 0) return i;
        }
    }

    std::string_view string_at(std::size_t node) const {
        if (const Escaped* e = find(escaped, node)) return std::string_view(e->data, e->length);
        const std::size_t end = ends[node];
        const std::size_t start = string_start(end);
        return text.substr(start + 1, end - start - 2);
    }

    std::string_view number_text(std::size_t node) const {
        const std::size_t end = ends[node];
        std::size_t start = end;
        while (start > 0) {
            const char c = text[start - 1];
            if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')
                --start;
            else
                break;
        }
        return text.substr(start, end - start);
    }

    // Lines count from 1; the column is the number of bytes before `offset` on its line.
    DecodeError at(std::size_t offset, std::string message) const {
        std::size_t line = 1, line_start = 0;
        const char* base = text.data();
        const std::size_t stop = std::min(offset, text.size());
        for (const char* p = base; (p = static_cast<const char*>(std::memchr(p, '\n', stop - (p - base)))); ++p) {
            ++line;
            line_start = static_cast<std::size_t>(p - base) + 1;
        }
        return DecodeError{std::move(message), line, offset - line_start};
    }
};

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline std::size_t skip_blanks(std::string_view text, std::size_t pos) {
    while (pos < text.size() && is_blank(text[pos])) ++pos;
    return pos;
}

}  // namespace util::jdec::detail
