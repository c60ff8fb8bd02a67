/*
 * Keeps one connection to a built-in MCP server for many sessions. connect_builtin_mcp_servers
 * lets the entries join a session's bridge one after another; join registers the connection the
 * cell holds or, if nothing was tried yet, asks the factory for a configuration and connects.
 * close empties the cell again. `tried` is not reset, so after a failure or a close later joins
 * add nothing.
 */
#include "ax_mcp/builtin.h"

#include <algorithm>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>

#include "ax_mcp/shutdown.h"
#include "log/log.h"

namespace ax_mcp {

struct BuiltinMcpServer::Cell {
    Cell(const asio::any_io_executor& ex, std::string n, Factory f) : name(std::move(n)), factory(std::move(f)), lock(ex, 1) {
        // The channel starts empty, and the first take would wait without this token.
        lock.try_send(std::error_code(), true);
    }
    std::string name;
    Factory factory;
    // An asynchronous lock: holding it means having taken the one token.
    asio::experimental::concurrent_channel<void(std::error_code, bool)> lock;
    bool tried = false;
    std::shared_ptr<ConnectedServer> connection;
};

namespace {

// Holds the cell's lock for a scope.
struct CellGuard {
    BuiltinMcpServer::Cell& cell;
    ~CellGuard() { cell.lock.try_send(std::error_code(), true); }
};

asio::awaitable<CellGuard> take(BuiltinMcpServer::Cell& cell) {
    co_await cell.lock.async_receive(asio::use_awaitable);
    co_return CellGuard{cell};
}

}  // namespace

BuiltinMcpServer::BuiltinMcpServer(const asio::any_io_executor& ex, std::string name, Factory factory)
    : cell_(std::make_shared<Cell>(ex, std::move(name), std::move(factory))) {}
BuiltinMcpServer::~BuiltinMcpServer() = default;

const std::string& BuiltinMcpServer::name() const { return cell_->name; }

asio::awaitable<void> BuiltinMcpServer::join(McpBridge& bridge) {
    // A copy of the pointer keeps the cell alive over the suspensions below, even if the entry is
    // destroyed meanwhile.
    auto cell = cell_;
    auto guard = co_await take(*cell);
    if (cell->connection) {
        collect_mcp_tools(bridge, cell->connection);
        co_return;
    }
    if (cell->tried) co_return;
    // Set before the factory and the connection are tried, so an empty configuration or a failed
    // connect uses up the one attempt.
    cell->tried = true;
    auto config = cell->factory ? cell->factory() : std::nullopt;
    if (!config) {
        vlog::info("ax_mcp", "built-in MCP server `{}` is not available", cell->name);
        co_return;
    }
    auto connected = co_await connect_mcp_server(bridge.options, std::move(*config));
    if (!connected) {
        vlog::info("ax_mcp", "built-in MCP server `{}` unavailable: {}", cell->name, connected.error().alternate());
        co_return;
    }
    vlog::info("ax_mcp", "built-in MCP server `{}` available", cell->name);
    cell->connection = *connected;
    collect_mcp_tools(bridge, cell->connection);
}

asio::awaitable<void> BuiltinMcpServer::close() {
    auto cell = cell_;
    std::shared_ptr<ConnectedServer> taken;
    {
        auto guard = co_await take(*cell);
        taken = std::move(cell->connection);
        cell->tried = true;
    }
    // A bridge that joined has its own references, in `servers` and in its tools. A count of 1
    // means no such reference is left; otherwise the connection stays open for those who hold it.
    if (taken && taken.use_count() == 1) co_await close_mcp_service(std::move(taken));
}

asio::awaitable<void> connect_builtin_mcp_servers(const std::vector<std::shared_ptr<BuiltinMcpServer>>& entries,
                                                  const std::vector<std::string>& client_server_names,
                                                  McpBridge& bridge) {
    for (const auto& entry : entries) {
        // Names are compared as configured, not in their sanitised form; tool names that then
        // clash are settled by collect_mcp_tools.
        if (std::find(client_server_names.begin(), client_server_names.end(), entry->name()) != client_server_names.end())
            continue;
        co_await entry->join(bridge);
    }
}

}  // namespace ax_mcp
