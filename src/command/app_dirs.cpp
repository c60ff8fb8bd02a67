/*
 * Resolves the application-data folder for two groups of commands, which differ only in the log
 * target.
 */
#include "command/app_dirs.h"

#include "log/log.h"

namespace command {

namespace {
// The log target is the only trace of which caller failed, because the returned error is the same
// for both.
util::Expected<std::filesystem::path, CommandError> resolve(const Services& services, const char* target) {
    auto dir = services.app_data_dir();
    if (dir) return *dir;
    vlog::debug(target, "Failed to get app_data_dir");
    return util::unexpected(CommandError::failed_to_get_app_data_dir());
}
}  // namespace

util::Expected<std::filesystem::path, CommandError> git_app_data_dir(const Services& services) {
    return resolve(services, "vorel_lib::git::utils");
}

util::Expected<std::filesystem::path, CommandError> git_command_app_data_dir(const Services& services) {
    return resolve(services, "vorel_lib::git::command");
}

}  // namespace command
