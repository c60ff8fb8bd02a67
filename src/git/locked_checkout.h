// A checkout that writes the working tree only while it holds the index lock, as git
// does: index.lock is taken before the first file is written and let go once the new
// index is in place. Another process writing the index (a shell prompt's `git status`)
// therefore makes the checkout fail before it changes anything.
#pragma once

struct git_repository;
struct git_tree;

namespace git {

// libgit2's checkout of `tree` with `strategy` (GIT_CHECKOUT_*), answering its code
// with libgit2's last error set. A lock already held answers GIT_ELOCKED with
// libgit2's own text for a locked index, having written nothing.
int checkout_tree_locked(git_repository* repo, git_tree* tree, unsigned strategy);

}  // namespace git
