/*
 * Lists and switches branches through libgit2, opening the repository anew on each call.
 * list_branches reads the local branches first, because the remote ones are filtered against them.
 * switch_branch works in two stages: it settles on a local branch, creating one if needed, and
 * then checks out that branch's tree and moves HEAD. Failures become command errors, with fixed
 * texts for the cases a user can act on.
 */
#include "git/branches.h"

#include <algorithm>

#include "git/handles.h"
#include "git/locked_checkout.h"
#include "util/json_encode.h"
#include "util/utf8.h"

namespace git {

namespace {

command::CommandError workspace_text(const char* t) { return command::CommandError::workspace(t); }

// Reads every branch of one kind; answers the libgit2 code of a failed iteration.
template <class F>
int each_branch(git_repository* repo, git_branch_t kind, F&& f) {
    BranchIterator it;
    if (int rc = git_branch_iterator_new(out(it), repo, kind); rc < 0) return rc;
    for (;;) {
        Reference ref;
        git_branch_t type;
        int rc = git_branch_next(out(ref), &type, it.get());
        // GIT_ITEROVER is itself a negative code, so the normal end must be tested before the
        // error check.
        if (rc == GIT_ITEROVER) return 0;
        if (rc < 0) return rc;
        const char* name = nullptr;
        // A branch whose name cannot be read or is not valid UTF-8 is left out instead of failing
        // the whole list; the names go into JSON later.
        if (git_branch_name(&name, ref.get()) < 0 || !name || !util::is_valid_utf8(name)) continue;
        f(ref.get(), std::string(name));
    }
}

bool by_name(const BranchInfo& a, const BranchInfo& b) { return a.name < b.name; }

// Any failed lookup counts as "no such branch". Creation below runs without force, so libgit2
// still refuses to replace an existing branch.
bool local_exists(git_repository* repo, const std::string& name) {
    Reference ref;
    return git_branch_lookup(out(ref), repo, name.c_str(), GIT_BRANCH_LOCAL) == 0;
}

void delete_local(git_repository* repo, const std::string& name) {
    Reference ref;
    // The result is dropped because this is cleanup after a failure that the caller reports.
    if (git_branch_lookup(out(ref), repo, name.c_str(), GIT_BRANCH_LOCAL) == 0) (void)git_branch_delete(ref.get());
}

}  // namespace

Result<std::vector<BranchInfo>> list_branches(const std::string& path) {
    ensure_libgit2();
    Repository repo;
    if (int rc = git_repository_open(out(repo), path.c_str()); rc < 0) return util::unexpected(message_error(rc));
    {
        Reference head;
        // A new repository whose HEAD names a branch without commits ends here, with an empty list
        // and no error.
        if (git_repository_head(out(head), repo.get()) < 0) return std::vector<BranchInfo>{};
    }
    std::vector<BranchInfo> local;
    int rc = each_branch(repo.get(), GIT_BRANCH_LOCAL, [&](git_reference* ref, std::string name) {
        // libgit2 answers 1, 0 or a negative error code; comparing with 1 keeps an error from
        // marking the branch as current.
        local.push_back({std::move(name), false, git_branch_is_head(ref) == 1});
    });
    if (rc < 0) return util::unexpected(message_error(rc));
    std::sort(local.begin(), local.end(), by_name);

    std::vector<BranchInfo> remote;
    rc = each_branch(repo.get(), GIT_BRANCH_REMOTE, [&](git_reference*, std::string name) {
        // Cutting at the first slash drops the remote's name only: "origin/feature/x" gives
        // "feature/x", which is hidden if a local "feature/x" exists. "origin/HEAD" merely points
        // at the remote's default branch and is left out.
        size_t slash = name.find('/');
        std::string short_name = slash == std::string::npos ? name : name.substr(slash + 1);
        if (short_name == "HEAD") return;
        for (const auto& l : local)
            if (l.name == short_name) return;
        remote.push_back({std::move(name), true, false});
    });
    if (rc < 0) return util::unexpected(message_error(rc));
    std::sort(remote.begin(), remote.end(), by_name);
    // The two groups are sorted separately, so all local branches stay ahead of the remote ones.
    local.insert(local.end(), remote.begin(), remote.end());
    return local;
}

Result<std::string> switch_branch(const std::string& path, const std::string& name, bool create) {
    ensure_libgit2();
    auto fail = [](int rc) { return util::unexpected(message_error(rc)); };
    // A NUL would cut the name short inside libgit2 ("main\0x" would name "main").
    const bool has_nul = name.find('\0') != std::string::npos;
    Repository repo;
    if (int rc = git_repository_open(out(repo), path.c_str()); rc < 0) return fail(rc);

    std::string target;
    bool created = false;
    if (create) {
        // Starts as invalid, so a name with a NUL skips libgit2's check and gets the same refusal
        // as any other bad name.
        int valid = 0;
        if (!has_nul) {
            if (int rc = git_branch_name_is_valid(&valid, name.c_str()); rc < 0) return fail(rc);
        }
        if (!valid) return util::unexpected(workspace_text("That isn't a valid branch name."));
        if (local_exists(repo.get(), name))
            return util::unexpected(workspace_text("A branch with that name already exists."));
        Reference head;
        Object peeled;
        // A new branch starts at HEAD's commit, which a repository without commits does not have.
        bool have_commit = git_repository_head(out(head), repo.get()) == 0;
        if (have_commit) have_commit = git_reference_peel(out(peeled), head.get(), GIT_OBJECT_COMMIT) == 0;
        if (!have_commit) return util::unexpected(workspace_text("Make a first commit before branching."));
        Reference made;
        if (int rc = git_branch_create(out(made), repo.get(), name.c_str(),
                                       reinterpret_cast<const git_commit*>(peeled.get()), 0);
            rc < 0)
            return fail(rc);
        target = name;
        created = true;
    } else {
        if (has_nul) return util::unexpected(workspace_text("That branch doesn't exist."));
        // An exact local match wins, even if a remote-tracking branch has the same name.
        if (local_exists(repo.get(), name)) {
            target = name;
        } else {
            Reference remote;
            if (git_branch_lookup(out(remote), repo.get(), name.c_str(), GIT_BRANCH_REMOTE) < 0)
                return util::unexpected(workspace_text("That branch doesn't exist."));
            // "origin/fix" leads to the local branch "fix". If that exists it is used as it
            // stands, with its commit and upstream unchanged; otherwise it is created at the
            // remote branch's commit and set to track it.
            size_t slash = name.find('/');
            std::string local_name = slash == std::string::npos ? name : name.substr(slash + 1);
            if (local_exists(repo.get(), local_name)) {
                target = local_name;
            } else {
                Object peeled;
                if (int rc = git_reference_peel(out(peeled), remote.get(), GIT_OBJECT_COMMIT); rc < 0) return fail(rc);
                Reference made;
                if (int rc = git_branch_create(out(made), repo.get(), local_name.c_str(),
                                               reinterpret_cast<const git_commit*>(peeled.get()), 0);
                    rc < 0)
                    return fail(rc);
                if (int rc = git_branch_set_upstream(made.get(), name.c_str()); rc < 0) {
                    // The failure is saved first because deleting the branch can replace libgit2's
                    // last error. The deletion happens here since created is still false at this
                    // point.
                    Failure f = last_failure(rc);
                    (void)git_branch_delete(made.get());
                    return util::unexpected(message_error(f));
                }
                target = local_name;
                created = true;
            }
        }
    }

    std::string ref_name = "refs/heads/" + target;
    // Files come first and HEAD last, so a refused checkout leaves HEAD on the old branch.
    // GIT_CHECKOUT_SAFE refuses to overwrite local changes, which surfaces below as GIT_ECONFLICT.
    auto checkout = [&]() -> int {
        Reference ref;
        if (int rc = git_reference_lookup(out(ref), repo.get(), ref_name.c_str()); rc < 0) return rc;
        Object commit;
        if (int rc = git_reference_peel(out(commit), ref.get(), GIT_OBJECT_COMMIT); rc < 0) return rc;
        Tree tree;
        if (int rc = git_commit_tree(out(tree), reinterpret_cast<git_commit*>(commit.get())); rc < 0) return rc;
        if (int rc = checkout_tree_locked(repo.get(), tree.get(), GIT_CHECKOUT_SAFE); rc < 0) return rc;
        return git_repository_set_head(repo.get(), ref_name.c_str());
    };
    if (int rc = checkout(); rc < 0) {
        Failure f = last_failure(rc);
        // libgit2 will not delete the branch HEAD is on; HEAD moves only in the final step, so the
        // new branch can still be removed here.
        if (created) delete_local(repo.get(), target);
        if (f.code == GIT_ECONFLICT)
            return util::unexpected(
                workspace_text("Your changes would be overwritten. Commit or discard them, then switch."));
        return util::unexpected(message_error(f));
    }
    // This can differ from the name asked for: "origin/fix" answers "fix".
    return target;
}

std::string to_json(const std::vector<BranchInfo>& branches) { return util::jenc::to_text(branches); }

}  // namespace git
