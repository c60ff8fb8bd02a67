// One prompt turn: sends session/prompt over the connection and, when the agent
// answers (or the answer can no longer come), reports the turn's end to the window
// with the protocol's stop reason or the error text. A cancelled turn still reports
// its end, as one whose connection ended.
#pragma once

#include <string>

#include "agent_host/agent_client.h"

namespace agent_host {

// `request` is the session/prompt parameters; `event` names the turn end event.
asio::awaitable<void> run_prompt_turn(HostWindow window, jsonrpc::Connection handle, std::string session_id,
                                      std::string event, Json request);

}  // namespace agent_host
