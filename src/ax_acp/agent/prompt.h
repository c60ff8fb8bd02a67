// session/prompt and session/cancel of the built-in agent. A prompt makes its session
// live, may be answered locally by the profile (a slash command, also while another
// prompt runs), else runs one turn over the session's history: one prompt per
// session at a time, the title set from the first prompt, the history written back
// only into the live record the prompt started from, then saved.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ax_acp/agent/agent.h"
#include "ax_acp/agent/connection.h"
#include "ax_acp/agent/live_sessions.h"

namespace ax_acp {

struct PromptRequest {
    std::string session_id;
    std::vector<nlohmann::ordered_json> prompt;  // ContentBlocks as the client sent them
};

// {"stopReason": ...} or the protocol error to answer with.
using PromptAnswer = RpcResult<nlohmann::ordered_json>;

// The answer for the request; or, only when the update carrying a local slash
// answer could not be sent, that sending error (the request is then not answered).
asio::awaitable<util::Expected<PromptAnswer, Error>> handle_prompt(std::shared_ptr<BuiltinAgent> agent,
                                                                   PromptRequest request,
                                                                   std::shared_ptr<ClientConnection> connection);

// Triggers the running prompt's cancellation; an unknown session is ignored.
void cancel_session(const BuiltinAgent& agent, std::string_view session_id);

std::string session_system_prompt(const BuiltinAgent& agent, const std::filesystem::path& cwd,
                                  const std::vector<std::filesystem::path>& roots, std::shared_ptr<McpBridge> mcp);
// The first line, trimmed; past 80 characters its first 79 (trimmed) and "…".
std::string make_session_title(std::string_view text);
// Internal error; data {"message","status"} of the first model-service failure in
// the chain, else the chain's text.
RpcError error_to_json_data(const Error& error);
// <PREFIX>_COMMAND_TIMEOUT_SECS from the process environment by the settings' one
// rule (util/env_setting.h), a fraction rounded up to a whole second, else 120 s.
std::chrono::seconds command_timeout(std::string_view env_prefix);

}  // namespace ax_acp
