// tools/call results: any JSON value is judged without a fault, and one judged to be
// a tool call's result holds what its rendering reads.
#include <cstddef>
#include <cstdint>

#include "ax_mcp/call_result.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto result = ax_mcp::Json::parse(data, data + size, nullptr, false);
    if (result.is_discarded() || !ax_mcp::is_call_tool_result(result)) return 0;
    if (auto content = result.find("content"); content != result.end()) {
        for (const auto& item : *content) {
            const std::string& type = item.at("type").get_ref<const std::string&>();
            const char* shown = type == "text"                         ? "text"
                                : type == "image" || type == "audio"   ? "mimeType"
                                : type == "resource_link"              ? "uri"
                                                                       : "resource";
            if (!item.contains(shown)) __builtin_trap();
        }
    }
    if (auto e = result.find("isError"); e != result.end() && !e->is_boolean()) __builtin_trap();
    return 0;
}
