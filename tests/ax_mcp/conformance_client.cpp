// A small command-line MCP client over streamable HTTP, driven by the MCP
// conformance scenarios:  mcp_conformance_client URL
// The scenario's name comes in MCP_CONFORMANCE_SCENARIO. It connects (handshake and
// tool listing), calls the tool the scenario offers, closes, and exits 0 when every
// step worked; otherwise it prints the error and exits 1.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "async_test.h"
#include "ax_mcp/bridge.h"
#include "ax_mcp/connect.h"
#include "ax_mcp/shutdown.h"

using namespace ax_mcp;

namespace {

// The tool each scenario offers, with its arguments; none for the others.
std::optional<std::pair<std::string, Json>> scenario_call(const std::string& scenario) {
    if (scenario == "tools_call") return std::pair{std::string("add_numbers"), Json::parse(R"({"a":5,"b":3})")};
    if (scenario == "sse-retry") return std::pair{std::string("test_reconnection"), Json::object()};
    return std::nullopt;
}

asio::awaitable<int> run(std::string url, std::string scenario) {
    McpClientOptions options{.client_name = "vorel-conformance-client", .client_version = "1.0.0"};
    HttpServer config{"conformance", url, {}, std::nullopt};
    auto connected = co_await connect_mcp_server(options, config);
    if (!connected) {
        std::fprintf(stderr, "%s\n", connected.error().alternate().c_str());
        co_return 1;
    }
    auto server = *connected;
    std::printf("connected, protocol %s, %zu tools\n", server->client->protocol_version().c_str(), server->tools.size());
    int status = 0;
    if (auto call = scenario_call(scenario)) {
        std::string name = call->first;
        Json arguments = call->second;
        auto result = co_await server->client->call_tool(name, arguments, std::nullopt);
        if (result) {
            auto text = mcp_result_to_text(std::move(*result));
            std::printf("%s: %s\n", call->first.c_str(), text.text.c_str());
            if (text.is_error) status = 1;
        } else {
            std::fprintf(stderr, "%s failed: %s\n", call->first.c_str(), result.error().display().c_str());
            status = 1;
        }
    }
    co_await close_mcp_service(std::move(server));
    co_return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mcp_conformance_client URL\n");
        return 2;
    }
    const char* scenario = std::getenv("MCP_CONFORMANCE_SCENARIO");
    return testsupport::await_sync([&] { return run(argv[1], scenario ? scenario : ""); }, 2);
}
