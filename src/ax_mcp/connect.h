// Connecting one MCP server for a session: the transport, the handshake and the
// tool listing, each within the options' connect limit.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "ax_mcp/client.h"
#include "ax_mcp/config.h"
#include "ax_mcp/error_chain.h"

namespace ax_mcp {

struct ConnectedServer {
    std::string name;
    std::vector<Json> tools;
    std::shared_ptr<McpClient> client;
};

// Header names lower-cased, a later equal name (any letter case) replacing the
// earlier value. Errors: "invalid header name `{}`", "invalid value for header
// `{}`" (the value itself is never shown).
util::Expected<std::vector<std::pair<std::string, std::string>>, ErrorChain> header_map(
    const std::vector<std::pair<std::string, std::string>>& headers);

asio::awaitable<util::Expected<std::shared_ptr<ConnectedServer>, ErrorChain>> connect_mcp_server(
    McpClientOptions options, McpServerConfig config);

}  // namespace ax_mcp
