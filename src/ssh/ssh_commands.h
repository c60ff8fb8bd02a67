// The SSH key command in the command table.
#pragma once

namespace command { class Table; }

namespace ssh {

void add_ssh_commands(command::Table& t);

}  // namespace ssh
