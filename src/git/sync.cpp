/*
 * Pulls, pushes and publishes the current branch of a repository through its "origin" remote. Each
 * public operation opens the repository, finds the branch with current_branch and looks up origin;
 * pushing and publishing both end in push_branch. A Session per connection supplies the libgit2
 * options and collects what the server says, and it gets the token only through offer_token.
 * Pulling only fast-forwards: it fetches, analyses, updates the files and moves the branch last.
 * Failures come back as error values, from fail for a libgit2 code and from refuse for a text
 * written here.
 */
#include "git/sync.h"

#include <fmt/format.h>

#include "git/commit.h"
#include "git/handles.h"
#include "git/locked_checkout.h"
#include "git/service.h"
#include "git/transport.h"
#include "util/utf8.h"

namespace git {

namespace {

util::Unexpected<command::CommandError> fail(int rc) { return util::unexpected(full_error(rc)); }
util::Unexpected<command::CommandError> refuse(std::string text) {
    return util::unexpected(command::CommandError::git(std::move(text)));
}

std::string no_origin_text() { return fmt::format("No 'origin' remote. Publish to {} first.", web_domain()); }

// The token only for the service's own origins; plain options elsewhere.
void offer_token(Session& session, std::string_view url, const std::string& token) {
    // For other addresses the session is left without the token, and the connection goes ahead
    // with whatever else its options provide.
    if (is_service_remote(url)) session.use_token(token);
}

// The address a push really goes to: the push URL when one is set.
std::string push_url(git_remote* remote) {
    if (const char* p = git_remote_pushurl(remote)) return p;
    const char* u = git_remote_url(remote);
    return u ? u : "";
}

// Whether the connected remote advertises refs/heads/<branch>.
Result<bool> remote_has_branch(git_remote* remote, const std::string& branch) {
    // The list belongs to the remote and must not be freed here. The remote has to be connected
    // before this call, as pull_fast_forward sees to.
    const git_remote_head** heads = nullptr;
    size_t count = 0;
    if (int rc = git_remote_ls(&heads, &count, remote); rc < 0) return fail(rc);
    // Full names are compared, so looking for "fix" is not satisfied by "refs/heads/fix-2" or by a
    // tag called "fix".
    const std::string wanted = "refs/heads/" + branch;
    for (size_t i = 0; i < count; ++i)
        if (heads[i]->name && heads[i]->name == wanted) return true;
    return false;
}

// A failure of the push with what the server said on its progress channel (a hook's
// reason for refusing it, say) on the lines below.
util::Unexpected<command::CommandError> push_failure(std::string text, const Session& session) {
    if (std::string remote = session.remote_text(); !remote.empty()) text += "\n" + remote;
    return refuse(std::move(text));
}

Status push_branch(git_remote* remote, const std::string& branch, const std::string& token) {
    // Branch "main" gives "refs/heads/main:refs/heads/main". There is no leading "+", so the push
    // is not forced and cannot replace remote commits that the local branch lacks.
    std::string spec = fmt::format("refs/heads/{0}:refs/heads/{0}", branch);
    // The array points into `spec` without copying it, so `spec` must stay alive and unchanged
    // until the push returns.
    char* specs[] = {spec.data()};
    git_strarray refspecs{specs, 1};
    Session session;
    // Judged by the push address, not the fetch address: an origin that fetches from the service
    // but pushes elsewhere gets no token.
    offer_token(session, push_url(remote), token);
    git_push_options opts = session.push_options();
    if (int rc = git_remote_push(remote, &refspecs, &opts); rc < 0)
        return push_failure(last_failure(rc).full_text(), session);
    // A reference the server declines after receiving the pack is a failure too.
    if (!session.declined().empty()) {
        // Names are joined with commas, as in "The server declined the push of refs/heads/a,
        // refs/heads/b", and push_failure adds the server's own lines below.
        std::string text = "The server declined the push of ";
        for (size_t i = 0; i < session.declined().size(); ++i) text += (i ? ", " : "") + session.declined()[i];
        return push_failure(std::move(text), session);
    }
    return {};
}

}  // namespace

Result<std::string> current_branch(git_repository* repo) {
    Reference head;
    // This also fails when the branch has no commit yet, which is why publish_to_origin makes a
    // first commit before asking for the branch.
    if (int rc = git_repository_head(out(head), repo); rc < 0) return fail(rc);
    // A detached HEAD has no branch to pull into or push; never invent one named "HEAD".
    if (git_repository_head_detached(repo) == 1)
        return refuse("HEAD is detached. Switch to a branch first, then try again.");
    std::string_view name = git_reference_shorthand(head.get());
    return util::is_valid_utf8(name) ? std::string(name) : std::string("main");
}

Result<std::string> pull_fast_forward(const std::string& folder, const std::string& token) {
    ensure_libgit2();
    Repository repo;
    if (int rc = git_repository_open(out(repo), folder.c_str()); rc < 0) return fail(rc);
    auto branch = current_branch(repo.get());
    if (!branch) return util::unexpected(branch.error());
    Remote origin;
    if (git_remote_lookup(out(origin), repo.get(), "origin") < 0) return refuse(no_origin_text());

    {
        const char* url = git_remote_url(origin.get());
        Session session;
        // A fetch uses the remote's ordinary URL, so that is the one checked here, while
        // push_branch checks the push URL.
        offer_token(session, url ? url : "", token);
        // Read what the remote has first: a branch it lacks (one just made here) is
        // named plainly, and no empty FETCH_HEAD is written. The fetch goes on with
        // this connection.
        git_remote_connect_options connect = session.connect_options();
        if (int rc = git_remote_connect_ext(origin.get(), GIT_DIRECTION_FETCH, &connect); rc < 0) return fail(rc);
        auto has = remote_has_branch(origin.get(), *branch);
        if (!has) return util::unexpected(has.error());
        if (!*has) return refuse(fmt::format("The remote has no branch named '{}'. Push it first.", *branch));
        git_fetch_options opts = session.fetch_options();
        // The refspec names only a source, so the fetched commit is picked up below through
        // FETCH_HEAD.
        char* specs[] = {branch->data()};
        git_strarray refspecs{specs, 1};
        if (int rc = git_remote_fetch(origin.get(), &refspecs, &opts, nullptr); rc < 0) return fail(rc);
    }

    Reference fetch_head;
    AnnotatedCommit fetched;
    if (int rc = git_reference_lookup(out(fetch_head), repo.get(), "FETCH_HEAD"); rc < 0) return fail(rc);
    if (int rc = git_annotated_commit_from_ref(out(fetched), repo.get(), fetch_head.get()); rc < 0) return fail(rc);
    // The analysis is a set of flags, so each outcome is tested with a mask: libgit2 sets the
    // normal-merge flag along with the fast-forward one, and an equality test would miss it.
    git_merge_analysis_t analysis;
    git_merge_preference_t preference;
    const git_annotated_commit* heads[] = {fetched.get()};
    if (int rc = git_merge_analysis(&analysis, &preference, repo.get(), heads, 1); rc < 0) return fail(rc);
    // This also covers a local branch that is merely ahead, since the fetched commit is then
    // already part of its history. Diverged means that each side has a commit the other lacks.
    if (analysis & GIT_MERGE_ANALYSIS_UP_TO_DATE) return std::string("Already up to date.");
    if (!(analysis & GIT_MERGE_ANALYSIS_FASTFORWARD))
        return refuse("Local and remote have diverged \u2014 a manual merge is needed.");

    // Points into `fetched`, which must therefore outlive the last use of `target` when the branch
    // is moved below.
    const git_oid* target = git_annotated_commit_id(fetched.get());
    // Bring the working tree to the fetched commit first, safely: when a local change
    // would be overwritten nothing moves, neither a file nor the branch.
    {
        Commit commit;
        Tree tree;
        if (int rc = git_commit_lookup(out(commit), repo.get(), target); rc < 0) return fail(rc);
        if (int rc = git_commit_tree(out(tree), commit.get()); rc < 0) return fail(rc);
        if (int rc = checkout_tree_locked(repo.get(), tree.get(), GIT_CHECKOUT_SAFE); rc < 0) {
            // A conflict is the one failure the user can clear up alone, so it gets its own
            // advice; other codes keep the library's message.
            if (rc == GIT_ECONFLICT)
                return refuse("Your local changes would be overwritten by the pull. Commit or discard them, then pull.");
            return fail(rc);
        }
    }
    std::string ref_name = "refs/heads/" + *branch;
    Reference local;
    if (git_reference_lookup(out(local), repo.get(), ref_name.c_str()) == 0) {
        Reference moved;
        // libgit2 refuses this update if the branch has moved since it was looked up, so a commit
        // made in between is not dropped. The files are already at the new commit by then.
        if (int rc = git_reference_set_target(out(moved), local.get(), target, "pull: fast-forward"); rc < 0)
            return fail(rc);
    } else {
        Reference made;
        // The 1 is the force flag: a reference of this name that appeared after the failed lookup
        // is replaced instead of causing an error.
        if (int rc = git_reference_create(out(made), repo.get(), ref_name.c_str(), target, 1, "pull: create"); rc < 0)
            return fail(rc);
    }
    if (int rc = git_repository_set_head(repo.get(), ref_name.c_str()); rc < 0) return fail(rc);
    return std::string("Pulled latest changes.");
}

Status push_current_branch(const std::string& folder, const std::string& token) {
    ensure_libgit2();
    Repository repo;
    if (int rc = git_repository_open(out(repo), folder.c_str()); rc < 0) return fail(rc);
    auto branch = current_branch(repo.get());
    if (!branch) return util::unexpected(branch.error());
    Remote origin;
    if (git_remote_lookup(out(origin), repo.get(), "origin") < 0) return refuse(no_origin_text());
    return push_branch(origin.get(), *branch, token);
}

// Makes a first commit if there is none, points origin at `address`, then pushes. The steps are
// not undone when a later one fails: after a failed push the commit and the remote stay, and a
// second call finds HEAD present, sets the URL again and goes on to the push.
Status publish_to_origin(const std::string& folder, const std::string& address, const std::string& token) {
    ensure_libgit2();
    Repository repo;
    if (int rc = git_repository_open(out(repo), folder.c_str()); rc < 0) return fail(rc);
    {
        Reference head;
        if (git_repository_head(out(head), repo.get()) < 0) {
            Index index;
            if (int rc = git_repository_index(out(index), repo.get()); rc < 0) return fail(rc);
            // git_strarray takes pointers to writable characters, so the pattern is an array and
            // not a literal. "*" matches every path, and with flags 0 ignored files stay out.
            char star[] = "*";
            char* specs[] = {star};
            git_strarray pathspec{specs, 1};
            if (int rc = git_index_add_all(index.get(), &pathspec, 0, nullptr, nullptr); rc < 0) return fail(rc);
            git_oid tree_id, commit_id;
            // Writing the tree also fills the index's cache of folder tree ids, so the index is
            // saved after it. staged_changes can then pass over folders whose cached id equals
            // HEAD's.
            if (int rc = git_index_write_tree(&tree_id, index.get()); rc < 0) return fail(rc);
            if (int rc = git_index_write(index.get()); rc < 0) return fail(rc);  // with its tree ids
            Tree tree;
            if (int rc = git_tree_lookup(out(tree), repo.get(), &tree_id); rc < 0) return fail(rc);
            Signature sig;
            if (int rc = default_or_fallback_signature(out(sig), repo.get()); rc < 0) return fail(rc);
            // Updating "HEAD" while it names an unborn branch creates that branch, and the parent
            // count of 0 makes this a root commit.
            if (int rc = git_commit_create(&commit_id, repo.get(), "HEAD", sig.get(), sig.get(), nullptr,
                                           "Initial commit", tree.get(), 0, nullptr);
                rc < 0)
                return fail(rc);
        }
    }
    auto branch = current_branch(repo.get());
    if (!branch) return util::unexpected(branch.error());

    Remote origin;
    if (git_remote_lookup(out(origin), repo.get(), "origin") == 0) {
        // This changes the repository's configuration only; the remote object already loaded in
        // `origin` keeps its old address.
        if (int rc = git_remote_set_url(repo.get(), "origin", address.c_str()); rc < 0) return fail(rc);
        // A push URL left from before would send the token's push somewhere else; a
        // remote without one has nothing to clear.
        if (int rc = git_remote_set_pushurl(repo.get(), "origin", nullptr); rc < 0 && rc != GIT_ENOTFOUND)
            return fail(rc);
    } else {
        if (int rc = git_remote_create(out(origin), repo.get(), "origin", address.c_str()); rc < 0) return fail(rc);
    }
    // Looked up again so that push_branch sees the addresses just written. With the earlier
    // object, both the token check and the push would use the old ones.
    if (int rc = git_remote_lookup(out(origin), repo.get(), "origin"); rc < 0) return fail(rc);
    return push_branch(origin.get(), *branch, token);
}

}  // namespace git
