// A session's MCP servers as the core sees them: the tools they offer under their
// model-facing names "mcp__<server>__<tool>", read in ascending byte order.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace ax_acp {

struct BridgedTool {
    std::string model_name;
    std::string description;
    nlohmann::ordered_json input_schema;
    std::string server_name;
    std::string tool_name;
    bool read_only = false;
};

struct McpBridge {
    std::map<std::string, BridgedTool> tools;
};

// The server part and the tool part of "mcp__<server>__<tool>", both non-empty.
std::optional<std::pair<std::string, std::string>> parse_mcp_tool_name(std::string_view name);

}  // namespace ax_acp
