/*
 * Small helpers that build the JSON for tool locations and definitions and split MCP tool names.
 */
#include "ax_acp/tools/tool_set.h"

#include "ax_acp/tools/mcp_bridge.h"

namespace ax_acp {

using json = nlohmann::ordered_json;

json location_json(const ToolCallLocation& loc) {
    json j;
    j["path"] = loc.path.native();
    // The member is left out, not written as null, when no line is known.
    if (loc.line) j["line"] = *loc.line;
    return j;
}

json build_tool_definition(std::string_view name, std::string_view description, json parameters) {
    json fn;
    fn["name"] = std::string(name);
    fn["description"] = std::string(description);
    fn["parameters"] = std::move(parameters);
    json def;
    def["type"] = "function";
    def["function"] = std::move(fn);
    return def;
}

std::optional<std::pair<std::string, std::string>> parse_mcp_tool_name(std::string_view name) {
    auto parts = ax_mcp::parse_mcp_tool_name(name);
    if (!parts) return std::nullopt;
    // Both parts are copied into strings of their own, so the result may outlive `name`.
    return std::make_pair(std::string(parts->first), std::string(parts->second));
}

}  // namespace ax_acp
