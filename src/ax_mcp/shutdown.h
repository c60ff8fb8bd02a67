// Orderly ends of MCP connections, each bounded by the close limit (2 s): one
// server, or a whole bridge, whose servers are closed one after the other when
// the bridge held their last reference. Neither reports a failure.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>

#include "ax_mcp/bridge.h"

namespace ax_mcp {

asio::awaitable<void> close_mcp_service(std::shared_ptr<ConnectedServer> server,
                                        std::chrono::milliseconds limit = std::chrono::milliseconds(2000));
asio::awaitable<void> close_mcp_with_timeout(McpBridge bridge);

}  // namespace ax_mcp
