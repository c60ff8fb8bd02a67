// The application-data folder for commands: the folder, or FailedToGetAppDataDir.
#pragma once

#include <filesystem>

#include "shell/command_error.h"
#include "util/expected.h"

namespace framework { class App; }

namespace app {

util::Expected<std::filesystem::path, shell::CommandError> git_app_data_dir(framework::App& app);
util::Expected<std::filesystem::path, shell::CommandError> git_command_app_data_dir(framework::App& app);

}  // namespace app
