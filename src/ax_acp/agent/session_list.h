// session/list of the built-in agent: stored and live sessions, each once (live data
// wins), optionally only those of one working directory, newest first (equal times
// by id), at most 200, never a further page. Synchronous: call it on the pool for
// blocking work, since it reads every session file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ax_acp/agent/agent.h"
#include "ax_acp/agent/live_sessions.h"

namespace ax_acp {

inline constexpr std::size_t kSessionListPage = 200;

struct ListSessionsRequest {
    std::optional<std::string> cwd;
    std::optional<std::string> cursor;
};

// The ListSessionsResponse {"sessions": [...]}; any cursor fails "invalid cursor {}".
RpcResult<nlohmann::ordered_json> list_sessions_request(const BuiltinAgent& agent, const ListSessionsRequest& request);

}  // namespace ax_acp
