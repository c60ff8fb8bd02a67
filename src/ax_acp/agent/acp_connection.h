// The client connection of the in-process agent on the JSON-RPC engine.
#pragma once

#include "ax_acp/agent/connection.h"
#include "jsonrpc/connection.h"

namespace ax_acp {

class JsonRpcClientConnection final : public ClientConnection {
public:
    explicit JsonRpcClientConnection(jsonrpc::Connection conn) : conn_(std::move(conn)) {}
    Status notify(std::string_view method, nlohmann::ordered_json params) override;
    asio::awaitable<Result<nlohmann::ordered_json>> request(std::string_view method,
                                                            const nlohmann::ordered_json& params) override;

private:
    jsonrpc::Connection conn_;
};

}  // namespace ax_acp
