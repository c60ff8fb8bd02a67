/*
 * Answers sign-in status and carries out sign-in and sign-out, with separate paths for the
 * external adapter and for other backends. The adapter's login status and sign-in go through host
 * hooks that deal with the `claude` tool. Other backends get their status from a profile hook,
 * while sign-in and sign-out are protocol requests sent over the client's connection. The sign-in
 * and sign-out commands first resolve their client with requested_client and stop with its error
 * text if that fails.
 */
#include "agent_host/sign_in.h"

#include "ax_acp/protocol.h"
#include "command/task.h"

namespace agent_host {

namespace {

// "available" is the same in every answer; has_key is what tells signed in from signed out.
Json status_json(bool has_key, std::string model) {
    Json j = Json::object();
    j["available"] = true;
    j["has_key"] = has_key;
    j["model"] = std::move(model);
    return j;
}

using Login = ProviderHooks::ClaudeLogin;

// An exception from the hook becomes Unknown, so a failed check reads as not signed in and the
// status still gets answered. authenticate_command calls the hook directly because it needs the
// exception's text.
asio::awaitable<Login> claude_login_status(const AgentHostState& host) {
    // The copy lives in this coroutine's frame, so the callable and its captures last through the
    // wait even if the host's hook is replaced.
    auto query = host.hooks().claude_login_status;
    try {
        co_return co_await query();
    } catch (...) {
    }
    co_return Login::Unknown;
}

}  // namespace

asio::awaitable<Json> status_command(AgentHostState& host) {
    auto choice = co_await host.selected_client();
    if (choice.kind == AgentClientKind::ExternalAdapter) {
        auto login = co_await claude_login_status(host);
        // Unknown counts as no key; the model name is fixed for the adapter.
        co_return status_json(login == Login::SignedIn, "claude");
    }
    auto status = host.hooks().profile_status;
    auto backend = choice.backend;
    // Captures copies of the hook and the backend, so the blocking step holds no reference to the
    // host.
    auto step = [status, backend] { return status(backend); };
    auto s = co_await runtime::blocking(std::move(step));
    co_return status_json(s.has_key, std::move(s.model));
}

// Without a method id, the first one the agent offers is taken: for offers "a" and "b", methodId
// is "a". A given id is sent as it is, without being looked up in the offered list.
asio::awaitable<util::Expected<void, std::string>> authenticate_client(AgentClient& client,
                                                                       std::optional<std::string> method_id) {
    auto conn = co_await client.connection();
    if (!conn) co_return util::unexpected(conn.error());
    if (!method_id) {
        if (conn->auth_method_ids.empty()) co_return util::unexpected(std::string("The agent offers no way to sign in."));
        method_id = conn->auth_method_ids.front();
    }
    Json params = Json::object();
    params["methodId"] = *method_id;
    auto answer = co_await conn->handle.request(acp::agent_method::authenticate, std::move(params));
    if (!answer) co_return util::unexpected(protocol_error_display(answer.error()));
    co_return util::Expected<void, std::string>{};
}

// The external case is settled before a connection is requested, so the adapter is never sent a
// logout request.
asio::awaitable<util::Expected<void, std::string>> logout_client(AgentClient& client) {
    if (client.external()) {
        // The adapter's own sign-in stays with the `claude` tool; only its
        // connection and its questions end here.
        co_await client.take_connection();
        co_return util::Expected<void, std::string>{};
    }
    auto conn = co_await client.connection();
    if (!conn) co_return util::unexpected(conn.error());
    auto answer = co_await conn->handle.request(acp::agent_method::logout, Json::object());
    if (!answer) co_return util::unexpected(protocol_error_display(answer.error()));
    co_return util::Expected<void, std::string>{};
}

asio::awaitable<util::Expected<void, std::string>> authenticate_command(AgentHostState& host,
                                                                        std::optional<Backend> backend) {
    auto choice = co_await host.requested_client(backend);
    if (!choice) co_return util::unexpected(choice.error());
    if (choice->kind == AgentClientKind::ExternalAdapter) {
        // Here a status check that fails outright fails the sign-in with its text;
        // only a status that cannot be told leads on to the tool's sign-in.
        auto query = host.hooks().claude_login_status;
        auto login = Login::Unknown;
        // Kept apart from `login`, so that a check that threw is not taken for one that answered
        // Unknown.
        std::optional<std::string> failed;
        try {
            login = co_await query();
        } catch (const std::exception& e) {
            failed = e.what();
        }
        if (failed) co_return util::unexpected(std::move(*failed));
        // An existing login is a success already, and the tool's sign-in is not started again.
        if (login == Login::SignedIn) co_return util::Expected<void, std::string>{};
        auto sign_in = host.hooks().claude_sign_in;
        std::string failure;
        try {
            // The hook's own result is passed on unchanged; an exception is turned into the same
            // kind of error text below.
            co_return co_await sign_in();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        co_return util::unexpected(std::move(failure));
    }
    co_return co_await authenticate_client(*choice->client, std::nullopt);
}

asio::awaitable<util::Expected<void, std::string>> logout_command(AgentHostState& host, std::optional<Backend> backend) {
    auto choice = co_await host.requested_client(backend);
    if (!choice) co_return util::unexpected(choice.error());
    // No check of the client's kind is needed here, since logout_client makes that distinction
    // itself.
    co_return co_await logout_client(*choice->client);
}

}  // namespace agent_host
