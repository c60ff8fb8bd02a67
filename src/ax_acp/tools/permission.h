// Whether a tool call that changes something may go ahead: a standing "Always
// reject" refuses, then the session's auto-approve allows, then a standing "Always
// allow" allows; otherwise the user is asked with "session/request_permission",
// raced against the prompt's cancellation (which refuses). "Always" answers are
// recorded under the caller's key for the rest of the live session.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ax_acp/agent/turn_context.h"
#include "ax_acp/error.h"

namespace ax_acp {

// The four options every question offers, in order: allow_once "Allow",
// allow_always "Always allow", reject_once "Reject", reject_always "Always reject".
nlohmann::ordered_json permission_options();

struct PermissionQuestion {
    std::string tool_call_id;
    // What a standing answer covers: the tool's name (or the MCP tool's model-facing name).
    std::string key;
    // Tool-call content shown with the question; left out of the question when empty.
    std::vector<nlohmann::ordered_json> content;
    // A title for the question's tool call (the command and its folder for commands).
    std::optional<std::string> title;
};

// Allowed (true) or refused (false); an error when the request itself fails.
asio::awaitable<Result<bool>> request_tool_permission(const TurnContext& ctx, PermissionQuestion question);

}  // namespace ax_acp
