// Commits checked with `git cat-file`, `git log` and `git status`.
#include "git/commit.h"
#include "git/service.h"
#include "git/status.h"
#include "git_fixture.h"

using namespace gitfixture;
using namespace std::string_literals;

namespace {

class Commit : public GitTest {
protected:
    // Name and e-mail stand for what a caller gives; left out, the identity comes from the
    // repository's config or the built-in fallback.
    git::Result<std::string> commit(const fs::path& repo, const std::string& message,
                                    std::optional<std::string> name = std::nullopt,
                                    std::optional<std::string> email = std::nullopt) {
        return git::commit_all(repo.string(), message, name, email);
    }
    // A commit that went through gives "(committed)", which equals no error reply, so a test that
    // expects a refusal fails with a readable text.
    std::string refusal(const git::Result<std::string>& r) { return r ? "(committed)" : r.error().to_json(); }
    // Author and committer are printed on either side of a bar, so one comparison covers both.
    std::string identity(const fs::path& repo) { return git_cli(repo, "log -1 --format='%an <%ae>|%cn <%ce>'"); }
};

// The text is put in without JSON escaping, so it must hold no quotes, backslashes or control
// characters.
std::string git_error_reply(const std::string& text) { return "{\"GitError\":\"" + text + "\"}"; }

}  // namespace

TEST_F(Commit, Refusals) {
    // The folder is no repository, yet the answer is about the message: the message is checked
    // before the repository is opened.
    EXPECT_EQ(refusal(commit(t / "not-a-repo", " \n\t\n")), git_error_reply("Write a commit message."));
    auto repo = make_repo("r");
    EXPECT_EQ(refusal(commit(repo, "first")), git_error_reply("Nothing to commit."));  // unborn, nothing to add
    write_text(repo / ".gitignore", "*.log\n");
    commit_file(repo, ".gitignore", "*.log\n");
    write_text(repo / "x.log", "ignored, never tracked");
    EXPECT_EQ(refusal(commit(repo, "ignored only")), git_error_reply("Nothing to commit."));
    write_text(repo / "a.txt", "a");
    // The `s` suffix makes a string of three characters; as a plain C string it would end at the
    // NUL and pass as the message "a". The file a.txt is there to commit, so the message is the
    // only ground for refusal.
    EXPECT_EQ(refusal(commit(repo, "a\0b"s)), git_error_reply("A commit message can't contain a NUL character."));
    // The one commit is the fixture's own, so none of the refused calls left a commit behind.
    EXPECT_EQ(git_cli(repo, "rev-list --count HEAD"), "1");

    auto missing = commit(t / "missing", "m");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text().find((t / "missing").string()), std::string::npos);
}

TEST_F(Commit, RepositoryStatesAndConflicts) {
    auto repo = make_repo("r");
    commit_file(repo, "f.txt", "base\n");
    git_cli(repo, "checkout -q -b other");
    commit_file(repo, "f.txt", "other\n");
    git_cli(repo, "checkout -q main");
    commit_file(repo, "f.txt", "main\n");
    // Both branches changed the same line, so the merge has to stop. It leaves a merge state and
    // conflict entries in the index, and the merge state is what gets reported first.
    EXPECT_NE(git_status_code(repo, "merge other"), 0);
    // The index is compared byte by byte after each refusal, which shows that it comes before any
    // staging is written.
    std::string index_before = read_text(repo / ".git/index");
    EXPECT_EQ(refusal(commit(repo, "m")),
              git_error_reply("A merge, rebase or cherry-pick is in progress. Finish or abort it before committing."));
    EXPECT_EQ(read_text(repo / ".git/index"), index_before);

    // Conflicts without a merge state (the merge head removed): the index refusal.
    fs::remove(repo / ".git/MERGE_HEAD");
    fs::remove(repo / ".git/MERGE_MSG");
    fs::remove(repo / ".git/MERGE_MODE");
    EXPECT_EQ(refusal(commit(repo, "m")), git_error_reply("Resolve the conflicts before committing."));
    EXPECT_EQ(read_text(repo / ".git/index"), index_before);

    // With its merge head removed, `merge --abort` has nothing to abort and fails, so the reset
    // after it does the clearing.
    git_cli(repo, "merge --abort || git reset -q --hard");
    git_cli(repo, "reset -q --hard");
    // A bisect is refused with the same text as a merge, though the text does not name it. The new
    // file gives the call something to commit, so "Nothing to commit." cannot be the answer.
    git_cli(repo, "bisect start");
    write_text(repo / "g.txt", "g");
    EXPECT_EQ(refusal(commit(repo, "m")),
              git_error_reply("A merge, rebase or cherry-pick is in progress. Finish or abort it before committing."));
}

TEST_F(Commit, StoresEveryChangeWithTheTrimmedMessage) {
    auto repo = make_repo("r");
    write_text(repo / "a.txt", "a");
    write_text(repo / "b.txt", "b");
    // Blanks are cut at both ends of the message, but the empty line between subject and body has
    // to stay.
    auto first = commit(repo, "  first line\n\nbody\n\n", "Ann", "ann@example.com");
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(git_cli(repo, "rev-list --count HEAD"), "1");
    EXPECT_EQ(git_cli(repo, "log -1 --format=%P"), "");  // no parents
    EXPECT_EQ(git_cli(repo, "rev-parse --short HEAD"), *first);
    std::string raw = git_cli(repo, "cat-file commit HEAD");
    EXPECT_NE(raw.find("\n\nfirst line\n\nbody"), std::string::npos);
    EXPECT_EQ(raw.substr(raw.size() - 4), "body");  // nothing added at the end

    // A deletion, a change and a new file in one commit, none of them staged beforehand: the call
    // must pick up all three by itself.
    fs::remove(repo / "b.txt");
    write_text(repo / "a.txt", "a2");
    write_text(repo / "c.txt", "c");
    auto second = commit(repo, "second");
    ASSERT_TRUE(second);
    EXPECT_EQ(git_cli(repo, "status --porcelain"), "");
    EXPECT_EQ(git_cli(repo, "show --name-status --format= HEAD"), "M\ta.txt\nD\tb.txt\nA\tc.txt");
    EXPECT_EQ(git_cli(repo, "rev-parse HEAD~1"), git_cli(repo, "rev-parse " + *first));
}

TEST_F(Commit, IdentityChain) {
    auto repo = make_repo("r");
    std::string fallback = "Vorel <no-reply@" + std::string(git::web_domain()) + ">";
    struct Case {
        // An e-mail alone gives the name from the part before the at sign, or the whole text if
        // there is none: "plain" becomes "plain <plain>". A name alone is not enough and is
        // dropped for the complete fallback, and blank values count as not given.
        std::optional<std::string> name, email;
        std::string expected;
    } cases[] = {
        {std::nullopt, "  kim@example.com ", "kim <kim@example.com>"},
        {std::nullopt, "plain", "plain <plain>"},
        {"Kim", std::nullopt, fallback},
        {"Kim", "kim@example.com", "Kim <kim@example.com>"},
        {std::nullopt, std::nullopt, fallback},
        {"  ", "", fallback},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A different number each time, as a commit without a change would be refused before the
        // identity mattered.
        write_text(repo / "f.txt", std::to_string(n++));
        auto r = commit(repo, "c", c.name, c.email);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(identity(repo), c.expected + "|" + c.expected);
    }
    // An e-mail starting with the at sign leaves an empty name: libgit2's refusal,
    // after the index was written.
    write_text(repo / "f.txt", "at");
    auto at = commit(repo, "c", std::nullopt, "@example.com");
    ASSERT_FALSE(at);
    EXPECT_EQ(at.error().text(), "failed to parse signature - Signature cannot have an empty name or email");
    // The change is staged although no commit was made, so a caller who tries again finds it
    // already in the index.
    EXPECT_EQ(git_cli(repo, "diff --cached --name-only"), "f.txt");

    // The repository's configured identity wins over what the caller gives.
    git_cli(repo, "config user.name Configured");
    git_cli(repo, "config user.email conf@example.com");
    write_text(repo / "f.txt", "configured");
    ASSERT_TRUE(commit(repo, "c", "Kim", "kim@example.com"));
    EXPECT_EQ(identity(repo), "Configured <conf@example.com>|Configured <conf@example.com>");
}

TEST_F(Commit, DetachedHeadAndShortIdLength) {
    auto repo = make_repo("r");
    commit_file(repo, "a", "1");
    commit_file(repo, "b", "2");
    // HEAD now stands on the commit of a while main stays on the commit of b, so a branch moved by
    // mistake would show up in the subject of main.
    git_cli(repo, "checkout -q --detach HEAD~1");
    write_text(repo / "c", "3");
    auto r = commit(repo, "detached");
    ASSERT_TRUE(r);
    EXPECT_EQ(git_cli(repo, "rev-parse --short HEAD"), *r);
    EXPECT_EQ(git_cli(repo, "log -1 --format=%s main"), "b");  // no branch moved
    git_cli(repo, "config core.abbrev 12");
    write_text(repo / "d", "4");
    auto longer = commit(repo, "abbrev");
    ASSERT_TRUE(longer);
    // The setting is a minimum, as git lengthens a short id that would be ambiguous, hence "at
    // least 12" and not an exact length.
    EXPECT_GE(longer->size(), 12u);
}

namespace {
// A failure comes back as its error JSON, so it shows up in the comparison instead of passing for
// a clean status.
std::string status_json(const fs::path& repo) {
    auto s = git::collect_status(repo.string());
    return s ? git::to_json(*s) : s.error().to_json();
}
}  // namespace

// Files a sparse checkout leaves off the disk stay in the index and in the commit: the
// status does not show them as deleted, and the commit records no deletion for them.
TEST_F(Commit, SparseCheckoutKeepsTheFilesOutsideItsSet) {
    auto repo = make_repo("r");
    write_text(repo / "top.txt", "top");
    commit_file(repo, "a/in.txt", "in");
    commit_file(repo, "b/out1.txt", "1");
    commit_file(repo, "b/deep/out2.txt", "2");
    git_cli(repo, "sparse-checkout set a");
    // Without this the test would prove nothing: the files must really be gone from the disk while
    // the index still lists them.
    ASSERT_FALSE(fs::exists(repo / "b/out1.txt"));
    EXPECT_EQ(status_json(repo), "{}");

    write_text(repo / "a/in.txt", "changed");
    write_text(repo / "a/new.txt", "new");
    EXPECT_EQ(status_json(repo), R"({"a/in.txt":"modified","a/new.txt":"untracked"})");
    auto r = commit(repo, "inside the set");
    ASSERT_TRUE(r) << r.error().text();
    // Had the missing files been staged as deletions, there would be D lines for b/ here.
    EXPECT_EQ(git_cli(repo, "show --name-status --format= HEAD"), "M\ta/in.txt\nA\ta/new.txt");
    EXPECT_EQ(git_cli(repo, "ls-files"), "a/in.txt\na/new.txt\nb/deep/out2.txt\nb/out1.txt\ntop.txt");
    EXPECT_EQ(git_cli(repo, "ls-tree -r --name-only HEAD"), git_cli(repo, "ls-files"));
    EXPECT_EQ(status_json(repo), "{}");
    EXPECT_EQ(git_cli(repo, "status --porcelain"), "");
    // Nothing but what the sparse checkout left out: nothing to commit, as the status says.
    EXPECT_EQ(refusal(commit(repo, "again")), git_error_reply("Nothing to commit."));
    // Bringing the files back from the index and the commits shows that their contents were kept,
    // not just their names.
    git_cli(repo, "sparse-checkout disable");
    EXPECT_EQ(read_text(repo / "b/deep/out2.txt"), "2");
}

TEST_F(Commit, SkipWorktreeEntriesStayAsTheyAre) {
    auto repo = make_repo("r");
    write_text(repo / "kept.txt", "kept");
    write_text(repo / "local.txt", "committed");
    commit_file(repo, "other.txt", "o");
    // The flag is set by hand here, without a sparse checkout, on one file that is then removed
    // and one that is edited. Neither change may show in the status or reach the commit.
    git_cli(repo, "update-index --skip-worktree kept.txt local.txt");
    fs::remove(repo / "kept.txt");
    write_text(repo / "local.txt", "a local edit git does not look at");
    write_text(repo / "other.txt", "o2");
    EXPECT_EQ(status_json(repo), R"({"other.txt":"modified"})");
    auto r = commit(repo, "other");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(git_cli(repo, "show --name-status --format= HEAD"), "M\tother.txt");
    EXPECT_EQ(git_cli(repo, "show HEAD:kept.txt"), "kept");
    EXPECT_EQ(git_cli(repo, "show HEAD:local.txt"), "committed");
    // S marks an entry with the skip-worktree flag, H an ordinary one: the flag must survive the
    // index being written again by the commit.
    EXPECT_EQ(git_cli(repo, "ls-files -t"), "S kept.txt\nS local.txt\nH other.txt");
    EXPECT_EQ(status_json(repo), "{}");
    EXPECT_EQ(refusal(commit(repo, "again")), git_error_reply("Nothing to commit."));
}

// The staging is written before the tree: when the tree cannot be stored, the index on disk
// already holds the change (an object folder taken by a file makes the tree write fail).
TEST_F(Commit, IndexIsWrittenBeforeTheTree) {
    auto repo = make_repo("r");
    commit_file(repo, "a.txt", "a");
    std::string tree;
    // Git stores a loose object in a folder named by the first two digits of its id. The loop
    // looks for a content whose tree needs a folder that does not exist yet and that the blob does
    // not need, so blocking it stops the tree and nothing before it. It ends after 200 tries at
    // most.
    for (int n = 0; tree.empty() && n < 200; ++n) {
        // If the copy were still there, `cp -a` would put the new one inside it instead of
        // replacing it.
        fs::remove_all(t / "copy");
        write_text(repo / "b.txt", "content " + std::to_string(n));
        ASSERT_EQ(sh("cp -a '" + repo.string() + "' '" + (t / "copy").string() + "'"), 0);
        // Staging and writing the tree happen in the copy, so the real repository gets neither the
        // objects nor the staged file ahead of the call under test.
        git_cli(t / "copy", "add -A");
        std::string candidate = git_cli(t / "copy", "write-tree");
        std::string blob = git_cli(repo, "hash-object b.txt");
        if (blob.substr(0, 2) != candidate.substr(0, 2) && !fs::exists(repo / ".git/objects" / candidate.substr(0, 2)))
            tree = candidate;
    }
    ASSERT_FALSE(tree.empty());
    // The loop stops as soon as a tree is found, so b.txt still holds the content that leads to
    // this very id.
    write_text(repo / ".git/objects" / tree.substr(0, 2), "in the way");
    auto r = commit(repo, "b");
    ASSERT_FALSE(r);
    EXPECT_EQ(git_cli(repo, "diff --cached --name-only"), "b.txt");
    EXPECT_EQ(git_cli(repo, "rev-list --count HEAD"), "1");
}

// A filter driver that cannot do its work fails the commit with a text naming it, and
// nothing is staged or committed: a missing program, one that fails, one that hangs
// (ended after the stall limit) and one that writes without end (ended past the output
// limit; both limits are shortened here).
TEST_F(Commit, FailingFilterDriverCommitsNothing) {
    ScopedEnv stall("VOREL_GIT_STALL_S", "1");
    // 8 << 20 is 8388608, the number the last case looks for in the error text.
    ScopedEnv limit("VOREL_GIT_FILTER_MAX_BYTES", std::to_string(8 << 20));
    struct Case {
        const char* name;
        // The command is put between single quotes for the shell that sets the config, so it must
        // not contain any itself.
        const char* command;
        const char* why;  // in the failure's text
    } cases[] = {
        {"missing program", "no-such-filter-program %f", "no-such-filter-program: not found"},
        {"fails", "echo cannot clean this >&2; exit 3", "failed: cannot clean this"},
        {"hangs", "sleep 600", "wrote nothing for 1 second"},
        {"prints 1 GiB", "head -c 1073741824 /dev/zero", "answered more than 8388608 bytes"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto repo = make_repo("filter" + std::to_string(n++));
        commit_file(repo, ".gitattributes", "*.dat filter=bad\n");
        git_cli(repo, std::string("config filter.bad.clean '") + c.command + "'");
        write_text(repo / "x.dat", "data\n");
        // This file needs no filter. The unchanged index below shows that it is not staged on its
        // own when another file fails.
        write_text(repo / "plain.txt", "plain\n");
        std::string index = read_text(repo / ".git/index");

        auto r = commit(repo, "filtered");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), command::CommandError::Kind::GitError);
        const std::string text = r.error().text();
        // Only the first ten characters of the command are compared, such as "no-such-fi"; a
        // shorter one like "sleep 600" is taken whole.
        EXPECT_NE(text.find("clean filter 'bad' (" + std::string(c.command).substr(0, 10)), std::string::npos)
            << text;
        EXPECT_NE(text.find("'x.dat'"), std::string::npos) << text;
        EXPECT_NE(text.find(c.why), std::string::npos) << text;
        EXPECT_EQ(read_text(repo / ".git/index"), index);
        EXPECT_EQ(git_cli(repo, "rev-list --count HEAD"), "1");
    }
}
