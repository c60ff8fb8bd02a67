/*
 * Opens, lists and configures agent sessions, and keeps each account to the sessions recorded as
 * its own. The commands that take the host state find the account's e-mail first, then the
 * selected client, and match session ids against the owners' file. Beneath them, the functions
 * that take a client talk to the agent and know nothing of accounts: they get the connection, send
 * one request and turn a failure into text. Opening a session also registers its roots with the
 * client, and the command then records its owner.
 */
#include "agent_host/sessions.h"

#include "agent_host/session_owners.h"
#include "ax_acp/protocol.h"
#include "command/task.h"
#include "runtime/allocator.h"

namespace agent_host {

namespace {

// Holds what session/new and session/load have in common. With no additional directories the
// member is still sent, as an empty array.
Json session_params(const SessionRoots& roots, Json mcp_servers) {
    Json dirs = Json::array();
    for (const auto& d : roots.additional_directories) dirs.push_back(d.string());
    Json p = Json::object();
    p["cwd"] = roots.cwd.string();
    p["additionalDirectories"] = std::move(dirs);
    p["mcpServers"] = std::move(mcp_servers);
    return p;
}

// Points into `j`, so it must not outlive it. A member whose value is JSON null still gives a
// pointer; only an absent key or a non-object gives null.
const Json* member(const Json& j, const char* key) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

// A member of another type reads the same as a missing one.
std::optional<std::string> text_member(const Json& j, const char* key) {
    const Json* m = member(j, key);
    if (!m || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
}

// The backend is part of the lookup, so an id owned under one backend is not owned under another.
// The agent's order is kept, which open_session_command relies on when it takes the first entry.
std::vector<SessionSummary> owned(const std::vector<SessionSummary>& listed, const OwnersMap& owners,
                                  const std::string& email, Backend backend) {
    std::vector<SessionSummary> out;
    for (const auto& s : listed)
        if (session_owned_by(owners, session_owner_key(backend, s.session_id), email)) out.push_back(s);
    return out;
}

asio::awaitable<util::Expected<std::vector<SessionSummary>, std::string>> list_owned(AgentClient& client,
                                                                                   const std::string& email,
                                                                                   std::string cwd, Backend backend) {
    // The owners are read before the wait for the agent, so a session whose owner is recorded
    // during that wait is left out of this listing.
    auto owners = load_session_owners(session_owners_path());
    auto listed = co_await list_client_sessions(client, std::move(cwd));
    if (!listed) co_return util::unexpected(listed.error());
    co_return owned(*listed, owners, email, backend);
}

}  // namespace

Json to_json(const SessionSummary& s) {
    Json j = Json::object();
    j["session_id"] = s.session_id;
    // An absent title or time is written as null, so both keys are present in every summary.
    j["title"] = s.title ? Json(*s.title) : Json(nullptr);
    j["updated_at"] = s.updated_at ? Json(*s.updated_at) : Json(nullptr);
    return j;
}

Json to_json(const OpenedSession& s) {
    Json j = Json::object();
    j["session_id"] = s.session_id;
    j["restored"] = s.restored;
    j["config_options"] = s.config_options;
    return j;
}

// With an id the session is loaded, otherwise a new one is made; `restored` in the result tells
// the two apart. The session is registered as live on both paths, but at different moments.
asio::awaitable<util::Expected<OpenedSession, std::string>> open_client_session(AgentClient& client, std::string cwd,
                                                                               std::optional<std::string> session_id) {
    auto roots = client.resolve_roots(cwd);
    if (!roots) co_return util::unexpected(roots.error());
    auto conn = co_await client.connection();
    if (!conn) co_return util::unexpected(conn.error());
    Json params = session_params(*roots, client.config().mcp_servers(std::nullopt));
    if (session_id) {
        // In place before the load, so the agent's file requests while loading pass.
        client.add_live_session(*session_id, *roots);
        Json load = Json::object();
        load["sessionId"] = *session_id;
        // The shared parameters have no "sessionId" of their own, so this copy cannot overwrite
        // the id set above.
        for (auto& [k, v] : params.items()) load[k] = v;
        auto answer = co_await conn->handle.request(acp::agent_method::session_load, std::move(load));
        if (!answer) {
            // Takes back the registration made before the request, since the session did not load.
            client.remove_live_session(*session_id);
            co_return util::unexpected(protocol_error_text(answer.error()));
        }
        co_return OpenedSession{*session_id, true, config_options_json(member(*answer, "configOptions"))};
    }
    auto answer = co_await conn->handle.request(acp::agent_method::session_new, std::move(params));
    if (!answer) co_return util::unexpected(protocol_error_text(answer.error()));
    auto id = text_member(*answer, "sessionId");
    if (!id) co_return util::unexpected(std::string("the agent's answer to session/new has no sessionId"));
    // The id is known only from the answer, so here the registration has to follow the request.
    client.add_live_session(*id, *roots);
    co_return OpenedSession{*id, false, config_options_json(member(*answer, "configOptions"))};
}

// Returns what the agent lists, whoever owns it; list_owned narrows the result to one account.
asio::awaitable<util::Expected<std::vector<SessionSummary>, std::string>> list_client_sessions(AgentClient& client,
                                                                                             std::string cwd) {
    auto roots = client.resolve_roots(cwd);
    if (!roots) co_return util::unexpected(roots.error());
    auto conn = co_await client.connection();
    if (!conn) co_return util::unexpected(conn.error());
    auto answer = co_await conn->handle.request(acp::agent_method::session_list,
                                                list_sessions_request(roots->cwd.string()));
    if (!answer) co_return util::unexpected(protocol_error_text(answer.error()));
    std::vector<SessionSummary> out;
    const Json* sessions = member(*answer, "sessions");
    // A missing or non-array "sessions" gives an empty list and no error, and an entry without a
    // text id is skipped while the rest are kept.
    if (sessions && sessions->is_array())
        for (const auto& s : *sessions) {
            auto id = text_member(s, "sessionId");
            if (!id) continue;
            out.push_back({*id, text_member(s, "title"), text_member(s, "updatedAt")});
        }
    co_return out;
}

// Picks the session in three ways: a given id is opened if the account owns it, whatever `fresh`
// says; without an id, `fresh` makes a new session; otherwise the account's first listed session
// is reopened. If the agent lists A then B and the account owns only B, B is opened.
asio::awaitable<util::Expected<Json, std::string>> open_session_command(AgentHostState& host, std::string cwd,
                                                                       bool fresh,
                                                                       std::optional<std::string> session_id) {
    auto email = session_owner(host.session_email());
    if (!email) co_return util::unexpected(email.error());
    auto path = session_owners_path();
    auto choice = co_await host.selected_client();
    std::optional<std::string> target;
    if (session_id) {
        auto owners = load_session_owners(path);
        // A session with no recorded owner is refused here as well, because a missing key never
        // matches the e-mail.
        if (!session_owned_by(owners, session_owner_key(choice.backend, *session_id), *email))
            co_return util::unexpected(std::string("That conversation belongs to another account."));
        target = session_id;
    } else if (!fresh) {
        auto listed = co_await list_owned(*choice.client, *email, cwd, choice.backend);
        if (!listed) co_return util::unexpected(listed.error());
        // An empty list leaves `target` unset, so an account with no session yet gets a new one.
        if (!listed->empty()) target = listed->front().session_id;
    }
    auto opened = co_await open_client_session(*choice.client, std::move(cwd), std::move(target));
    // What the conversation shown before used is let go now.
    runtime::release_free_memory_soon();
    if (!opened) co_return util::unexpected(opened.error());
    // Comes after the open because a new session has no id before it. For a session already
    // recorded under this e-mail nothing is written.
    auto recorded = record_session_owner(path, session_owner_key(choice.backend, opened->session_id), *email);
    if (!recorded) co_return util::unexpected(recorded.error());
    co_return to_json(*opened);
}

asio::awaitable<util::Expected<Json, std::string>> set_client_config_option(AgentClient& client, std::string session_id,
                                                                           std::string config_id, Json value) {
    Json params = Json::object();
    params["sessionId"] = std::move(session_id);
    params["configId"] = std::move(config_id);
    // A boolean carries a "type" member beside its value and a string goes without one. Any other
    // kind is refused before the connection is asked for.
    if (value.is_boolean()) {
        params["type"] = "boolean";
        params["value"] = value;
    } else if (value.is_string()) {
        params["value"] = value;
    } else {
        co_return util::unexpected("Not a config option value: " + value.dump());
    }
    auto conn = co_await client.connection();
    if (!conn) co_return util::unexpected(conn.error());
    auto answer = co_await conn->handle.request(acp::agent_method::session_set_config_option, std::move(params));
    if (!answer) co_return util::unexpected(protocol_error_text(answer.error()));
    // The result is taken from the agent's answer, not from the value that was sent.
    co_return config_options_json(member(*answer, "configOptions"));
}

// The e-mail is checked first, so without an account the agent is not asked at all.
asio::awaitable<util::Expected<Json, std::string>> list_sessions_command(AgentHostState& host, std::string cwd) {
    auto email = session_owner(host.session_email());
    if (!email) co_return util::unexpected(email.error());
    auto choice = co_await host.selected_client();
    auto listed = co_await list_owned(*choice.client, *email, std::move(cwd), choice.backend);
    if (!listed) co_return util::unexpected(listed.error());
    Json out = Json::array();
    for (const auto& s : *listed) out.push_back(to_json(s));
    co_return out;
}

}  // namespace agent_host
