// How a clone that its process did not live to finish is told apart from every other
// folder. The `git` program writes the mark into the new repository's own
// configuration before it fetches anything, and the mark is taken out again once the
// clone is complete. A running clone also holds a lock on its folder, which the system
// drops when the process ends, so a marked folder whose lock can be taken is left over.
#pragma once

#include <filesystem>
#include <string_view>

#include "sys/unique_fd.h"

namespace git {

// The configuration key of the mark, as `git clone --config` takes it.
inline constexpr std::string_view kCloneMarkKey = "vorel.cloneInProgress";

// The lock a running clone holds on its folder; none when the folder cannot be opened.
class CloneHold {
public:
    explicit CloneHold(const std::filesystem::path& folder);

private:
    sys::UniqueFd folder_;
};

// True when no live clone holds `folder` (not a link) and it holds a repository with the
// mark, or nothing at all (a clone killed before it started).
bool is_abandoned_clone(const std::filesystem::path& folder);

}  // namespace git
