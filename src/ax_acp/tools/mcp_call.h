// One MCP tool call of the model: looked up in the session's bridge, asked about
// unless its server marks it read-only, sent to its server while progress reaches the
// client as the call's content, bounded by the bridge's call limit and stopped by the
// prompt's cancellation. Whatever happens becomes the call's ToolOutput, except the
// few failures the turn loop answers itself (unknown tool, arguments not an object,
// a failed permission request).
#pragma once

#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ax_acp/agent/profile.h"
#include "ax_acp/agent/turn_context.h"
#include "ax_acp/tools/mcp_bridge.h"

namespace ax_acp {

asio::awaitable<Result<ToolOutput>> run_mcp_tool_call(nlohmann::ordered_json args, const TurnContext& ctx,
                                                      std::shared_ptr<const AgentProfile> profile,
                                                      std::string tool_call_id, std::string name);

// "Run `<tool>` on the <server> MCP server." and, for a non-empty object, the
// arguments as indented JSON in a json block (capped like tool output).
std::string mcp_permission_text(const ax_mcp::BridgedTool& tool, const nlohmann::ordered_json& args);

// A "tool_call_update" whose only field is the progress text as content; a failed
// send is dropped.
void report_mcp_progress(const TurnContext& ctx, const std::string& tool_call_id, const std::string& text);

}  // namespace ax_acp
