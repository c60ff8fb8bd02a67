/*
 * Passes the agent's notifications and requests on to the JSON-RPC connection and turns its
 * failures into this library's own errors.
 */
#include "ax_acp/agent/acp_connection.h"

namespace ax_acp {

Status JsonRpcClientConnection::notify(std::string_view method, nlohmann::ordered_json params) {
    if (!conn_.notify(std::string(method), std::move(params))) return fail("the client connection has ended");
    return {};
}

asio::awaitable<Result<nlohmann::ordered_json>> JsonRpcClientConnection::request(std::string_view method,
                                                                                const nlohmann::ordered_json& params) {
    // An asio coroutine starts only when awaited, so what `method` and `params` refer to must live
    // until then; from here on the request works with its own copies.
    std::string name(method);
    nlohmann::ordered_json body = params;
    auto answer = co_await conn_.request(std::move(name), std::move(body));
    if (!answer) co_return fail(Error::rpc(answer.error().code, answer.error().display()));
    co_return std::move(answer).value();
}

}  // namespace ax_acp
