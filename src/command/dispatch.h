// Runs one call of a table entry: checks the managed states it needs, decodes its
// arguments in declared order, runs the body where its mode says (at once, on the
// serial executor, on the blocking pool, or as a coroutine on the runtime) and answers
// the reply with the answer or the failure value of the command's family.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "command/reply.h"
#include "command/services.h"
#include "command/table.h"

namespace command {

void dispatch(const Entry& entry, Services& services, std::shared_ptr<const nlohmann::ordered_json> payload,
              bool bytes_payload, std::shared_ptr<Reply> reply);

// The key a context names in the "state not managed" refusal ("state" for the
// workspace_* commands, "workspace" for the other commands on WorkspaceState).
std::string_view context_key(const Entry& entry, Context context);

}  // namespace command
