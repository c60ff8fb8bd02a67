// Commit every change of the working tree on HEAD, signed by the repository's Git
// identity, else by the identity the caller gives, else by the fallback identity.
// Changes are staged as `git add -A` stages them: skip-worktree entries stay as they
// are, a repository nested in the tree is recorded by its checked-out commit (left out
// while it has none), and nothing under an ignored folder is added. libgit2 stages,
// unless it cannot read the repository's index (a split or sparse index): then the
// `git` program stages and writes the tree, and the rest is the same.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "git/error.h"

struct git_signature;
struct git_repository;

namespace git {

// Answers the new commit's short identifier (at least core.abbrev digits). The
// program's wait is given back to the runtime.
asio::awaitable<Result<std::string>> commit_changes(std::string path, std::string message,
                                                    std::optional<std::string> author_name,
                                                    std::optional<std::string> author_email);

// The same on the calling thread, which waits for the end (for tests).
Result<std::string> commit_all(const std::string& path, std::string_view message,
                               const std::optional<std::string>& author_name,
                               const std::optional<std::string>& author_email);

// "Vorel" <no-reply@web domain>, stamped now. The caller frees the signature.
int fallback_signature(git_signature** out);
// The identity chain for a repository whose Git configuration gives none.
int commit_signature(git_signature** out, const std::optional<std::string>& name,
                     const std::optional<std::string>& email);
// The repository's configured identity, else the fallback identity.
int default_or_fallback_signature(git_signature** out, git_repository* repo);

}  // namespace git
