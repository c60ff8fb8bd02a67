// Keeping a repository in step with the service's remote "origin": fast-forward
// pull, push of the current branch and the first publish. The Git token goes only
// to the service's own origins; every failure is a GitError with libgit2's full text
// unless a fixed sentence says more.
#pragma once

#include <string>

#include "git/error.h"

struct git_repository;

namespace git {

// The short name of the branch HEAD names; refuses a detached or unborn HEAD.
Result<std::string> current_branch(git_repository* repo);

// "Already up to date." or "Pulled latest changes.".
Result<std::string> pull_fast_forward(const std::string& folder, const std::string& token);
Status push_current_branch(const std::string& folder, const std::string& token);
Status publish_to_origin(const std::string& folder, const std::string& address, const std::string& token);

}  // namespace git
