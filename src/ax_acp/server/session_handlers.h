// The session methods of the agent's side of the protocol: new, list, load, resume,
// close, delete, set_config_option, prompt and cancel, each in the order of its
// steps, around the agent core's session operations.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ax_acp/agent/agent.h"
#include "ax_acp/agent/connection.h"
#include "jsonrpc/connection.h"

namespace ax_acp {

// Each answers through `reply`; those that announce commands do so after answering.
asio::awaitable<void> handle_session_new(std::shared_ptr<BuiltinAgent> agent, nlohmann::ordered_json params,
                                         std::shared_ptr<ClientConnection> client, jsonrpc::Reply reply);
asio::awaitable<void> handle_session_list(std::shared_ptr<BuiltinAgent> agent, nlohmann::ordered_json params,
                                          jsonrpc::Reply reply);
asio::awaitable<void> handle_session_load(std::shared_ptr<BuiltinAgent> agent, nlohmann::ordered_json params,
                                          std::shared_ptr<ClientConnection> client, jsonrpc::Reply reply);
asio::awaitable<void> handle_session_resume(std::shared_ptr<BuiltinAgent> agent, nlohmann::ordered_json params,
                                            std::shared_ptr<ClientConnection> client, jsonrpc::Reply reply);
void handle_session_close(BuiltinAgent& agent, const nlohmann::ordered_json& params, jsonrpc::Reply reply);
void handle_session_delete(BuiltinAgent& agent, const nlohmann::ordered_json& params, jsonrpc::Reply reply);
asio::awaitable<void> handle_set_config_option(std::shared_ptr<BuiltinAgent> agent, nlohmann::ordered_json params,
                                               std::shared_ptr<ClientConnection> client, jsonrpc::Reply reply);
asio::awaitable<void> handle_session_prompt(std::shared_ptr<BuiltinAgent> agent, nlohmann::ordered_json params,
                                            std::shared_ptr<ClientConnection> client, jsonrpc::Reply reply);
void handle_session_cancel(BuiltinAgent& agent, const nlohmann::ordered_json& params);

}  // namespace ax_acp
