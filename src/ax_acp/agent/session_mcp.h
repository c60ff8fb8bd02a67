// A session's MCP servers: the bridge configuration of the agent, the empty bridge
// of a session that has not been connected, and the connection of the servers a
// client names (one after another, failures logged and left out) followed by the
// profile's built-in servers. A bridge whose last holder lets go of it is shut down
// by a background task nobody waits for.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ax_acp/agent/agent.h"
#include "ax_acp/tools/mcp_bridge.h"

namespace ax_acp {

ax_mcp::McpClientOptions mcp_bridge_config(const BuiltinAgent& agent);
std::shared_ptr<McpBridge> empty_mcp_bridge(const BuiltinAgent& agent);
// Shared ownership of a filled bridge; the last release starts its shutdown.
std::shared_ptr<McpBridge> share_mcp_bridge(ax_mcp::McpBridge bridge);
// `mcp_servers`: the request's `mcpServers` list as the client sent it (entries
// of another shape, or not a list at all, are skipped). Never fails.
asio::awaitable<std::shared_ptr<McpBridge>> connect_session_mcp(std::shared_ptr<BuiltinAgent> agent,
                                                               nlohmann::ordered_json mcp_servers);

}  // namespace ax_acp
