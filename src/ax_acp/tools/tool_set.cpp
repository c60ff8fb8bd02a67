#include "ax_acp/tools/tool_set.h"

#include "ax_acp/tools/mcp_bridge.h"

namespace ax_acp {

using json = nlohmann::ordered_json;

json location_json(const ToolCallLocation& loc) {
    json j;
    j["path"] = loc.path.native();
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
    constexpr std::string_view prefix = "mcp__";
    if (!name.starts_with(prefix)) return std::nullopt;
    std::string_view rest = name.substr(prefix.size());
    size_t sep = rest.find("__");
    if (sep == std::string_view::npos) return std::nullopt;
    std::string_view server = rest.substr(0, sep), tool = rest.substr(sep + 2);
    if (server.empty() || tool.empty()) return std::nullopt;
    return std::make_pair(std::string(server), std::string(tool));
}

}  // namespace ax_acp
