// Ending sessions: session/close takes a session out of the live table and keeps
// its file; session/delete removes the file as well. Ending a live session stops its
// running prompt (which then writes nothing back), removes its scratch folder and
// lets its MCP servers shut down in the background. Both run synchronously on the
// caller's task, file work included.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ax_acp/agent/agent.h"
#include "ax_acp/agent/live_sessions.h"

namespace ax_acp {

void end_live_session(const BuiltinAgent& agent, std::string_view session_id, LiveSession session);
// {} or "unknown session {}" when the session is neither live nor stored.
RpcResult<nlohmann::ordered_json> close_session(BuiltinAgent& agent, const std::string& session_id);
// {} (also for unknown or malformed ids), or an internal error when the file
// cannot be removed ("deleting {}: ...").
RpcResult<nlohmann::ordered_json> delete_session_request(BuiltinAgent& agent, const std::string& session_id);

}  // namespace ax_acp
