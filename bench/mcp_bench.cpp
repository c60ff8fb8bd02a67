// `echo` round trips through the MCP client, for bench/protocols.mjs, against a
// stdio server (mcp_bench COUNT PROGRAM ARGS...) or a streamable HTTP one
// (mcp_bench COUNT http://...). Prints one JSON line.
#include <chrono>
#include <cstdio>
#include <string_view>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "ax_mcp/connect.h"
#include "ax_mcp/shutdown.h"

using namespace ax_mcp;

namespace {

// Connects, times the calls, closes, and returns the JSON line for main to print. Both arguments
// are taken by value, so the suspended coroutine holds its own copies.
asio::awaitable<std::string> run(long count, McpServerConfig server) {
    McpClientOptions options{.client_name = "vorel-bench", .client_version = "1"};
    auto t0 = std::chrono::steady_clock::now();
    auto connected = co_await connect_mcp_server(options, server);
    // A failed connection also ends in a JSON line and exit status 0; only the error key tells it
    // apart.
    if (!connected) co_return "{\"error\":\"" + connected.error().alternate() + "\"}";
    double connect_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    auto s = *connected;
    Json args = Json::object();
    args["message"] = "hello";
    long ok = 0;
    t0 = std::chrono::steady_clock::now();
    // Each call is awaited before the next, so calls_ms / count is the mean round trip: 1000 calls
    // in 250.0 ms give 0.25 ms. Failed calls still count towards the time but not towards ok.
    for (long i = 0; i < count; ++i)
        if (co_await s->client->call_tool("echo", args, std::nullopt)) ++ok;
    double calls_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    co_await close_mcp_service(std::move(s));
    char line[256];
    std::snprintf(line, sizeof line, "{\"client\":\"vorel\",\"count\":%ld,\"ok\":%ld,\"connect_ms\":%.1f,\"calls_ms\":%.1f}",
                  count, ok, connect_ms, calls_ms);
    co_return line;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    McpServerConfig server;
    // Anything without this exact prefix is taken as a program to start.
    if (std::string_view(argv[2]).starts_with("http://")) {
        server = HttpServer{"bench", argv[2], {}, std::nullopt};
    } else {
        StdioServer stdio{"bench", argv[2], {}, {}};
        for (int i = 3; i < argc; ++i) stdio.args.emplace_back(argv[i]);
        server = std::move(stdio);
    }
    asio::io_context io;
    auto out = asio::co_spawn(io, run(std::stol(argv[1]), server), asio::use_future);
    // Runs the coroutine on this thread, so it must precede out.get(), which would otherwise block
    // forever.
    io.run();
    std::puts(out.get().c_str());
    return 0;
}
