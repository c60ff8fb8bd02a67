// The agent's side of the protocol: the handlers of the twelve methods, registered
// in a fixed order on the connection, each holding the one shared BuiltinAgent.
// Short work (initialize, close, delete, cancel) is done inside the handler; the
// rest runs as tasks of the connection so that reading goes on meanwhile.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ax_acp/agent/agent.h"
#include "ax_acp/agent/connection.h"
#include "ax_acp/agent/rpc_error.h"
#include "jsonrpc/connection.h"

namespace ax_acp {

template <class T>
using RpcAnswer = util::Expected<T, RpcError>;

// What the initialize handler holds from the start: the prompt capabilities and the
// agent's name and version.
struct ServerIdentity {
    PromptCapabilities prompt;
    std::string name;
    std::string version;
};

void register_agent_handlers(jsonrpc::Connection& conn, std::shared_ptr<BuiltinAgent> agent, ServerIdentity identity);

// The initialize answer; stores the request for the other handlers.
nlohmann::ordered_json handle_initialize(BuiltinAgent& agent, const nlohmann::ordered_json& request,
                                         const ServerIdentity& identity);
asio::awaitable<RpcAnswer<nlohmann::ordered_json>> handle_authenticate(std::shared_ptr<BuiltinAgent> agent,
                                                                       std::string method_id,
                                                                       nlohmann::ordered_json request_id,
                                                                       std::shared_ptr<ClientConnection> client);
asio::awaitable<RpcAnswer<nlohmann::ordered_json>> handle_logout(std::shared_ptr<BuiltinAgent> agent);

jsonrpc::Error to_jsonrpc(const RpcError& e);

}  // namespace ax_acp
