// The set-up callback: managed states, the global-shortcut plugin, the data folder
// and the settings record. Runs once on the main thread before any command.
#pragma once

#include <string>

#include "app/filesystem_setup.h"
#include "util/expected.h"

namespace framework { class App; }

namespace app {

util::Expected<void, std::string> setup_callback(framework::App& app);
// Runs before the framework starts any thread, so the environment can change safely.
void prepare_environment_early(const std::string& identifier);

}  // namespace app
