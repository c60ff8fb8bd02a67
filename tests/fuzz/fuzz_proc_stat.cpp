// The reader of a process's /proc stat line, whose name any process chooses: any
// bytes. A line that reads has its fields after the last parenthesis.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "process/proc_stat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (process::parse_proc_stat(text) && text.find(')') == std::string_view::npos) __builtin_trap();
    return 0;
}
