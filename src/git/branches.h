// The branch menu: local branches and the remote-tracking ones without a local
// counterpart; switching to a local, remote-tracking or new branch with a safe checkout.
#pragma once

#include <string>
#include <vector>

#include "git/error.h"

namespace git {

struct BranchInfo {
    std::string name;
    bool is_remote = false;
    bool is_head = false;
};

template <class F>
void visit_fields(BranchInfo& b, F&& f) {
    f("name", b.name);
    f("is_remote", b.is_remote);
    f("is_head", b.is_head);
}

Result<std::vector<BranchInfo>> list_branches(const std::string& path);

// Answers the name of the local branch now checked out. HEAD moves only as the
// last step; a branch this call created is deleted again when a later step fails.
Result<std::string> switch_branch(const std::string& path, const std::string& name, bool create);

std::string to_json(const std::vector<BranchInfo>& branches);

}  // namespace git
