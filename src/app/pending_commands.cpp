// Stand-ins for the commands of subsystems that are not part of this build: none are
// left. A subsystem that is declared before it is built adds `t.not_built(...)`
// entries here, which keep its arguments and answer the table's refusal.
#include "app/app_commands.h"
#include "command/table.h"

namespace app {

void add_pending_commands(command::Table&) {}

}  // namespace app
