// Test helper: calls one tool of a connected server and gives its text, or "error "
// and the error's text.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "ax_mcp/bridge.h"
#include "ax_mcp/connect.h"

namespace testsupport {

inline asio::awaitable<std::string> call(ax_mcp::ConnectedServer& s, std::string tool, std::string args) {
    auto r = co_await s.client->call_tool(std::move(tool), ax_mcp::Json::parse(args), std::nullopt);
    co_return r ? ax_mcp::mcp_result_to_text(std::move(*r)).text : "error " + r.error().display();
}

}  // namespace testsupport
