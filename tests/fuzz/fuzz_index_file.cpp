// The Git index reader: any bytes, taken as they are and with an empty checksum
// appended (which the reader accepts, so the fuzzer reaches past the checksum). A file
// read whole has one id per entry, its paths strictly in order and never leading out
// of the working tree, and its cached folders named as folders.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "git/index_file.h"

namespace {

bool leaves_tree(const std::string& p) {
    return p.empty() || p.front() == '/' || p.back() == '/' || p.find("//") != std::string::npos ||
           p == ".." || p.rfind("../", 0) == 0 || p.find("/../") != std::string::npos ||
           (p.size() >= 3 && p.compare(p.size() - 3, 3, "/..") == 0);
}

void check(std::string_view bytes) {
    git::index_file::IndexFile f;
    const auto outcome = git::index_file::parse(bytes, f);
    if (outcome != git::index_file::Outcome::Read) {
        if (!f.rows.empty() || !f.ids.empty() || !f.trees.empty()) __builtin_trap();
        return;
    }
    if (f.rows.size() != f.ids.size()) __builtin_trap();
    for (size_t i = 0; i < f.rows.size(); ++i) {
        if (leaves_tree(f.rows[i].path)) __builtin_trap();
        if (i > 0 && !(f.rows[i - 1].path < f.rows[i].path)) __builtin_trap();
    }
    for (const auto& [path, tree] : f.trees) {
        if (!path.empty() && path.back() != '/') __builtin_trap();
        if (tree.entries < -1) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    check(raw);
    std::string unsigned_file(raw);
    unsigned_file.append(20, '\0');
    check(unsigned_file);
    return 0;
}
