// git's rule for a name the index does not know: it is ignored when a folder above it
// is, whatever a negated pattern says of the name itself (with "dir/" ignored,
// "!keep.tmp" cannot bring back dir/keep.tmp). libgit2's check of one path misses
// this when a negated pattern matches that path. Answers are kept per folder.
#pragma once

#include <string>
#include <unordered_map>

typedef struct git_repository git_repository;

namespace git {

class IgnoredFolders {
public:
    explicit IgnoredFolders(git_repository* repo) : repo_(repo) {}

    // 1 when a folder above `path` (relative, forward slashes) is ignored, 0 when none
    // is, -1 when libgit2 could not tell (its error is cleared).
    int above(const std::string& path);

private:
    git_repository* repo_;
    std::unordered_map<std::string, bool> known_;  // "a/b/" -> ignored
};

}  // namespace git
