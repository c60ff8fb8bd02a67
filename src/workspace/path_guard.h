// The workspace's part of confining front-end paths to the open repository:
// resolve_in_workspace finds the open root and runs the lexical checks (no "..",
// inside the canonical root, the root itself only when allowed) with their refusal
// texts, and answers a GuardedPath holding the root as a sys::ConfinedRoot, so the
// work that follows resolves beneath it again at use time (no check-then-use race).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "command/command_error.h"
#include "util/expected.h"
#include "workspace/state.h"
#include "sys/confined_root.h"

namespace workspace {

class GuardedPath {
public:
    // The caller's path, unchanged.
    const std::filesystem::path& path() const { return given_; }
    // The accepted path is the open repository's folder itself.
    bool is_root() const { return is_root_; }
    // The open repository, confined: work on other paths resolves beneath it too.
    const sys::ConfinedRoot& root() const { return root_; }
    int root_fd() const { return root_.fd(); }
    // The target relative to the root, links resolved as they stood at the check.
    const std::filesystem::path& target() const { return target_rel_; }
    // The target as an absolute path: the root's canonical folder joined with target().
    const std::filesystem::path& resolved() const { return resolved_; }

    // Opens the target beneath the root; links are followed only while they stay
    // beneath it. Errors are errno values (see sys::beneath::is_escape).
    util::Expected<sys::UniqueFd, int> open(int flags, mode_t mode = 0) const;

    // Removes the entry that the caller's path names (a link itself, not its target).
    util::Expected<void, int> unlink_entry() const;
    // Removes the folder that the caller's path names and everything below it.
    util::Expected<void, int> remove_entry_tree() const;

    // Replaces the target's content atomically, keeping an existing file's mode; a
    // writable file in a folder where no temporary can be made is written in place.
    util::Expected<void, int> write_whole(std::string_view data) const;

private:
    friend util::Expected<GuardedPath, command::CommandError> resolve_in_workspace(WorkspaceState&, std::string_view,
                                                                                 bool);
    explicit GuardedPath(sys::ConfinedRoot root) : root_(std::move(root)) {}
    bool has_entry() const;

    std::filesystem::path given_;
    sys::ConfinedRoot root_;
    std::filesystem::path target_rel_;
    std::filesystem::path resolved_;
    // Where the caller's own final component lives, when its folder lies beneath the root.
    std::optional<std::filesystem::path> entry_parent_rel_;
    std::string entry_name_;
    bool is_root_ = false;
    // The caller's path ends in a separator or "." and so can only name a folder.
    bool names_folder_ = false;
};

// Paths longer than this, or with more components, are refused before resolving.
inline constexpr std::size_t kMaxPathBytes = 4096;  // PATH_MAX
inline constexpr std::size_t kMaxPathComponents = 1024;

// Refusals: NoProfile; OutsideWorkspace carrying `path` unchanged, for a path that
// leaves the open repository (or when none is open). A failure of the system while
// resolving (util::is_system_failure) is Workspace "Couldn't resolve <path>: <system
// error text>", never a refusal.
util::Expected<GuardedPath, command::CommandError> resolve_in_workspace(WorkspaceState& state, std::string_view path,
                                                                      bool allow_root);

// A copy of the open repository, nothing when none is open; NoProfile without a profile.
util::Expected<std::optional<OpenRepository>, command::CommandError> current_repo(WorkspaceState& state);

}  // namespace workspace
