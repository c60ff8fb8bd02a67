// The workspace commands in the command table, and WorkspaceState as a command context.
#pragma once

namespace command {
class Table;
struct Need;
}  // namespace command

namespace workspace {

// The managed WorkspaceState, for the entries of every area that works on it.
command::Need workspace_state();

void add_workspace_commands(command::Table& t);

}  // namespace workspace
