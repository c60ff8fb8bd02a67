#include "git/commit.h"

#include "git/handles.h"
#include "git/service.h"
#include "util/utf8.h"

namespace git {

int fallback_signature(git_signature** out) {
    std::string email = "no-reply@" + std::string(web_domain());
    return git_signature_now(out, "Vorel", email.c_str());
}

int commit_signature(git_signature** out, const std::optional<std::string>& name,
                     const std::optional<std::string>& email) {
    std::string n(util::trim_white_space(name.value_or("")));
    std::string e(util::trim_white_space(email.value_or("")));
    if (!n.empty() && !e.empty()) return git_signature_now(out, n.c_str(), e.c_str());
    if (n.empty() && !e.empty()) {
        std::string local = e.substr(0, e.find('@'));
        return git_signature_now(out, local.c_str(), e.c_str());
    }
    return fallback_signature(out);
}

int default_or_fallback_signature(git_signature** out, git_repository* repo) {
    if (git_signature_default(out, repo) == 0) return 0;
    return fallback_signature(out);
}

namespace {
command::CommandError refusal(const char* text) { return command::CommandError::git(text); }

// Staging leaves entries flagged skip-worktree as they are, as `git add -A` does: a sparse
// checkout keeps such files off the disk on purpose, and the status never shows them, so
// the commit must not record them as deleted (or pick up a copy the user set aside).
int leave_skip_worktree(const char* path, const char*, void* payload) {
    const git_index_entry* entry = git_index_get_bypath(static_cast<git_index*>(payload), path, 0);
    return entry && (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) ? 1 : 0;
}
}  // namespace

Result<std::string> commit_all(const std::string& path, std::string_view message,
                               const std::optional<std::string>& author_name,
                               const std::optional<std::string>& author_email) {
    std::string msg(util::trim_white_space(message));
    if (msg.empty()) return util::unexpected(refusal("Write a commit message."));
    // libgit2 takes C strings: a NUL would silently cut the message short.
    if (msg.find('\0') != std::string::npos)
        return util::unexpected(refusal("A commit message can't contain a NUL character."));
    auto fail = [](int rc) { return util::unexpected(message_error(rc)); };

    ensure_libgit2();
    Repository repo;
    if (int rc = git_repository_open(out(repo), path.c_str()); rc < 0) return fail(rc);
    if (git_repository_state(repo.get()) != GIT_REPOSITORY_STATE_NONE)
        return util::unexpected(
            refusal("A merge, rebase or cherry-pick is in progress. Finish or abort it before committing."));
    Index index;
    if (int rc = git_repository_index(out(index), repo.get()); rc < 0) return fail(rc);
    if (git_index_has_conflicts(index.get())) return util::unexpected(refusal("Resolve the conflicts before committing."));

    char star[] = "*";
    char* specs[] = {star};
    git_strarray pathspec{specs, 1};
    if (int rc = git_index_add_all(index.get(), &pathspec, 0, leave_skip_worktree, index.get()); rc < 0)
        return fail(rc);
    if (int rc = git_index_update_all(index.get(), &pathspec, leave_skip_worktree, index.get()); rc < 0)
        return fail(rc);
    // The staging is kept from here on, whatever a later step answers.
    if (int rc = git_index_write(index.get()); rc < 0) return fail(rc);
    git_oid tree_id;
    if (int rc = git_index_write_tree(&tree_id, index.get()); rc < 0) return fail(rc);
    // Writing the tree filled the index's cache of tree ids; keeping them in the index file
    // spares the next status a walk of HEAD's whole tree.
    if (int rc = git_index_write(index.get()); rc < 0) return fail(rc);
    Tree tree;
    if (int rc = git_tree_lookup(out(tree), repo.get(), &tree_id); rc < 0) return fail(rc);

    Commit parent;
    {
        Reference head;
        Object peeled;
        if (git_repository_head(out(head), repo.get()) == 0) {
            if (git_reference_peel(out(peeled), head.get(), GIT_OBJECT_COMMIT) == 0)
                parent.reset(reinterpret_cast<git_commit*>(peeled.release()));
        }
    }
    bool unchanged = parent ? git_oid_equal(git_commit_tree_id(parent.get()), git_tree_id(tree.get()))
                            : git_tree_entrycount(tree.get()) == 0;
    if (unchanged) return util::unexpected(refusal("Nothing to commit."));

    Signature sig;
    if (git_signature_default(out(sig), repo.get()) < 0) {
        if (int rc = commit_signature(out(sig), author_name, author_email); rc < 0) return fail(rc);
    }

    git_oid commit_id;
    const git_commit* parents[] = {parent.get()};
    if (int rc = git_commit_create(&commit_id, repo.get(), "HEAD", sig.get(), sig.get(), nullptr, msg.c_str(),
                                   tree.get(), parent ? 1 : 0, parents);
        rc < 0)
        return fail(rc);

    Object made;
    if (int rc = git_object_lookup(out(made), repo.get(), &commit_id, GIT_OBJECT_ANY); rc < 0) return fail(rc);
    Buf short_id;
    if (int rc = git_object_short_id(&short_id.buf, made.get()); rc < 0) return fail(rc);
    std::string answer(short_id.buf.ptr, short_id.buf.size);
    if (!util::is_valid_utf8(answer)) {
        char hex[GIT_OID_HEXSZ + 1];
        git_oid_tostr(hex, sizeof hex, &commit_id);
        answer = hex;
    }
    return answer;
}

}  // namespace git
