// Opening and listing agent sessions for the signed-in Vorel account: a session the
// window names must be this account's, every opened session is recorded as its, and
// listings show only its own sessions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agent_host/host_state.h"

namespace agent_host {

struct SessionSummary {
    std::string session_id;
    std::optional<std::string> title;
    std::optional<std::string> updated_at;
};
Json to_json(const SessionSummary& s);

struct OpenedSession {
    std::string session_id;
    bool restored = false;
    Json config_options = Json::array();
};
Json to_json(const OpenedSession& s);

// session/new, or session/load for a named session, with the roots registered.
asio::awaitable<util::Expected<OpenedSession, std::string>> open_client_session(AgentClient& client, std::string cwd,
                                                                               std::optional<std::string> session_id);
// The first page of session/list.
asio::awaitable<util::Expected<std::vector<SessionSummary>, std::string>> list_client_sessions(AgentClient& client,
                                                                                             std::string cwd);

asio::awaitable<util::Expected<Json, std::string>> open_session_command(AgentHostState& host, std::string cwd,
                                                                       bool fresh,
                                                                       std::optional<std::string> session_id);
// session/set_config_option with a value id (a string) or a boolean; the options after it.
asio::awaitable<util::Expected<Json, std::string>> set_client_config_option(AgentClient& client, std::string session_id,
                                                                           std::string config_id, Json value);
asio::awaitable<util::Expected<Json, std::string>> list_sessions_command(AgentHostState& host, std::string cwd);

}  // namespace agent_host
