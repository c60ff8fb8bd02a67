// How a session describes one MCP server, and the settings of a session's MCP
// connections. The limits are fields so tests can shorten them.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace ax_mcp {

using Json = nlohmann::ordered_json;

struct StdioServer {
    std::string name;
    std::string command;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
};

struct HttpServer {
    std::string name;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> bearer_token;
};

using McpServerConfig = std::variant<StdioServer, HttpServer>;
const std::string& server_name(const McpServerConfig& config);

class ElicitationHandler;

struct McpClientOptions {
    std::string client_name;
    std::string client_version;
    std::chrono::milliseconds connect_timeout{20'000};
    std::chrono::milliseconds call_timeout{3'600'000};
    std::shared_ptr<ElicitationHandler> elicitation_handler;
    // Not a field of the session's settings: how long a close may take.
    std::chrono::milliseconds close_timeout{2'000};
};

// One entry of a session's `mcpServers` list as the client sent it: the stdio
// form {name, command, args, env}, the HTTP form {type "http", name, url,
// headers} or the SSE form {type "sse", ...}, which is not supported (logged at
// info and skipped). Entries of an unknown shape are skipped the same way.
std::optional<McpServerConfig> accept_mcp_server(const Json& entry);

}  // namespace ax_mcp
