// The dispatcher of the application's own commands: matches the name, decodes the
// arguments, and answers inline, synchronously or from a task.
#pragma once

#include "framework/ipc.h"

namespace framework { class App; }

namespace app {

bool dispatch_command(framework::App& app, framework::Call call);

}  // namespace app
