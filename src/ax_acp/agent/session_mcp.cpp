/*
 * Builds a session's MCP bridge and ties its shutdown to shared ownership. Client servers are
 * parsed, connected in turn and their tools collected into one bridge; the built-in servers come
 * next, and the filled bridge is then wrapped for sharing. The empty bridge goes through the same
 * wrapper, so both kinds end the same way.
 */
#include "ax_acp/agent/session_mcp.h"

#include <asio/co_spawn.hpp>

#include "ax_acp/agent/log_target.h"
#include "ax_mcp/builtin.h"
#include "ax_mcp/connect.h"
#include "ax_mcp/shutdown.h"
#include "log/log.h"
#include "runtime/asio_runtime.h"
#include "runtime/background.h"

namespace ax_acp {

ax_mcp::McpClientOptions mcp_bridge_config(const BuiltinAgent& agent) {
    const AgentInfo info = agent.profile->info();
    ax_mcp::McpClientOptions options;
    options.client_name = info.name;
    options.client_version = info.version;
    options.connect_timeout = agent.mcp_connect_timeout;
    options.call_timeout = agent.mcp_call_timeout;
    return options;
}

// The deleter moves the bridge out of the heap object, frees that object and hands the bridge to
// the closing coroutine, which then owns it. The releasing thread does not wait. A bridge without
// servers has nothing to close, so no task is started.
std::shared_ptr<McpBridge> share_mcp_bridge(ax_mcp::McpBridge bridge) {
    auto* owned = new McpBridge{std::move(bridge)};
    return std::shared_ptr<McpBridge>(owned, [](McpBridge* b) {
        ax_mcp::McpBridge last = std::move(*b);
        delete b;
        if (last.servers.empty()) return;
        runtime::background_tasks().spawn(runtime::io_context(), ax_mcp::close_mcp_with_timeout(std::move(last)));
    });
}

std::shared_ptr<McpBridge> empty_mcp_bridge(const BuiltinAgent& agent) {
    return share_mcp_bridge(ax_mcp::new_mcp_bridge(mcp_bridge_config(agent)));
}

asio::awaitable<std::shared_ptr<McpBridge>> connect_session_mcp(std::shared_ptr<BuiltinAgent> agent,
                                                               nlohmann::ordered_json mcp_servers) {
    const ax_mcp::McpClientOptions options = mcp_bridge_config(*agent);
    const auto builtins = agent->profile->builtin_mcp_servers();
    std::vector<ax_mcp::McpServerConfig> servers;
    if (mcp_servers.is_array()) {
        for (const auto& entry : mcp_servers) {
            if (auto config = ax_mcp::accept_mcp_server(entry)) servers.push_back(std::move(*config));
        }
    }
    ax_mcp::McpBridge bridge = ax_mcp::new_mcp_bridge(options);
    std::vector<std::string> names;
    for (auto& config : servers) {
        // The name is read before config is moved away, and recorded before the outcome is known.
        // The built-in step therefore also receives the names of client servers that failed to
        // connect.
        names.push_back(ax_mcp::server_name(config));
        auto connected = co_await ax_mcp::connect_mcp_server(options, std::move(config));
        if (!connected) {
            vlog::warn(kAgentLog, "MCP server `{}` unavailable: {}", names.back(), connected.error().alternate());
            continue;
        }
        ax_mcp::collect_mcp_tools(bridge, std::move(*connected));
    }
    // Runs last because it needs the complete list of client names and adds to the same bridge.
    co_await ax_mcp::connect_builtin_mcp_servers(builtins, names, bridge);
    co_return share_mcp_bridge(std::move(bridge));
}

}  // namespace ax_acp
