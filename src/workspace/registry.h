// The five ways into a profile's `workspace.json`: load, save, make an entry, resolve
// an entry's folder and build its answer view. Callers hold the WorkspaceState lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/command_error.h"
#include "util/expected.h"
#include "util/rfc3339.h"
#include "workspace/records.h"
#include "workspace/state.h"

namespace workspace {

inline constexpr const char* kRegistryFileName = "workspace.json";

// Never fails: a missing file is an empty registry; a file that cannot be read or
// decoded is logged and also reads as empty, and the next save of that profile moves
// it aside first.
Registry load_registry(const std::filesystem::path& profile_dir);

// Writes the whole registry atomically. When the last load of this file failed, the
// file is renamed to `workspace.json.unreadable-<time>` first, never overwritten.
// Fails only with Workspace "Couldn't save the workspace: {}".
util::Expected<void, command::CommandError> save_workspace_file(const std::filesystem::path& profile_dir,
                                                              const Registry& registry);

// The registry's time text: RFC 3339 in UTC ending in "+00:00", with no fraction or
// the shortest of 3, 6 or 9 digits that keeps the time exact.
std::string registry_time(util::Timestamp t);

WorkspaceRepo new_workspace_repo(std::string name, Location location, std::optional<Remote> remote);

std::filesystem::path resolve_repo_path(const std::filesystem::path& profile_dir, const WorkspaceRepo& entry);

WorkspaceEntryView entry_view(const std::filesystem::path& profile_dir, const WorkspaceRepo& entry);

// The file's exact bytes: two-space pretty printing, fixed member order, no final
// line feed.
std::string encode_registry(const Registry& registry);

// Strict reading of the file's text; the error is the decoder's message.
util::Expected<Registry, std::string> decode_registry(std::string_view text);

// Compact JSON answer texts.
std::string to_json(const WorkspaceEntryView& view);
std::string to_json(const std::vector<WorkspaceEntryView>& views);
std::string to_json(const std::optional<WorkspaceEntryView>& view);  // null when absent

// The current profile's registry, read under the state's lock, which the caller keeps
// for as long as it works on the entries. NoProfile when no profile is set.
struct ProfileRegistry {
    WorkspaceState::Locked lock;
    std::filesystem::path dir;
    Registry registry;
};
util::Expected<ProfileRegistry, command::CommandError> open_profile_registry(WorkspaceState& state);

}  // namespace workspace
