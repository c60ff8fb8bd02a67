// What the index changes against HEAD's tree (the staged part of a status), found by
// walking the tree beside the index's sorted entries and passing over every folder
// whose tree id the index keeps cached and equal to HEAD's, as git does. Answers
// nothing when it cannot decide exactly as the library would (a submodule that
// differs, an unusual tree entry): the caller then takes the library's walk.
#pragma once

#include <optional>

#include "git/fast_status.h"
#include "git/index_file.h"

typedef struct git_repository git_repository;
typedef struct git_tree git_tree;

namespace git {

// `head` is HEAD's tree, or null when HEAD is unborn. Sorted by path; bits are the
// index ones (new, deleted, modified, type changed).
std::optional<BitsList> staged_changes(git_repository* repo, const git_tree* head, const index_file::IndexFile& index);

}  // namespace git
