// Stand-ins for the commands of subsystems that are not part of this build. Each
// keeps its declared arguments, so the refusal texts hold for every command; when a
// subsystem lands, its real entries replace these in its own area's table.
#include <nlohmann/json.hpp>

#include "agent_host/agent_commands.h"
#include "app/app_commands.h"
#include "app/managed_states.h"
#include "command/arg_types.h"
#include "command/table.h"

namespace app {

namespace {

using command::checked;
using command::Family;
using command::Mode;
using Json = nlohmann::ordered_json;
using OptText = std::optional<std::string>;
using OptCount = std::optional<std::uint64_t>;

using command::Backend;
using command::ClaudeMode;

}  // namespace

void add_pending_commands(command::Table& t) {
    constexpr Mode T = Mode::Task;
    constexpr Family TX = Family::Text;
    const auto app = command::app_handle();
    const auto agents = agent_host::agent_host_state();

    // Agent host
    t.not_built("agent_status", T, TX, {agents});
    t.not_built("agent_authenticate", T, TX, {app, agents}, {checked<std::optional<Backend>>("backend")});
    t.not_built("agent_logout", T, TX, {app, agents}, {checked<std::optional<Backend>>("backend")});
}

}  // namespace app
