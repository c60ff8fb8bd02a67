// Messages from the page: any text is either a command with its arguments or a
// refusal sentence, and a refusal never lets a message through half-read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/page_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto m = framework::parse_page_message(std::string_view(reinterpret_cast<const char*>(data), size));
    if (m && !m->args) __builtin_trap();
    if (!m && m.error().rfind("malformed command message", 0) != 0 && m.error() != "command message too large")
        __builtin_trap();
    return 0;
}
