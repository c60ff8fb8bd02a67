// The in-process agent task: builds the agent for a profile, serves the protocol on
// its end of a channel pair until the connection ends, then ends the live sessions
// and returns how the connection ended.
#pragma once

#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "ax_acp/agent/profile.h"
#include "jsonrpc/connection.h"
#include "jsonrpc/duplex.h"

namespace ax_acp {

asio::awaitable<util::Expected<void, jsonrpc::Error>> run_in_process_agent(std::unique_ptr<jsonrpc::Duplex> agent_end,
                                                                           std::shared_ptr<const AgentProfile> profile,
                                                                           std::string host_title, bool auto_approve);

}  // namespace ax_acp
