// The application-data folder for commands: the folder, or FailedToGetAppDataDir
// (the framework's reason is dropped and a debug record names the caller's area).
#pragma once

#include <filesystem>

#include "command/command_error.h"
#include "command/services.h"
#include "util/expected.h"

namespace command {

// For the SSH key and settings commands.
util::Expected<std::filesystem::path, CommandError> git_app_data_dir(const Services& services);
// For the project clone and deployability commands.
util::Expected<std::filesystem::path, CommandError> git_command_app_data_dir(const Services& services);

}  // namespace command
