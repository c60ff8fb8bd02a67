// The Git commands of the open repository in the command table: status, commit,
// history, branches and branch switch. Each passes its path through the workspace
// path guard (the repository's own folder allowed) before the Git work.
#pragma once

namespace command {
class Table;
}  // namespace command

namespace workspace {

void add_git_commands(command::Table& t);

}  // namespace workspace
