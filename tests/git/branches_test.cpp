// Branch tables and switches, checked with `git branch`, `git config` and `git status`.
#include "git/branches.h"
#include "git_fixture.h"

#include <thread>

using namespace gitfixture;
using namespace std::string_literals;

namespace {

// Each test builds real repositories under the scratch folder, calls list_branches or
// switch_branch on them, and then asks the git command line what happened. The helpers flatten a
// result or its error into one string, so a single comparison covers both the success value and
// the exact error JSON.
class Branches : public GitTest {
protected:
    // A clone of a repository with branches main, feature and feat/x on its origin.
    fs::path cloned() {
        auto up = make_repo("up");
        commit_file(up, "f.txt", "base\n");
        git_cli(up, "branch feature");
        git_cli(up, "branch feat/x");
        git_cli(up, "checkout -q feat/x");
        commit_file(up, "f.txt", "x\n");
        // The clone checks out whatever branch is current here. Without this step the work tree
        // would start on feat/x, with no local main. The feature branch stays at the base commit,
        // while feat/x is one commit ahead with another f.txt.
        git_cli(up, "checkout -q main");
        git_cli(t.path(), "clone -q up work");
        // A second remote on the same repository gives each remote branch two prefixes, so the
        // listing has to keep them apart.
        git_cli(t / "work", "remote add upstream '" + up.string() + "'");
        git_cli(t / "work", "fetch -q upstream");
        return t / "work";
    }
    // One line per branch in the order returned, such as "main *" for the current one or
    // "origin/feature r" for a remote one.
    std::string table(const fs::path& repo) {
        auto r = git::list_branches(repo.string());
        if (!r) return r.error().to_json();
        std::string s;
        for (const auto& b : *r) s += b.name + (b.is_remote ? " r" : "") + (b.is_head ? " *" : "") + "\n";
        return s;
    }
    std::string answer(const git::Result<std::string>& r) { return r ? *r : r.error().to_json(); }
    std::string head(const fs::path& repo) { return git_cli(repo, "rev-parse --abbrev-ref HEAD"); }
};

std::string ws(const std::string& text) { return "{\"Workspace\":\"" + text + "\"}"; }

}  // namespace

TEST_F(Branches, ListingOrderAndFilters) {
    auto empty = make_repo("empty");
    EXPECT_EQ(table(empty), "");
    // The new repository has no commit yet, so there is nothing a new branch could point at.
    EXPECT_EQ(answer(git::switch_branch(empty.string(), "x", true)), ws("Make a first commit before branching."));

    auto repo = cloned();
    git_cli(repo, "branch Zeta");
    git_cli(repo, "branch alpha");
    // Local branches come first, then remote ones, each group in byte order: "Zeta" sorts before
    // "alpha". The clone also has origin/main and upstream/main, and neither is listed.
    EXPECT_EQ(table(repo),
              "Zeta\nalpha\nmain *\n"
              "origin/feat/x r\norigin/feature r\nupstream/feat/x r\nupstream/feature r\n");
    EXPECT_EQ(git::to_json({{"main", false, true}}), "[{\"name\":\"main\",\"is_remote\":false,\"is_head\":true}]");

    // A detached HEAD is on no branch, so no row may carry the mark.
    git_cli(repo, "checkout -q --detach");
    EXPECT_EQ(table(repo).find('*'), std::string::npos);
}

TEST_F(Branches, SwitchToRemoteTrackingCreatesTrackingBranch) {
    auto repo = cloned();
    EXPECT_EQ(answer(git::switch_branch(repo.string(), "origin/feat/x", false)), "feat/x");
    EXPECT_EQ(head(repo), "feat/x");
    EXPECT_EQ(git_cli(repo, "config branch.feat/x.remote"), "origin");
    EXPECT_EQ(git_cli(repo, "config branch.feat/x.merge"), "refs/heads/feat/x");
    EXPECT_EQ(read_text(repo / "f.txt"), "x\n");
    EXPECT_EQ(answer(git::switch_branch(repo.string(), "main", false)), "main");
    EXPECT_EQ(answer(git::switch_branch(repo.string(), "origin/feat/x", false)), "feat/x");  // reused
    EXPECT_EQ(answer(git::switch_branch(repo.string(), "feat/x", false)), "feat/x");         // already there
    // The name exists on both remotes but not locally, and a bare name is not looked up there.
    EXPECT_EQ(answer(git::switch_branch(repo.string(), "feature", false)), ws("That branch doesn't exist."));
}

TEST_F(Branches, CreateChecksTheName) {
    auto repo = cloned();
    // The s suffix keeps the NUL, so the last name is six bytes long. Cut at the NUL it would read
    // "main" and be answered as an existing branch instead.
    for (std::string bad : {"-x"s, "HEAD"s, "a..b"s, ""s, "main\0x"s})
        EXPECT_EQ(answer(git::switch_branch(repo.string(), bad, true)), ws("That isn't a valid branch name.")) << bad;
    // Without create no check is made: such a name is simply not found.
    EXPECT_EQ(answer(git::switch_branch(repo.string(), "a..b", false)), ws("That branch doesn't exist."));
    // Cut at the NUL, this would name the current branch and succeed.
    EXPECT_EQ(answer(git::switch_branch(repo.string(), "main\0x"s, false)), ws("That branch doesn't exist."));
    EXPECT_EQ(answer(git::switch_branch(repo.string(), "main", true)), ws("A branch with that name already exists."));

    // A new branch must start from the commit HEAD is on, even when HEAD is detached; here that is
    // main's commit.
    git_cli(repo, "checkout -q --detach HEAD");
    EXPECT_EQ(answer(git::switch_branch(repo.string(), "topic", true)), "topic");
    EXPECT_EQ(head(repo), "topic");
    EXPECT_EQ(git_cli(repo, "rev-parse topic"), git_cli(repo, "rev-parse main"));
}

TEST_F(Branches, CollidingEditBlocksTheSwitchAndNothingMoves) {
    auto repo = cloned();
    // f.txt differs between main and feat/x, so the switch would have to overwrite this edit.
    write_text(repo / "f.txt", "my unsaved edit\n");
    EXPECT_EQ(answer(git::switch_branch(repo.string(), "origin/feat/x", false)),
              ws("Your changes would be overwritten. Commit or discard them, then switch."));
    EXPECT_EQ(head(repo), "main");
    EXPECT_EQ(read_text(repo / "f.txt"), "my unsaved edit\n");
    EXPECT_NE(git_status_code(repo, "rev-parse --verify -q refs/heads/feat/x"), 0);  // deleted again
    // An edit that does not collide travels with the switch.
    git_cli(repo, "checkout -q f.txt");
    write_text(repo / "new.txt", "kept");
    EXPECT_EQ(answer(git::switch_branch(repo.string(), "origin/feature", false)), "feature");
    EXPECT_EQ(read_text(repo / "new.txt"), "kept");
}

namespace {

const std::string kIndexLocked =
    "{\"GitError\":\"the index is locked; this might be due to a concurrent or crashed process\"}";

// What git sees of a repository: HEAD, the branches, the index and the working tree.
std::string git_view(const fs::path& repo) {
    // The listing of all refs would reveal a tracking branch left behind by a failed switch, and
    // the index listing a changed staged entry.
    return git_cli(repo, "rev-parse --abbrev-ref HEAD") + "\n" +
           git_cli(repo, "for-each-ref --format='%(refname) %(objectname)'") + "\n" +
           git_cli(repo, "ls-files -s -t") + "\n" + git_cli(repo, "status --porcelain=v2 --untracked-files=all");
}

}  // namespace

TEST_F(Branches, HeldIndexLockFailsTheSwitchBeforeAnyFileIsWritten) {
    auto repo = cloned();
    // Switching from main to this branch must both rewrite f.txt and add o.txt, so a switch that
    // wrote files before taking the lock would show in either.
    git_cli(repo, "checkout -q --no-track -b other origin/feat/x");
    commit_file(repo, "o.txt", "only on other\n");
    git_cli(repo, "checkout -q main");
    struct Case {
        std::string name;
        bool create;
    };
    // An existing local branch, one to be created from a remote, and a new one at HEAD. The last
    // changes no file, yet must be refused too.
    for (const Case& c : {Case{"other", false}, Case{"origin/feat/x", false}, Case{"topic", true}}) {
        // Git treats the mere existence of this file as the lock; its content does not matter.
        write_text(repo / ".git/index.lock", "held by another git");
        std::string before = git_view(repo);
        EXPECT_EQ(answer(git::switch_branch(repo.string(), c.name, c.create)), kIndexLocked) << c.name;
        EXPECT_EQ(git_view(repo), before) << c.name;
        EXPECT_EQ(read_text(repo / "f.txt"), "base\n") << c.name;
        EXPECT_FALSE(fs::exists(repo / "o.txt")) << c.name;
        // Someone else's lock stays where it is.
        EXPECT_EQ(read_text(repo / ".git/index.lock"), "held by another git") << c.name;
        fs::remove(repo / ".git/index.lock");
        EXPECT_EQ(git_cli(repo, "status --porcelain"), "") << c.name;
    }
    // With the lock gone the same switch succeeds, so the lock alone caused the refusal.
    EXPECT_EQ(answer(git::switch_branch(repo.string(), "other", false)), "other");
    EXPECT_EQ(git_cli(repo, "status --porcelain"), "");
    EXPECT_EQ(read_text(repo / "o.txt"), "only on other\n");
}

// A shell prompt runs `git status` again and again, and each run takes index.lock for
// a moment. Every switch either happens whole or fails as locked and changes nothing.
TEST_F(Branches, SwitchesBesideAGitStatusLoopLeaveNothingHalfDone) {
    auto repo = make_repo("busy");
    for (int i = 0; i < 50; ++i) write_text(repo / ("f" + std::to_string(i) + ".txt"), "main\n");
    commit_file(repo, "main.txt", "main\n");
    git_cli(repo, "checkout -q -b other");
    for (int i = 0; i < 50; ++i) write_text(repo / ("f" + std::to_string(i) + ".txt"), "other\n");
    commit_file(repo, "o.txt", "other\n");
    git_cli(repo, "checkout -q main");

    const fs::path stop = t / "stop";
    auto prompt = [&] {
        // The count ends the loop even if the stop file never appears.
        sh("cd '" + repo.string() + "' && for i in $(seq 3000); do [ -e '" + stop.string() +
           "' ] && break; git status --porcelain >/dev/null 2>&1; done");
    };
    // The checks below are EXPECT, not ASSERT: an early return would destroy these threads
    // unjoined and terminate the program.
    std::thread prompts[] = {std::thread(prompt), std::thread(prompt)};  // two terminals
    int refused = 0;
    std::string current = "main";
    for (int round = 0; round < 40 && !HasFailure(); ++round) {
        std::string to = current == "main" ? "other" : "main";
        auto r = git::switch_branch(repo.string(), to, false);
        // A refused round leaves the branch as it was, so the next round tries the same target
        // again.
        if (r) current = to;
        else ++refused;
        EXPECT_EQ(answer(r), r ? to : kIndexLocked) << round;
        // The branch line alone: HEAD where the answer says, nothing changed or staged.
        EXPECT_EQ(git_cli(repo, "status --porcelain --branch"), "## " + current) << round;
        EXPECT_EQ(read_text(repo / "f0.txt"), current + "\n") << round;
    }
    // Written before the joins, which would otherwise wait for all 3000 runs of each loop.
    write_text(stop, "");
    for (auto& p : prompts) p.join();
    // How many switches meet the lock depends on timing, so the number is recorded and not
    // checked.
    RecordProperty("switches_refused_as_locked", refused);
}
