// An MCP server started as a child process: the protocol on its standard input
// and output, its standard error inherited. Ending the transport closes its input
// and waits for it to exit; past the limit its whole process group is ended.
#pragma once

#include <string>

#include <asio/any_io_executor.hpp>

#include "ax_mcp/client.h"
#include "ax_mcp/config.h"
#include "util/expected.h"

namespace ax_mcp {

// The error is the system's text, e.g. "No such file or directory (os error 2)".
util::Expected<TransportEnd, std::string> start_stdio_transport(const asio::any_io_executor& ex, const StdioServer& server);

}  // namespace ax_mcp
