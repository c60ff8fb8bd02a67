// The tools of a session's MCP servers as the model sees them: names of the form
// "mcp__<server>__<tool>" (sanitised, at most 64 bytes), descriptions that name the
// server, parameter schemas with a type, and the texts made of results and
// progress. Filled once while the session's servers connect, then only read.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ax_mcp/config.h"
#include "ax_mcp/connect.h"

namespace ax_mcp {

struct BridgedTool {
    std::string name;
    std::string server;
    std::string tool;
    std::string description;
    Json parameters;
    bool read_only = false;
    std::shared_ptr<ConnectedServer> connection;
};

struct McpBridge {
    McpClientOptions options;
    std::vector<std::shared_ptr<ConnectedServer>> servers;
    std::map<std::string, BridgedTool> tools;
};

struct McpCallOutput {
    std::string text;
    std::optional<Json> structured_content;
    bool is_error = false;
};

McpBridge new_mcp_bridge(McpClientOptions options);
void collect_mcp_tools(McpBridge& bridge, std::shared_ptr<ConnectedServer> server);
std::string sanitize_mcp_name_part(std::string_view text);
std::string mcp_tool_name(std::string_view server, std::string_view tool);
std::optional<std::pair<std::string_view, std::string_view>> parse_mcp_tool_name(std::string_view name);
const BridgedTool* find_mcp_tool(const McpBridge& bridge, std::string_view name);
std::shared_ptr<ConnectedServer> find_mcp_server(const McpBridge& bridge, std::string_view tool_name);
std::vector<const BridgedTool*> mcp_tool_names(const McpBridge& bridge);
// A tools/call result that is not the protocol's result of a tool call (see
// is_call_tool_result) gives this text as a failed output, without structured content.
inline constexpr std::string_view kUnexpectedMcpResponse = "The MCP server sent an unexpected response.";
McpCallOutput mcp_result_to_text(Json result);
// The progress text; the percentage is the nearest whole number written in full.
std::string mcp_progress_text(const Json& params);

}  // namespace ax_mcp
