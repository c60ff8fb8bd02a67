// Whether the selected backend is signed in, and signing a backend in or out. The
// status never starts an agent: it asks a fresh provider profile, or the `claude`
// tool for the external adapter.
#pragma once

#include <optional>
#include <string>

#include "agent_host/host_state.h"

namespace agent_host {

asio::awaitable<Json> status_command(AgentHostState& host);
asio::awaitable<util::Expected<void, std::string>> authenticate_command(AgentHostState& host,
                                                                        std::optional<Backend> backend);
asio::awaitable<util::Expected<void, std::string>> logout_command(AgentHostState& host, std::optional<Backend> backend);

// The client operations behind the two commands.
asio::awaitable<util::Expected<void, std::string>> authenticate_client(AgentClient& client,
                                                                       std::optional<std::string> method_id);
asio::awaitable<util::Expected<void, std::string>> logout_client(AgentClient& client);

}  // namespace agent_host
