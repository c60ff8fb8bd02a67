// workspace.json: decoding never crashes, and a registry that decodes is written and
// read back to the same entries.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "workspace/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto first = workspace::decode_registry(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!first) return 0;
    const std::string written = workspace::encode_registry(*first);
    auto again = workspace::decode_registry(written);
    if (!again || workspace::encode_registry(*again) != written) __builtin_trap();
    return 0;
}
