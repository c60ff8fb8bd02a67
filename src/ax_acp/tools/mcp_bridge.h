// A session's MCP servers as the core sees them: the MCP client's bridge (connected
// servers and their tools under the model-facing names "mcp__<server>__<tool>", read
// in ascending byte order), shared by the live session and its running prompts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ax_mcp/bridge.h"

namespace ax_acp {

struct BridgedTool : ax_mcp::BridgedTool {};
struct McpBridge : ax_mcp::McpBridge {};

// The server part and the tool part of "mcp__<server>__<tool>", both non-empty.
std::optional<std::pair<std::string, std::string>> parse_mcp_tool_name(std::string_view name);

}  // namespace ax_acp
