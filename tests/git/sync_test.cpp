// Pull, push and publish against a bare repository on disk (no token involved: a
// path is not a service origin), checked with `git log`, `git reflog` and `git status`.
#include "git/service.h"
#include "git/sync.h"
#include "git_fixture.h"

using namespace gitfixture;

namespace {

class Sync : public GitTest {
protected:
    void SetUp() override {
        GitTest::SetUp();
        bare = make_bare("remote.git");
        auto seed = make_repo("seed");
        commit_file(seed, "f.txt", "one\n");
        git_cli(seed, "remote add origin '" + bare.string() + "'");
        git_cli(seed, "push -q origin main");
        git_cli(t.path(), "clone -q '" + bare.string() + "' work");
        work = t / "work";
        other = t / "other";
        git_cli(t.path(), "clone -q '" + bare.string() + "' other");
    }
    // Another clone adds a commit on the remote.
    void remote_commit(const std::string& file, const std::string& content) {
        git_cli(other, "pull -q --ff-only");
        commit_file(other, file, content);
        git_cli(other, "push -q origin main");
    }
    std::string text(const git::Result<std::string>& r) { return r ? *r : r.error().to_json(); }
    std::string text(const git::Status& r) { return r ? "ok" : r.error().to_json(); }

    fs::path bare, work, other;
};

std::string git_error_reply(const std::string& t) { return "{\"GitError\":\"" + t + "\"}"; }

}  // namespace

TEST_F(Sync, PullUpToDateAndFastForward) {
    std::string before = git_cli(work, "rev-parse HEAD");
    EXPECT_EQ(text(git::pull_fast_forward(work.string(), "tok")), "Already up to date.");
    EXPECT_EQ(git_cli(work, "rev-parse HEAD"), before);

    remote_commit("f.txt", "two\n");
    remote_commit("g.txt", "new\n");
    write_text(work / "untracked.txt", "mine");
    EXPECT_EQ(text(git::pull_fast_forward(work.string(), "tok")), "Pulled latest changes.");
    EXPECT_EQ(git_cli(work, "rev-parse HEAD"), git_cli(other, "rev-parse HEAD"));
    EXPECT_EQ(git_cli(work, "reflog -1 --format=%gs refs/heads/main"), "pull: fast-forward");
    EXPECT_EQ(read_text(work / "f.txt"), "two\n");
    EXPECT_EQ(read_text(work / "g.txt"), "new\n");
    EXPECT_EQ(git_cli(work, "status --porcelain"), "?? untracked.txt");
}

TEST_F(Sync, PullRefusesWhatWouldLoseWork) {
    remote_commit("f.txt", "theirs\n");
    write_text(work / "f.txt", "my edit\n");
    std::string before = git_cli(work, "rev-parse HEAD");
    auto r = git::pull_fast_forward(work.string(), "tok");
    ASSERT_FALSE(r);
    EXPECT_EQ(git_cli(work, "rev-parse HEAD"), before);
    EXPECT_EQ(read_text(work / "f.txt"), "my edit\n");

    git_cli(work, "checkout -q f.txt");
    commit_file(work, "mine.txt", "local\n");
    EXPECT_EQ(text(git::pull_fast_forward(work.string(), "tok")),
              git_error_reply("Local and remote have diverged \u2014 a manual merge is needed."));

    git_cli(work, "checkout -q --detach");
    EXPECT_EQ(text(git::pull_fast_forward(work.string(), "tok")),
              git_error_reply("HEAD is detached. Switch to a branch first, then try again."));
    EXPECT_EQ(text(git::push_current_branch(work.string(), "tok")),
              git_error_reply("HEAD is detached. Switch to a branch first, then try again."));
}

TEST_F(Sync, PushAndItsRefusals) {
    commit_file(work, "p.txt", "pushed\n");
    EXPECT_EQ(text(git::push_current_branch(work.string(), "tok")), "ok");
    EXPECT_EQ(git_cli(bare, "rev-parse main"), git_cli(work, "rev-parse HEAD"));

    remote_commit("q.txt", "elsewhere\n");
    commit_file(work, "r.txt", "behind\n");
    auto r = git::push_current_branch(work.string(), "tok");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("; class=Reference (4); code=NotFastForward (-11)"), std::string::npos)
        << r.error().text();

    git_cli(work, "remote remove origin");
    std::string no_origin = git_error_reply("No 'origin' remote. Publish to " + std::string(git::web_domain()) + " first.");
    EXPECT_EQ(text(git::push_current_branch(work.string(), "tok")), no_origin);
    EXPECT_EQ(text(git::pull_fast_forward(work.string(), "tok")), no_origin);
}

TEST_F(Sync, PublishMakesTheInitialCommitAndMovesOrigin) {
    auto fresh = make_repo("fresh");
    write_text(fresh / "a.txt", "a");
    write_text(fresh / ".gitignore", "*.log\n");
    write_text(fresh / "x.log", "ignored");
    auto target = make_bare("published.git");
    EXPECT_EQ(text(git::publish_to_origin(fresh.string(), target.string(), "tok")), "ok");
    EXPECT_EQ(git_cli(fresh, "log --format=%s"), "Initial commit");
    EXPECT_EQ(git_cli(fresh, "log --format='%an <%ae>'"), "Vorel <no-reply@" + std::string(git::web_domain()) + ">");
    EXPECT_EQ(git_cli(fresh, "show --name-only --format= HEAD"), ".gitignore\na.txt");
    EXPECT_EQ(git_cli(target, "rev-parse main"), git_cli(fresh, "rev-parse HEAD"));
    EXPECT_EQ(git_cli(fresh, "config remote.origin.url"), target.string());
    EXPECT_NE(git_status_code(fresh, "config branch.main.remote"), 0);  // no upstream set

    // A second publish to another address moves origin, clears a push URL left from
    // before, and makes no commit.
    git_cli(fresh, "config remote.origin.pushurl /elsewhere");
    auto second = make_bare("second.git");
    EXPECT_EQ(text(git::publish_to_origin(fresh.string(), second.string(), "tok")), "ok");
    EXPECT_EQ(git_cli(fresh, "rev-list --count HEAD"), "1");
    EXPECT_EQ(git_cli(fresh, "config remote.origin.url"), second.string());
    EXPECT_NE(git_status_code(fresh, "config remote.origin.pushurl"), 0);
    EXPECT_EQ(git_cli(second, "rev-parse main"), git_cli(fresh, "rev-parse HEAD"));

    // An origin without a push URL, as any clone has, is moved as well.
    auto third = make_bare("third.git");
    EXPECT_EQ(text(git::publish_to_origin(fresh.string(), third.string(), "tok")), "ok");
    EXPECT_EQ(git_cli(fresh, "config remote.origin.url"), third.string());
    EXPECT_EQ(git_cli(third, "rev-parse main"), git_cli(fresh, "rev-parse HEAD"));
}

TEST_F(Sync, HeldIndexLockFailsThePullBeforeAnyFileIsWritten) {
    remote_commit("f.txt", "two\n");
    remote_commit("g.txt", "new\n");
    write_text(work / ".git/index.lock", "held by another git");
    std::string before = git_cli(work, "rev-parse HEAD") + git_cli(work, "ls-files -s -t") +
                         git_cli(work, "status --porcelain=v2 --untracked-files=all");
    EXPECT_EQ(text(git::pull_fast_forward(work.string(), "tok")),
              git_error_reply("the index is locked; this might be due to a concurrent or crashed process; "
                              "class=Index (10); code=Locked (-14)"));
    EXPECT_EQ(git_cli(work, "rev-parse HEAD") + git_cli(work, "ls-files -s -t") +
                  git_cli(work, "status --porcelain=v2 --untracked-files=all"),
              before);
    EXPECT_EQ(read_text(work / "f.txt"), "one\n");
    EXPECT_FALSE(fs::exists(work / "g.txt"));
    EXPECT_EQ(read_text(work / ".git/index.lock"), "held by another git");

    fs::remove(work / ".git/index.lock");
    EXPECT_EQ(text(git::pull_fast_forward(work.string(), "tok")), "Pulled latest changes.");
    EXPECT_EQ(git_cli(work, "status --porcelain"), "");
    EXPECT_EQ(read_text(work / "g.txt"), "new\n");
}

TEST_F(Sync, PullOfABranchTheRemoteLacksSaysSoAndKeepsFetchHead) {
    ASSERT_EQ(text(git::pull_fast_forward(work.string(), "tok")), "Already up to date.");
    std::string fetch_head = read_text(work / ".git/FETCH_HEAD");
    ASSERT_NE(fetch_head, "");
    git_cli(work, "switch -q -c topic");
    EXPECT_EQ(text(git::pull_fast_forward(work.string(), "tok")),
              git_error_reply("The remote has no branch named 'topic'. Push it first."));
    EXPECT_EQ(read_text(work / ".git/FETCH_HEAD"), fetch_head);
    EXPECT_EQ(git_cli(work, "rev-parse --abbrev-ref HEAD"), "topic");
}
