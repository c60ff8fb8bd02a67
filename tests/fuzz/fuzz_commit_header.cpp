// The commit header reader of the history's order: any bytes. A header read whole has
// one parent for each "parent" line it took, and never more than the bytes allow.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "git/commit_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    git::walk::CommitHeader header;
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const char* wrong = git::walk::parse_commit_header(raw, header);
    if (!wrong && (size < 46 || header.parents.size() > (size - 46) / 48)) __builtin_trap();
    return 0;
}
