/*
 * Gives repositories their folders under the profile's `repos` and keeps the registry in step. A
 * reservation creates an empty folder, the caller fills it, and `register_managed_repo` adds the
 * entry, or `discard_managed_folder` undoes the reservation. Between those calls the folder on
 * disk is the only sign that the slug is in use. `remove_abandoned_clones` clears up folders whose
 * clone never reached the last step.
 */
#include "workspace/managed.h"

#include <set>
#include <system_error>

#include "git/clone_mark.h"
#include "log/log.h"
#include "workspace/path_checks.h"
#include "workspace/names.h"
#include "workspace/registry.h"
#include "util/os_error.h"
#include "sys/remove_tree.h"

namespace workspace {

util::Expected<ReservedFolder, command::CommandError> reserve_managed_folder(WorkspaceState& state,
                                                                           std::string_view name) {
    auto valid = validate_project_name(name);
    if (!valid) return util::unexpected(valid.error());
    auto profile = open_profile_registry(state);
    if (!profile) return util::unexpected(profile.error());
    // The opened profile lives until the return, so the slug is chosen and its folder created
    // under one lock. From then on the existing folder makes `slug_is_free` turn the slug down for
    // others.
    auto& [s, dir, registry] = *profile;
    std::string slug = slugify_unique(dir, registry.repos, *valid);
    auto folder = managed_repo_path(dir, slug);
    std::error_code ec;
    // Creates `repos` as well when this is the profile's first repository.
    std::filesystem::create_directories(folder, ec);
    if (ec) return util::unexpected(command::CommandError::failed_to_create_directory(util::os_error_text(ec)));
    return ReservedFolder{std::move(slug), std::move(folder)};
}

void discard_managed_folder(WorkspaceState& state, std::string_view slug) {
    // Takes the lock itself, so callers let go of theirs first: in create_clone.cpp it runs after
    // `register_managed_repo` has returned.
    auto s = state.lock();
    if (!s->profile) return;
    const auto& dir = s->profile->dir;
    auto folder = managed_repo_path(dir, slug);
    // The check keeps the recursive removal strictly inside `repos`, never `repos` itself.
    if (fs::lies_below(folder, dir / "repos")) (void)sys::remove_tree(folder);
}

void remove_abandoned_clones(const std::filesystem::path& profile_dir) {
    const Registry registry = load_registry(profile_dir);
    std::set<std::filesystem::path> named;
    // Both sides are normalised before comparing, so that a different spelling of the same path
    // still protects a registered folder.
    for (const auto& entry : registry.repos) named.insert(resolve_repo_path(profile_dir, entry).lexically_normal());
    const auto repos = profile_dir / "repos";
    std::error_code ec;
    // A missing `repos` sets the error code and the loop body never runs; an error while advancing
    // ends the loop too.
    for (std::filesystem::directory_iterator it(repos, ec), end; !ec && it != end; it.increment(ec)) {
        const auto folder = it->path();
        std::error_code kind;
        // The link test has to come first, because `is_directory` follows links.
        if (it->is_symlink(kind) || !it->is_directory(kind) || named.count(folder.lexically_normal())) continue;
        if (!git::is_abandoned_clone(folder)) continue;
        vlog::info("vorel_lib::repos", "Removing the unfinished clone {}", folder.filename().string());
        (void)sys::remove_tree(folder);
    }
}

util::Expected<WorkspaceEntryView, command::CommandError> register_managed_repo(WorkspaceState& state,
                                                                              std::string_view name,
                                                                              std::string_view slug,
                                                                              std::optional<Remote> remote) {
    auto valid = validate_project_name(name);
    if (!valid) return util::unexpected(valid.error());
    auto profile = open_profile_registry(state);
    if (!profile) return util::unexpected(profile.error());
    auto& [s, dir, registry] = *profile;
    registry.repos.push_back(
        new_workspace_repo(std::move(valid).value(), Location::managed(std::string(slug)), std::move(remote)));
    // The view is built only after the registry is on disk, so a caller never gets an entry that
    // wasn't saved.
    if (auto saved = save_workspace_file(dir, registry); !saved) return util::unexpected(saved.error());
    return entry_view(dir, registry.repos.back());
}

util::Expected<void, command::CommandError> set_repo_remote(WorkspaceState& state, std::string_view id, Remote remote) {
    auto profile = open_profile_registry(state);
    if (!profile) return util::unexpected(profile.error());
    auto& [s, dir, registry] = *profile;
    // Only a matching id leads to a save; an unknown one leaves the file as it is.
    for (auto& e : registry.repos) {
        if (e.id != id) continue;
        e.remote = std::move(remote);
        return save_workspace_file(dir, registry);
    }
    return util::unexpected(command::CommandError::repo_not_found(std::string(id)));
}

}  // namespace workspace
