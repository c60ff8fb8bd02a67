#include "ax_mcp/shutdown.h"

namespace ax_mcp {

asio::awaitable<void> close_mcp_service(std::shared_ptr<ConnectedServer> server, std::chrono::milliseconds limit) {
    if (server && server->client) co_await server->client->close(limit);
}

asio::awaitable<void> close_mcp_with_timeout(McpBridge bridge) {
    bridge.tools.clear();
    auto servers = std::move(bridge.servers);
    for (auto& server : servers) {
        // Only the last holder closes a server; one still in use elsewhere lives
        // on until its last holder lets go of it.
        if (server.use_count() == 1) co_await close_mcp_service(std::move(server), bridge.options.close_timeout);
        server.reset();
    }
}

}  // namespace ax_mcp
