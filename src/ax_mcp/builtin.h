// Built-in MCP servers of a profile: each entry is long-lived, with a name, a
// factory for its configuration and a cell (untried, tried without a connection,
// or holding a connection shared by every later session) behind an asynchronous
// lock, so a built-in server is tried at most once while the entry lives.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "ax_mcp/bridge.h"

namespace ax_mcp {

class BuiltinMcpServer {
public:
    using Factory = std::function<std::optional<McpServerConfig>()>;
    BuiltinMcpServer(const asio::any_io_executor& ex, std::string name, Factory factory);
    ~BuiltinMcpServer();

    const std::string& name() const;

    // The session step for this entry: registers the shared connection with
    // `bridge`, trying to connect the first time only.
    asio::awaitable<void> join(McpBridge& bridge);
    // Takes the connection out of the cell (left as tried without a connection)
    // and closes it when nobody else holds it.
    asio::awaitable<void> close();

    struct Cell;

private:
    std::shared_ptr<Cell> cell_;
};

// The second half of the session step: every built-in entry in order, skipping
// one whose name equals a client server's name.
asio::awaitable<void> connect_builtin_mcp_servers(const std::vector<std::shared_ptr<BuiltinMcpServer>>& entries,
                                                  const std::vector<std::string>& client_server_names,
                                                  McpBridge& bridge);

}  // namespace ax_mcp
