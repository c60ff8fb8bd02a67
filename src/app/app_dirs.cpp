/*
 * Looks up the application-data folder for git and key commands; the public functions share one
 * lookup and differ in the log target.
 */
#include "app/app_dirs.h"

#include "framework/app.h"
#include "log/log.h"

namespace app {

namespace {
util::Expected<std::filesystem::path, shell::CommandError> resolve(framework::App& app, const char* target) {
    auto dir = app.app_data_dir();
    if (dir) return *dir;
    // The log target names the caller's area, so a failure can be traced to the command group that
    // asked.
    vlog::debug(target, "Failed to get app_data_dir");
    return util::unexpected(shell::CommandError::failed_to_get_app_data_dir());
}
}  // namespace

util::Expected<std::filesystem::path, shell::CommandError> git_app_data_dir(framework::App& app) {
    return resolve(app, "vorel_lib::git::utils");
}

util::Expected<std::filesystem::path, shell::CommandError> git_command_app_data_dir(framework::App& app) {
    return resolve(app, "vorel_lib::git::command");
}

}  // namespace app
