// The two runners of run_command. The local runner starts "sh -c" as a child in
// its own session and process group (standard input from /dev/null, both outputs
// drained with about 32 KiB kept of each) and ends the whole group on time-out or
// cancellation. The terminal runner drives a terminal of the client through the
// terminal requests and always kills and releases the terminal it created.
#pragma once

#include <filesystem>
#include <string>

#include <asio/awaitable.hpp>

#include "ax_acp/agent/turn_context.h"
#include "ax_acp/error.h"

namespace ax_acp {

asio::awaitable<Result<ToolOutput>> run_local_command(const TurnContext& ctx, std::string command,
                                                      std::filesystem::path dir);

asio::awaitable<Result<ToolOutput>> run_command_tool(const TurnContext& ctx, std::string tool_call_id,
                                                     std::string command, std::filesystem::path dir);

}  // namespace ax_acp
