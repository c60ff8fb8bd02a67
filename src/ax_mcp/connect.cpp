/*
 * Takes one server from its configuration to a running client with its tools listed.
 * connect_mcp_server moves the work onto a new strand, where the transport is started, the client
 * is started on it, and the handshake and listing follow in that order. Each failure returns early
 * with an ErrorChain naming the step. HTTP headers pass through header_map before the transport
 * sees them.
 */
#include "ax_mcp/connect.h"

#include <algorithm>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "ax_mcp/http_transport.h"
#include "http/headers.h"
#include "ax_mcp/stdio_transport.h"

namespace ax_mcp {
namespace {

using Connected = util::Expected<std::shared_ptr<ConnectedServer>, ErrorChain>;

asio::awaitable<Connected> connect_on_strand(McpClientOptions options, McpServerConfig config) {
    using namespace asio::experimental::awaitable_operators;
    // This is the strand made by connect_mcp_server, so the handler, transport, client and timers
    // below all receive it as their executor.
    auto ex = co_await asio::this_coro::executor;
    // The reference points into `config`, which lives in this coroutine's frame until it returns.
    const std::string& name = server_name(config);
    auto handler = make_client_handler(ex, options, name);

    TransportEnd transport;
    if (auto* stdio = std::get_if<StdioServer>(&config)) {
        auto started = start_stdio_transport(ex, *stdio);
        if (!started) co_return util::unexpected(ErrorChain(fmt::format("starting {}", stdio->command), started.error()));
        transport = std::move(*started);
    } else {
        auto& http = std::get<HttpServer>(config);
        auto headers = header_map(http.headers);
        if (!headers) co_return util::unexpected(headers.error());
        transport = start_http_transport(ex, http, std::move(*headers));
    }

    auto client = std::make_shared<McpClient>(ex, std::move(transport), handler);
    client->start();
    // Used for the message only, and cut to whole seconds: a limit of 1500 ms is reported as 1s.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options.connect_timeout).count();
    {
        asio::steady_timer limit(ex, options.connect_timeout);
        // The first side to finish cancels the other, and index 1 means the timer won. A handshake
        // that returns an error still completes normally, so it arrives as index 0 and is checked
        // separately.
        auto shake = co_await (client->handshake() || limit.async_wait(asio::use_awaitable));
        if (shake.index() == 1) co_return util::unexpected(ErrorChain(fmt::format("no MCP handshake within {}s", seconds)));
        auto& result = std::get<0>(shake);
        if (!result) co_return util::unexpected(ErrorChain(fmt::format("MCP handshake failed: {}", result.error())));
    }
    // The listing gets a fresh timer with the full limit, so with the default 20 s both steps
    // together may take up to 40 s.
    asio::steady_timer limit(ex, options.connect_timeout);
    auto listed = co_await (client->list_tools() || limit.async_wait(asio::use_awaitable));
    if (listed.index() == 1) co_return util::unexpected(ErrorChain("tools/list timed out"));
    auto& tools = std::get<0>(listed);
    if (!tools) co_return util::unexpected(ErrorChain(fmt::format("tools/list failed: {}", tools.error())));
    auto server = std::make_shared<ConnectedServer>();
    server->name = name;
    server->tools = std::move(*tools);
    server->client = std::move(client);
    co_return server;
}

}  // namespace

util::Expected<std::vector<std::pair<std::string, std::string>>, ErrorChain> header_map(
    const std::vector<std::pair<std::string, std::string>>& headers) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, value] : headers) {
        if (!http::is_valid_header_name(name))
            return util::unexpected(ErrorChain(fmt::format("invalid header name `{}`", name)));
        if (!http::is_valid_header_value(value)) return util::unexpected(ErrorChain(fmt::format("invalid value for header `{}`", name)));
        std::string lower = name;
        // The unsigned char parameter matters: tolower is undefined for negative values, which a
        // plain char can hold.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        auto same = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == lower; });
        // A replaced value keeps the position of the first occurrence: `X-A: 1`, `B: 2`, `x-a: 3`
        // becomes `x-a: 3`, `b: 2`.
        if (same != out.end()) same->second = value;
        else out.emplace_back(std::move(lower), value);
    }
    return out;
}

asio::awaitable<Connected> connect_mcp_server(McpClientOptions options, McpServerConfig config) {
    auto ex = co_await asio::this_coro::executor;
    co_return co_await asio::co_spawn(asio::make_strand(ex), connect_on_strand(std::move(options), std::move(config)),
                                      asio::use_awaitable);
}

}  // namespace ax_mcp
