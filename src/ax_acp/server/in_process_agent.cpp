/*
 * Ties one agent to one connection, from building it and binding its handlers to serving requests
 * and, once serving ends, cancelling the sessions still live.
 */
#include "ax_acp/server/in_process_agent.h"

#include <asio/this_coro.hpp>

#include "ax_acp/agent/agent.h"
#include "ax_acp/server/agent_server.h"
#include "log/log.h"

namespace ax_acp {

namespace {

// Ends every live session: the table is emptied under its lock, then each session's
// running prompt is told to stop.
void shutdown_agent(BuiltinAgent& agent) {
    std::unordered_map<std::string, LiveSession> taken;
    {
        std::lock_guard lock(agent.live_mu);
        // Swapping the table out lets the cancels below run without live_mu, so whatever they wake
        // can take that lock.
        taken.swap(agent.live_sessions);
    }
    for (auto& [id, session] : taken) session.cancel.cancel();
}

}  // namespace

asio::awaitable<util::Expected<void, jsonrpc::Error>> run_in_process_agent(std::unique_ptr<jsonrpc::Duplex> agent_end,
                                                                           std::shared_ptr<const AgentProfile> profile,
                                                                           std::string host_title, bool auto_approve) {
    // Both records are copied out before the profile is moved into build_agent; afterwards the
    // pointer is empty.
    const AgentInfo info = profile->info();
    const PromptCapabilities options = profile->agent_options();
    auto agent = build_agent(std::move(profile), auto_approve, std::move(host_title));
    vlog::info("ax_acp::server", "{} starting with model {}", info.name, current_model_id(*agent));
    auto ex = co_await asio::this_coro::executor;
    jsonrpc::Options conn_options;
    conn_options.log_target = info.name;
    jsonrpc::Connection conn(ex, std::move(agent_end), conn_options);
    // The handlers must be bound before serve starts reading, or an early initialize would find
    // none.
    register_agent_handlers(conn, agent, ServerIdentity{options, info.name, info.version});
    auto result = co_await conn.serve();
    shutdown_agent(*agent);
    co_return result;
}

}  // namespace ax_acp
