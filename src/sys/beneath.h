// Opening files strictly beneath a directory descriptor: openat2 with RESOLVE_BENEATH
// and RESOLVE_NO_MAGICLINKS, or, where the kernel lacks openat2, a component walk
// that refuses every symbolic link. Errors are errno values; EXDEV means the path
// tried to leave the directory (the walk says so for any link it meets), while ELOOP
// from openat2 is a link loop that stays inside.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <vector>

#include "util/expected.h"
#include "sys/unique_fd.h"

namespace sys::beneath {

// Opens `rel` (relative, without "..") beneath `dirfd`; an empty `rel` opens `dirfd`
// itself again.
util::Expected<UniqueFd, int> open(int dirfd, const std::filesystem::path& rel, int flags, mode_t mode = 0);

// Opens an absolute folder as O_PATH, refusing any symbolic link on the way.
util::Expected<UniqueFd, int> open_dir_without_links(const std::filesystem::path& abs);

// True for the errors by which resolution refuses to leave the directory.
bool is_escape(int err);

// The deepest leading part of a path that exists, as the kernel resolves it (links
// followed), and how many components it covers. Found in one forward walk that opens
// each component once, so the cost is linear in the number of components.
struct ExistingPrefix {
    std::filesystem::path canonical;
    std::size_t covered = 0;
};
// `parts` are single names ("/" as the first part stands for the root folder; a
// relative walk starts in the working folder). "." names the folder reached so far.
// Fails when not even the first part can be opened, and on a failure of the system
// (util::is_system_failure) anywhere on the way.
util::Expected<ExistingPrefix, int> existing_prefix(const std::vector<std::filesystem::path>& parts);

// Tests run the component walk on kernels that have openat2, too.
void force_component_walk_for_tests(bool on);

}  // namespace sys::beneath
