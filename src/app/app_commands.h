// The application's own commands (debug flag, build version, settings), the
// stand-ins of subsystems not built yet, and the table of every area's commands.
#pragma once

namespace command { class Table; }

namespace app {

void add_app_commands(command::Table& t);
// Commands whose subsystems are not part of this build: their arguments are checked,
// then they answer that they are not available (a few answer fixed values).
void add_pending_commands(command::Table& t);

// The 75 commands of the page, gathered from every area once.
const command::Table& command_table();

}  // namespace app
