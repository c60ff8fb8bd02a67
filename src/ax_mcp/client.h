// A running MCP client connection: the JSON-RPC engine over a server's transport
// (a child's standard input and output, or streamable HTTP), the handshake with
// version negotiation, paged tool listing, tool calls with progress tokens and
// cancellation, and an orderly close bounded in time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "ax_mcp/config.h"
#include "ax_mcp/handler.h"
#include "jsonrpc/connection.h"

namespace ax_mcp {

// Protocol versions accepted in a server's answer, newest first.
bool supported_protocol_version(const std::string& version);

// What a transport does besides carrying bytes.
struct TransportEnd {
    std::unique_ptr<jsonrpc::Duplex> duplex;
    // Sent the protocol version once the handshake settled it (HTTP headers).
    std::function<void(const std::string&)> on_version;
    // Ends the transport after the connection stopped: answers whether the
    // cleanup finished within the limit.
    std::function<asio::awaitable<bool>(std::chrono::milliseconds)> finish;
};

class McpClient : public std::enable_shared_from_this<McpClient> {
public:
    McpClient(const asio::any_io_executor& ex, TransportEnd transport, std::shared_ptr<McpClientHandler> handler);
    ~McpClient();

    // Starts serving the connection; call once before anything else.
    void start();
    // initialize, then notifications/initialized. The error is the library's text.
    asio::awaitable<util::Expected<void, std::string>> handshake();
    // Every page of tools/list, in order. The error is the library's text.
    asio::awaitable<util::Expected<std::vector<Json>, std::string>> list_tools();
    // A fresh progress token for a tool call (unique on this connection).
    Json new_progress_token();
    // tools/call with the token in `_meta`. When the awaiting coroutine is
    // cancelled the server is told with notifications/cancelled and `reason`.
    asio::awaitable<jsonrpc::Result> call_tool(std::string name, Json arguments, std::optional<Json> progress_token,
                                               std::string reason = "The tool call was cancelled.");
    // The same, with a reason the caller may still change until it cancels.
    asio::awaitable<jsonrpc::Result> call_tool(std::string name, Json arguments, std::optional<Json> progress_token,
                                               std::shared_ptr<const std::string> reason);
    // Stops the connection and ends the transport; waits at most `limit`, and
    // logs one warning when the cleanup did not finish in time. Later calls
    // return at once.
    asio::awaitable<void> close(std::chrono::milliseconds limit);

    bool ended() const;
    const std::string& protocol_version() const { return version_; }
    const std::shared_ptr<McpClientHandler>& handler() const { return handler_; }
    jsonrpc::Connection& connection() { return conn_; }

    struct State;

private:
    asio::any_io_executor ex_;
    std::shared_ptr<McpClientHandler> handler_;
    TransportEnd transport_;
    jsonrpc::Connection conn_;
    std::shared_ptr<State> state_;
    std::string version_;
};

}  // namespace ax_mcp
