// An MCP server reached over streamable HTTP. Every message we send is one POST;
// a request's answer comes back as JSON or as an event stream that may carry the
// server's own requests first (answered by POST). The session id the server
// assigns is sent with every later request, and the negotiated protocol version
// once the handshake settled it. A standalone GET stream carries what the server
// sends outside any request. Ending the transport cancels every exchange and
// deletes the session within the limit.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "ax_mcp/client.h"
#include "ax_mcp/config.h"

namespace ax_mcp {

// `headers` is the checked header map (lower-cased names, one value each). They
// and the bearer token go with every request; while any is attached a redirect
// to another origin fails the request. No header value ever reaches a message.
TransportEnd start_http_transport(const asio::any_io_executor& ex, const HttpServer& server,
                                  std::vector<std::pair<std::string, std::string>> headers);

}  // namespace ax_mcp
