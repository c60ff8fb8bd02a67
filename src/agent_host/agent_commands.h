// The agent commands: backends and Claude modes, permissions, prompts and cancel.
#pragma once

#include "command/table.h"

namespace agent_host {

command::Need agent_host_state();
void add_agent_commands(command::Table& t);

}  // namespace agent_host
