// The status list of a repository (libgit2's: one entry per path with its status
// bits) computed fast: the index is kept per repository and read again (by our own
// reader, git/index_file.h) only when it changed on disk, the HEAD-to-index part
// passes over the folders whose tree ids the index caches (git/staged_changes.h) and
// is reused while HEAD and the index are unchanged, and the working tree is compared
// by a parallel scan whose candidates are confirmed here (content for possibly
// modified files, ignore rules for new names). Whatever it cannot decide exactly (a
// file a filter driver cleans among them) is left to the caller: the status asks the
// `git` program, the summary takes the library's own walk.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "git/error.h"

typedef struct git_repository git_repository;

namespace git {

enum class StatusMode {
    Tree,     // untracked folders listed file by file, ignored paths included (`git_status`)
    Summary,  // untracked folders as one entry, ignored paths left out (the summary's count)
};

struct PathBits {
    std::string path;  // an untracked or ignored folder reported whole ends with '/'
    unsigned bits;     // libgit2 status bits
    bool operator==(const PathBits&) const = default;
};
using BitsList = std::vector<PathBits>;  // sorted by path

// The fast answer, or nothing when this repository needs the library's walk.
std::optional<BitsList> quick_status(git_repository* repo, StatusMode mode);
// The library's own walk.
Result<BitsList> library_status(git_repository* repo, StatusMode mode);

// Both by path (opened exactly there, as collect_status does); for tests and benches.
std::optional<BitsList> quick_status_at(const std::string& path, StatusMode mode);
Result<BitsList> library_status_at(const std::string& path, StatusMode mode);

// Forgets every kept index (tests use it to time the first call after opening).
void forget_kept_indexes();

}  // namespace git
