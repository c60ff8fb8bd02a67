// One run of a workspace tool call: the name is matched, the arguments decoded
// into the tool's record, the root and path resolved, and the tool carried out
// (reads and listings here, writes through the permission step and the file
// access, commands through the permission step and a command runner).
#pragma once

#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ax_acp/agent/turn_context.h"
#include "ax_acp/error.h"

namespace ax_acp {

asio::awaitable<Result<ToolOutput>> dispatch_workspace_tool(const TurnContext& ctx, std::string tool_call_id,
                                                            std::string name, nlohmann::ordered_json args);

// "old_string occurs ..." counting: matches found scanning left to right, each
// search resuming after the previous match (an empty needle matches at every
// character boundary).
std::size_t count_occurrences(std::string_view text, std::string_view needle);

}  // namespace ax_acp
