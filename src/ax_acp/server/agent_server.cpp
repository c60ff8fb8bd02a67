/*
 * Binds the agent's JSON-RPC methods to their handlers and carries out initialize, authenticate
 * and logout itself. Initialize stores the client's request in the shared agent, and authenticate
 * later takes the client's capabilities from that stored copy. A sign-in or sign-out is followed
 * by a rebuild of the model client, so that later prompts use the new credentials. Session methods
 * are passed on through two small adapters, one for tasks and one for work finished in place.
 * Failures travel as RpcError and become the transport's error when the reply is sent.
 */
#include "ax_acp/server/agent_server.h"

#include <cerrno>
#include <unistd.h>

#include "ax_acp/agent/acp_connection.h"
#include "ax_acp/llm/settings.h"
#include "ax_acp/server/session_handlers.h"
#include "log/log.h"
#include "util/os_error.h"

namespace ax_acp {

namespace {

using json = nlohmann::ordered_json;

// The capabilities object of the stored initialize request (null when none).
json stored_capabilities(const BuiltinAgent& agent) {
    // The lock is held until the result has been copied out, so the caller can keep the value
    // while another initialize replaces the stored request.
    std::lock_guard lock(agent.client_init_mu);
    if (!agent.client_init || !agent.client_init->is_object()) return nullptr;
    auto it = agent.client_init->find("clientCapabilities");
    return it == agent.client_init->end() ? json(nullptr) : *it;
}

// After a sign-in or sign-out: the model list is asked again and the model client is
// rebuilt from the current credentials, whether or not they changed.
void refresh_model_client(BuiltinAgent& agent) {
    clear_model_cache(agent);
    // The new client is built before provider_mu is taken, so the lock covers just the move and
    // nobody waits for it while the configuration is resolved.
    LlmClient fresh = new_llm_client(resolve_provider_config(agent.auth.get(), agent.identity()));
    std::lock_guard lock(agent.provider_mu);
    agent.provider = std::move(fresh);
}

// A parameter record's member of the given type, with the strict decoder's texts.
util::Expected<std::string, std::string> string_member(const json& params, const char* name) {
    // The object check comes first because find on a non-object gives end(), which would be
    // reported as a missing field. For "methodId", {} gives "missing field `methodId`" and
    // {"methodId": 5} gives "invalid type: expected a string".
    if (!params.is_object()) return util::unexpected(std::string("invalid type: expected struct"));
    auto it = params.find(name);
    if (it == params.end()) return util::unexpected("missing field `" + std::string(name) + "`");
    if (!it->is_string()) return util::unexpected(std::string("invalid type: expected a string"));
    return it->get<std::string>();
}

}  // namespace

jsonrpc::Error to_jsonrpc(const RpcError& e) { return jsonrpc::Error{e.code, e.message, e.data}; }

// Answers with protocol version 1 whatever version the request names. The capabilities are read
// from the request in hand; params that are no object, or lack the member, pass null to
// list_auth_methods.
json handle_initialize(BuiltinAgent& agent, const json& request, const ServerIdentity& identity) {
    store_client_info(agent, request);
    const json caps = request.is_object() && request.contains("clientCapabilities") ? request["clientCapabilities"] : json(nullptr);
    json prompt = {{"image", identity.prompt.image},
                   {"audio", identity.prompt.audio},
                   {"embeddedContext", identity.prompt.embedded_context}};
    // A feature is announced by the presence of its key, with an empty object as value. The list,
    // delete, resume and close keys go with methods bound in register_agent_handlers, so change
    // both together.
    json sessions = {{"list", json::object()},
                     {"delete", json::object()},
                     {"additionalDirectories", json::object()},
                     {"resume", json::object()},
                     {"close", json::object()}};
    // The doubled braces matter: nlohmann makes an object from a braced list when each element is
    // a pair starting with a string. With single braces around the logout pair, "auth" would
    // become the array ["logout", {}].
    json capabilities = {{"loadSession", true},
                         {"promptCapabilities", std::move(prompt)},
                         {"mcpCapabilities", {{"http", true}, {"sse", false}}},
                         {"sessionCapabilities", std::move(sessions)},
                         {"auth", {{"logout", json::object()}}}};
    return {{"protocolVersion", 1},
            {"agentCapabilities", std::move(capabilities)},
            {"authMethods", list_auth_methods(agent.auth.get(), caps)},
            {"agentInfo", {{"name", identity.name}, {"version", identity.version}}}};
}

// Works in two ways. Without an auth object it accepts just "terminal-setup", which signs nobody
// in but rereads the configuration and succeeds if that yields a provider. With one, the
// identifier must equal that object's method before the sign-in starts.
asio::awaitable<RpcAnswer<json>> handle_authenticate(std::shared_ptr<BuiltinAgent> agent, std::string method_id,
                                                     json request_id, std::shared_ptr<ClientConnection> client) {
    if (!agent->auth) {
        if (method_id != "terminal-setup") co_return util::unexpected(RpcError::invalid_params("unknown auth method " + method_id));
        if (reload_provider_if_changed(*agent)) co_return json::object();
        co_return util::unexpected(not_signed_in_error(*agent->profile, nullptr));
    }
    if (agent->auth->auth_method().id != method_id) {
        co_return util::unexpected(RpcError::invalid_params("unknown auth method " + method_id));
    }
    json caps = stored_capabilities(*agent);
    // Null becomes an empty optional, so a client that never sent initialize, one that named no
    // capabilities and one that sent null look the same to the sign-in.
    SignInContext ctx{std::move(request_id), std::move(client),
                      caps.is_null() ? std::nullopt : std::optional<json>(std::move(caps))};
    // The result is an optional error, so a value here means failure, the reverse of the Expected
    // results used elsewhere.
    if (auto failed = co_await agent->auth->authenticate(std::move(ctx))) co_return util::unexpected(std::move(*failed));
    // A finished sign-in is not yet success: the client is rebuilt first, and the request is
    // refused as not signed in if the provider is still not ready.
    refresh_model_client(*agent);
    if (provider_ready(*agent)) co_return json::object();
    co_return util::unexpected(not_signed_in_error(*agent->profile, agent->auth.get()));
}

// With an auth object the sign-out is left to it, and a failure returns before the model client is
// touched. Without one, signing out means deleting the env files that may hold the credentials.
asio::awaitable<RpcAnswer<json>> handle_logout(std::shared_ptr<BuiltinAgent> agent) {
    if (agent->auth) {
        auto done = co_await agent->auth->logout();
        if (!done) co_return util::unexpected(RpcError::internal_error(json(done.error())));
        refresh_model_client(*agent);
        co_return json::object();
    }
    std::string report;
    for (const auto& file : env_file_candidates(agent->identity())) {
        // A file that does not exist counts as removed. Other failures are collected and the loop
        // goes on, so one stubborn file does not keep the rest in place.
        if (::unlink(file.c_str()) == 0 || errno == ENOENT) continue;
        // errno is saved before the string work below, which may allocate and overwrite it.
        const int err = errno;
        if (!report.empty()) report += "; ";
        // Two failures are joined into one text, as in "removing A: reason; removing B: reason".
        report += "removing " + file.string() + ": " + util::os_error_text(err);
    }
    (void)reload_provider_if_changed(*agent);
    // The reload has run by now even if a removal failed, so the files that did go are already
    // taken into account.
    if (!report.empty()) co_return util::unexpected(RpcError::internal_error(json(report)));
    co_return json::object();
}

}  // namespace ax_acp

namespace ax_acp {

namespace {

using json = nlohmann::ordered_json;
using jsonrpc::Reply;
using jsonrpc::Run;

void answer(Reply& reply, RpcAnswer<json> a) {
    if (a) {
        reply.send(std::move(*a));
    } else {
        reply.send(util::unexpected(to_jsonrpc(a.error())));
    }
}

// A session method run as a task of its own that talks to the client while it works.
using SessionTask = asio::awaitable<void> (*)(std::shared_ptr<BuiltinAgent>, json, std::shared_ptr<ClientConnection>,
                                              Reply);
// The captures live in the closure, not in the coroutine's frame, so the closure must still exist
// when the task starts. The handler then gets its own copy of the agent pointer.
void on_session_task(jsonrpc::Connection& conn, const char* method, std::shared_ptr<BuiltinAgent> agent,
                     SessionTask handler) {
    conn.on_request_replying(method, Run::Task,
                             [agent, handler](json params, jsonrpc::Connection c, Reply reply) -> asio::awaitable<void> {
                                 auto client = std::make_shared<JsonRpcClientConnection>(std::move(c));
                                 co_await handler(agent, std::move(params), std::move(client), std::move(reply));
                             });
}

// A session method answered inside the handler, before the next message is read.
using SessionInline = void (*)(BuiltinAgent&, const json&, Reply);
void on_session_inline(jsonrpc::Connection& conn, const char* method, std::shared_ptr<BuiltinAgent> agent,
                       SessionInline handler) {
    conn.on_request_replying(method, Run::Inline,
                             [agent, handler](json params, jsonrpc::Connection, Reply reply) -> asio::awaitable<void> {
                                 handler(*agent, params, std::move(reply));
                                 // Without this the lambda would not be a coroutine and would have
                                 // no awaitable to return; nothing in it suspends.
                                 co_return;
                             });
}

}  // namespace

// The names are spelled out here and must stay equal to those in acp::agent_method. Each lambda
// holds the agent by shared pointer, which keeps it alive as long as a handler exists.
void register_agent_handlers(jsonrpc::Connection& conn, std::shared_ptr<BuiltinAgent> agent, ServerIdentity identity) {
    // Runs inline so that the client's capabilities are stored before a following authenticate is
    // read.
    conn.on_request_replying("initialize", Run::Inline,
                             [agent, identity](json params, jsonrpc::Connection, Reply reply) -> asio::awaitable<void> {
                                 reply.send(handle_initialize(*agent, params, identity));
                                 co_return;
                             });
    conn.on_request_replying(
        "authenticate", Run::Task, [agent](json params, jsonrpc::Connection c, Reply reply) -> asio::awaitable<void> {
            auto method = string_member(params, "methodId");
            if (!method) {
                reply.send(util::unexpected(jsonrpc::Error::invalid_params(method.error())));
                co_return;
            }
            auto client = std::make_shared<JsonRpcClientConnection>(std::move(c));
            answer(reply, co_await handle_authenticate(agent, std::move(*method), reply.id(), std::move(client)));
        });
    conn.on_request_replying("logout", Run::Task,
                             [agent](json, jsonrpc::Connection, Reply reply) -> asio::awaitable<void> {
                                 answer(reply, co_await handle_logout(agent));
                             });
    on_session_task(conn, "session/new", agent, handle_session_new);
    // Listing sends nothing to the client, so its task holds no connection.
    conn.on_request_replying("session/list", Run::Task,
                             [agent](json params, jsonrpc::Connection, Reply reply) -> asio::awaitable<void> {
                                 co_await handle_session_list(agent, std::move(params), reply);
                             });
    on_session_task(conn, "session/load", agent, handle_session_load);
    on_session_task(conn, "session/resume", agent, handle_session_resume);
    on_session_inline(conn, "session/close", agent, handle_session_close);
    on_session_inline(conn, "session/delete", agent, handle_session_delete);
    on_session_task(conn, "session/set_config_option", agent, handle_set_config_option);
    // The prompt must be a task: run inline, it would keep the connection from reading the
    // session/cancel meant to stop it.
    on_session_task(conn, "session/prompt", agent, handle_session_prompt);
    conn.on_notification("session/cancel", Run::Inline,
                         [agent](json params, jsonrpc::Connection) -> asio::awaitable<void> {
                             handle_session_cancel(*agent, params);
                             co_return;
                         });
}

}  // namespace ax_acp
