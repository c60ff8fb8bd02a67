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

// Appends a managed entry for a filled folder and answers its view.
util::Expected<WorkspaceEntryView, command::CommandError> register_managed_repo(WorkspaceState& state,
                                                                              std::string_view name,
                                                                              std::string_view slug,
                                                                              std::optional<Remote> remote);

util::Expected<void, command::CommandError> set_repo_remote(WorkspaceState& state, std::string_view id, Remote remote);

}  // namespace workspace
