#include "git/commit.h"

#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "command/task.h"
#include "git/git_program.h"
#include "git/handles.h"
#include "git/ignored_folders.h"
#include "git/service.h"
#include "process/run.h"
#include "runtime/run_here.h"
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
auto fail(int rc) { return util::unexpected(message_error(rc)); }

// What staging does with each path libgit2 would add, as `git add -A` does.
struct Staging {
    git_index* index;
    IgnoredFolders above;
    std::vector<std::string> nested;  // repositories inside the tree, "vendor/lib/"
};

// Entries flagged skip-worktree stay as they are: a sparse checkout keeps such files off
// the disk on purpose, and the status never shows them, so the commit must not record
// them as deleted (or pick up a copy the user set aside).
bool skipped(git_index* index, const char* path) {
    const git_index_entry* entry = git_index_get_bypath(index, path, 0);
    return entry && (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE);
}

int leave_skip_worktree(const char* path, const char*, void* payload) {
    return skipped(static_cast<git_index*>(payload), path) ? 1 : 0;
}

int stage_path(const char* path, const char*, void* payload) {
    auto* s = static_cast<Staging*>(payload);
    if (git_index_get_bypath(s->index, path, 0)) return skipped(s->index, path) ? 1 : 0;
    std::string_view name(path);
    // A repository inside the tree comes whole, with a trailing slash; libgit2 refuses it.
    if (!name.empty() && name.back() == '/') {
        s->nested.emplace_back(name);
        return 1;
    }
    return s->above.above(path) == 1 ? 1 : 0;
}

// Records each nested repository as its checked-out commit (a gitlink); one without a
// commit yet is left out, and stays listed as untracked.
Status add_nested(git_repository* repo, git_index* index, const std::vector<std::string>& nested) {
    const char* workdir = git_repository_workdir(repo);
    for (const auto& path : nested) {
        if (!workdir) break;
        Repository inner;
        git_oid head;
        if (git_repository_open(out(inner), (workdir + path).c_str()) < 0) {
            git_error_clear();
            continue;
        }
        if (git_reference_name_to_id(&head, inner.get(), "HEAD") < 0) {
            git_error_clear();
            continue;
        }
        git_index_entry entry{};
        entry.mode = GIT_FILEMODE_COMMIT;
        entry.id = head;
        std::string name = path.substr(0, path.size() - 1);
        entry.path = name.c_str();
        if (int rc = git_index_add(index, &entry); rc < 0) return fail(rc);
    }
    return {};
}

Status stage_with_library(git_repository* repo, git_index* index, git_oid& tree_id) {
    char star[] = "*";
    char* specs[] = {star};
    git_strarray pathspec{specs, 1};
    Staging staging{index, IgnoredFolders(repo), {}};
    if (int rc = git_index_add_all(index, &pathspec, 0, stage_path, &staging); rc < 0) return fail(rc);
    if (int rc = git_index_update_all(index, &pathspec, leave_skip_worktree, index); rc < 0) return fail(rc);
    if (auto added = add_nested(repo, index, staging.nested); !added) return util::unexpected(added.error());
    // The staging is kept from here on, whatever a later step answers.
    if (int rc = git_index_write(index); rc < 0) return fail(rc);
    if (int rc = git_index_write_tree(&tree_id, index); rc < 0) return fail(rc);
    // Writing the tree filled the index's cache of tree ids; keeping them in the index file
    // spares the next status a walk of HEAD's whole tree.
    if (int rc = git_index_write(index); rc < 0) return fail(rc);
    return {};
}

// From the staged tree on: the parent, the refusal of an unchanged tree, the identity,
// the commit on HEAD and its short identifier.
Result<std::string> commit_tree(git_repository* repo, const git_oid& tree_id, const std::string& msg,
                                const std::optional<std::string>& author_name,
                                const std::optional<std::string>& author_email) {
    Tree tree;
    if (int rc = git_tree_lookup(out(tree), repo, &tree_id); rc < 0) return fail(rc);

    Commit parent;
    {
        Reference head;
        Object peeled;
        if (git_repository_head(out(head), repo) == 0) {
            if (git_reference_peel(out(peeled), head.get(), GIT_OBJECT_COMMIT) == 0)
                parent.reset(reinterpret_cast<git_commit*>(peeled.release()));
        }
        git_error_clear();
    }
    bool unchanged = parent ? git_oid_equal(git_commit_tree_id(parent.get()), git_tree_id(tree.get()))
                            : git_tree_entrycount(tree.get()) == 0;
    if (unchanged) return util::unexpected(refusal("Nothing to commit."));

    Signature sig;
    if (git_signature_default(out(sig), repo) < 0) {
        if (int rc = commit_signature(out(sig), author_name, author_email); rc < 0) return fail(rc);
    }

    git_oid commit_id;
    const git_commit* parents[] = {parent.get()};
    if (int rc = git_commit_create(&commit_id, repo, "HEAD", sig.get(), sig.get(), nullptr, msg.c_str(), tree.get(),
                                   parent ? 1 : 0, parents);
        rc < 0)
        return fail(rc);

    Object made;
    if (int rc = git_object_lookup(out(made), repo, &commit_id, GIT_OBJECT_ANY); rc < 0) return fail(rc);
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

// True when libgit2's last error says the index holds an extension it cannot read.
bool index_unreadable_here() {
    const git_error* e = git_error_last();
    return e && e->klass == GIT_ERROR_INDEX && e->message &&
           std::string_view(e->message).rfind("unsupported mandatory extension", 0) == 0;
}

// The library's part: the whole commit, or the folders for the program to stage in.
struct LibraryPart {
    std::optional<Result<std::string>> answer;
    std::string git_dir, workdir;
};

LibraryPart library_part(const std::string& path, const std::string& msg, const std::optional<std::string>& name,
                         const std::optional<std::string>& email) {
    ensure_libgit2();
    Repository repo;
    if (int rc = git_repository_open(out(repo), path.c_str()); rc < 0) return {fail(rc)};
    if (git_repository_state(repo.get()) != GIT_REPOSITORY_STATE_NONE)
        return {util::unexpected(
            refusal("A merge, rebase or cherry-pick is in progress. Finish or abort it before committing."))};
    Index index;
    if (int rc = git_repository_index(out(index), repo.get()); rc < 0) {
        const char* workdir = git_repository_workdir(repo.get());
        if (!index_unreadable_here() || !workdir) return {fail(rc)};
        git_error_clear();
        return {std::nullopt, git_repository_path(repo.get()), workdir};
    }
    if (git_index_has_conflicts(index.get()))
        return {util::unexpected(refusal("Resolve the conflicts before committing."))};
    git_oid tree_id;
    if (auto staged = stage_with_library(repo.get(), index.get(), tree_id); !staged)
        return {util::unexpected(staged.error())};
    return {commit_tree(repo.get(), tree_id, msg, name, email)};
}

// After the program wrote the tree `tree_hex`.
Result<std::string> commit_written_tree(const std::string& path, const std::string& tree_hex, const std::string& msg,
                                        const std::optional<std::string>& name,
                                        const std::optional<std::string>& email) {
    Repository repo;
    if (int rc = git_repository_open(out(repo), path.c_str()); rc < 0) return fail(rc);
    git_oid tree_id;
    if (int rc = git_oid_fromstrn(&tree_id, tree_hex.data(), tree_hex.size()); rc < 0 || tree_hex.size() != GIT_OID_HEXSZ)
        return util::unexpected(command::CommandError::git("git write-tree gave no tree: " + tree_hex));
    return commit_tree(repo.get(), tree_id, msg, name, email);
}

// A run of the program as a result: its failure as GitError.
Result<process::RunResult> checked(util::Expected<process::RunResult, std::string> ran, std::string_view what) {
    if (!ran) return util::unexpected(command::CommandError::git(fmt::format("Couldn't run {}: {}", what, ran.error())));
    if (std::string why = run_failure(*ran, what); !why.empty()) return util::unexpected(command::CommandError::git(why));
    return std::move(*ran);
}

// The program's steps for a repository whose index libgit2 cannot read: a refusal of
// conflicts, `git add -A`, and the tree written from the index.
struct ProgramSteps {
    process::Command unmerged, add, write_tree;
};

ProgramSteps program_steps(const LibraryPart& part) {
    auto with = [&](std::vector<std::string> args) {
        std::vector<std::string> all = {"--git-dir=" + part.git_dir, "--work-tree=" + part.workdir};
        all.insert(all.end(), args.begin(), args.end());
        return git_command(part.workdir, std::move(all));
    };
    return {with({"ls-files", "--unmerged", "-z"}), with({"add", "-A"}), with({"write-tree"})};
}

}  // namespace

asio::awaitable<Result<std::string>> commit_changes(std::string path, std::string message,
                                                    std::optional<std::string> author_name,
                                                    std::optional<std::string> author_email) {
    std::string msg(util::trim_white_space(message));
    if (msg.empty()) co_return util::unexpected(refusal("Write a commit message."));
    // libgit2 takes C strings: a NUL would silently cut the message short.
    if (msg.find('\0') != std::string::npos)
        co_return util::unexpected(refusal("A commit message can't contain a NUL character."));

    auto library = [&] { return library_part(path, msg, author_name, author_email); };
    LibraryPart part = co_await runtime::blocking(std::move(library));
    if (part.answer) co_return std::move(*part.answer);

    // The index is one libgit2 cannot read: git stages and writes the tree.
    ProgramSteps steps = program_steps(part);
    process::RunOptions options = local_run_options();
    auto listed = co_await process::run(std::move(steps.unmerged), options);
    auto conflicts = checked(std::move(listed), "git ls-files");
    if (!conflicts) co_return util::unexpected(conflicts.error());
    if (!conflicts->out.empty()) co_return util::unexpected(refusal("Resolve the conflicts before committing."));
    auto staged = co_await process::run(std::move(steps.add), options);
    auto added = checked(std::move(staged), "git add");
    if (!added) co_return util::unexpected(added.error());
    auto written = co_await process::run(std::move(steps.write_tree), options);
    auto tree = checked(std::move(written), "git write-tree");
    if (!tree) co_return util::unexpected(tree.error());
    std::string tree_hex = tree->out;
    while (!tree_hex.empty() && (tree_hex.back() == '\n' || tree_hex.back() == '\r')) tree_hex.pop_back();

    auto finish = [&] { return commit_written_tree(path, tree_hex, msg, author_name, author_email); };
    co_return co_await runtime::blocking(std::move(finish));
}

Result<std::string> commit_all(const std::string& path, std::string_view message,
                               const std::optional<std::string>& author_name,
                               const std::optional<std::string>& author_email) {
    return runtime::run_here(commit_changes(path, std::string(message), author_name, author_email));
}

}  // namespace git
