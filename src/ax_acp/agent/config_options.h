// The configuration options a session offers: its model, chosen from the agent's
// model list, and, only for a client that shows boolean options, whether tools
// that change things run without asking. Also the change of one option.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ax_acp/agent/agent.h"
#include "ax_acp/agent/live_sessions.h"

namespace ax_acp {

// True when the stored initialize request holds clientCapabilities.session.
// configOptions.boolean (present as an object; null counts as absent).
bool client_capability_check(const BuiltinAgent& agent);

// The `configOptions` list: the model select, then auto_approve when supported.
asio::awaitable<nlohmann::ordered_json> build_config_options(std::shared_ptr<BuiltinAgent> agent, std::string model,
                                                            bool auto_approve);
// The options of a live session; "unknown session {}" otherwise.
asio::awaitable<RpcResult<nlohmann::ordered_json>> session_config_options(std::shared_ptr<BuiltinAgent> agent,
                                                                          std::string session_id);

// session/set_config_option up to its answer: restore, check and change one
// option ("model" is saved, "auto_approve" lives with the live session), then the
// new option list. The caller sends the list as a "config_option_update" and
// answers with it. Errors: "unknown session {}", "model must be a value id",
// "unknown model {}", "auto_approve must be a boolean", "unknown config option {}".
asio::awaitable<RpcResult<nlohmann::ordered_json>> set_config_option(std::shared_ptr<BuiltinAgent> agent,
                                                                     std::string session_id, std::string config_id,
                                                                     nlohmann::ordered_json value);

}  // namespace ax_acp
