// The editor's file commands in the command table.
#pragma once

namespace command { class Table; }

namespace editor {

void add_editor_commands(command::Table& t);

}  // namespace editor
