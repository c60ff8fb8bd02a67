// The three steps by which a created or cloned repository gets its folder under the
// profile's `repos` and its entry, and the recording of an entry's hosted origin.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "command/command_error.h"
#include "util/expected.h"
#include "workspace/records.h"
#include "workspace/state.h"

namespace workspace {

struct ReservedFolder {
    std::string slug;
    std::filesystem::path path;
};

// Validates the name, picks a free slug and creates its folder (under the lock).
util::Expected<ReservedFolder, command::CommandError> reserve_managed_folder(WorkspaceState& state,
                                                                           std::string_view name);

// Removes a reserved folder again; every failure is ignored.
void discard_managed_folder(WorkspaceState& state, std::string_view slug);

// Removes the folders under the profile's `repos` that a clone killed with its process
// left: only a folder the registry does not name, that carries a clone's own mark and
// that no live clone holds. A folder the user made there is never touched. The caller
// holds the WorkspaceState lock.
void remove_abandoned_clones(const std::filesystem::path& profile_dir);

// Appends a managed entry for a filled folder and answers its view.
util::Expected<WorkspaceEntryView, command::CommandError> register_managed_repo(WorkspaceState& state,
                                                                              std::string_view name,
                                                                              std::string_view slug,
                                                                              std::optional<Remote> remote);

util::Expected<void, command::CommandError> set_repo_remote(WorkspaceState& state, std::string_view id, Remote remote);

}  // namespace workspace
