/*
 * Checks profile keys and switches or deletes the profile held in WorkspaceState. Both commands
 * validate the key before using it as a folder name, then hold the lock through their disk work,
 * so other users of the state wait until the change is finished.
 */
#include "workspace/state.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "workspace/managed.h"
#include "workspace/path_checks.h"
#include "workspace/migrate.h"
#include "util/os_error.h"
#include "sys/remove_tree.h"

namespace workspace {

namespace {
// Neither a separator nor a dot passes, so an accepted key stays a single folder name under
// `profiles`.
bool is_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
}  // namespace

util::Expected<void, command::CommandError> check_profile_key(std::string_view key) {
    if (key == "local") return {};
    std::string_view rest;
    bool prefixed = true;
    if (key.substr(0, 11) == "production-")
        rest = key.substr(11);
    else if (key.substr(0, 4) == "dev-")
        rest = key.substr(4);
    else
        prefixed = false;
    // The prefix does not count towards the 64: "dev-a" passes, while "dev-" alone leaves an empty
    // rest and is refused.
    if (prefixed && !rest.empty() && rest.size() <= 64) {
        bool ok = true;
        for (char c : rest) ok = ok && is_key_char(c);
        if (ok) return {};
    }
    return util::unexpected(command::CommandError::invalid_name(fmt::format("'{}' is not a profile key", key)));
}

util::Expected<void, command::CommandError> set_profile(WorkspaceState& state, std::string_view key) {
    if (auto ok = check_profile_key(key); !ok) return ok;
    auto s = state.lock();
    // Returning early also keeps the open repository, which a fresh WorkspaceProfile would clear.
    if (s->profile && s->profile->key == key) return {};

    const auto profiles = s->app_data_dir / "profiles";
    const auto dir = profiles / std::string(key);
    for (const auto& folder : {dir, dir / "repos"}) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return util::unexpected(command::CommandError::failed_to_create_directory(util::os_error_text(ec)));
    }
    struct stat st {};
    // The marker lies beside the profile folders, not inside one, so its presence stops the
    // migration for all keys.
    if (::stat((profiles / ".migrated").c_str(), &st) != 0) migrate_legacy_repos(s->app_data_dir, dir, key);
    remove_abandoned_clones(dir);

    // Assigned last, so a failure to create the folders leaves the previous profile current.
    s->profile = WorkspaceProfile{std::string(key), dir, std::nullopt};
    return {};
}

util::Expected<void, command::CommandError> delete_profile(WorkspaceState& state, std::string_view key) {
    if (auto ok = check_profile_key(key); !ok) return ok;
    if (key == "local")
        return util::unexpected(command::CommandError::workspace("The device's own workspace can't be deleted."));
    auto s = state.lock();
    // Cleared before the deletion, so even a failed one leaves no current profile pointing at a
    // half-removed folder.
    if (s->profile && s->profile->key == key) s->profile.reset();

    const auto dir = s->app_data_dir / "profiles" / std::string(key);
    // A folder that is already gone counts as deleted.
    if (auto r = sys::remove_tree(dir); !r && r.error() != ENOENT)
        return util::unexpected(
            command::CommandError::workspace(fmt::format("Couldn't delete the workspace: {}", util::os_error_text(r.error()))));
    return {};
}

}  // namespace workspace
