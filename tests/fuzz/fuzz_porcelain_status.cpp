// git's porcelain status reader: any bytes. An answer read whole has its paths
// unique, sorted and never empty, each with status bits set.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "git/porcelain_status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    auto parsed = git::parse_porcelain_status(raw);
    if (!parsed) return 0;
    for (size_t i = 0; i < parsed->size(); ++i) {
        const auto& e = (*parsed)[i];
        if (e.path.empty() || e.bits == 0) __builtin_trap();
        if (i > 0 && !((*parsed)[i - 1].path < e.path)) __builtin_trap();
    }
    return 0;
}
