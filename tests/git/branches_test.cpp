// Branch tables and switches, checked with `git branch`, `git config` and `git status`.
#include "git/branches.h"
#include "git_fixture.h"

using namespace gitfixture;
using namespace std::string_literals;

namespace {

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
        git_cli(up, "checkout -q main");
        git_cli(t.path(), "clone -q up work");
        git_cli(t / "work", "remote add upstream '" + up.string() + "'");
        git_cli(t / "work", "fetch -q upstream");
        return t / "work";
    }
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
    EXPECT_EQ(answer(git::switch_branch(empty.string(), "x", true)), ws("Make a first commit before branching."));

    auto repo = cloned();
    git_cli(repo, "branch Zeta");
    git_cli(repo, "branch alpha");
    EXPECT_EQ(table(repo),
              "Zeta\nalpha\nmain *\n"
              "origin/feat/x r\norigin/feature r\nupstream/feat/x r\nupstream/feature r\n");
    EXPECT_EQ(git::to_json({{"main", false, true}}), "[{\"name\":\"main\",\"is_remote\":false,\"is_head\":true}]");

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
    EXPECT_EQ(answer(git::switch_branch(repo.string(), "feature", false)), ws("That branch doesn't exist."));
}

TEST_F(Branches, CreateChecksTheName) {
    auto repo = cloned();
    for (std::string bad : {"-x"s, "HEAD"s, "a..b"s, ""s, "main\0x"s})
        EXPECT_EQ(answer(git::switch_branch(repo.string(), bad, true)), ws("That isn't a valid branch name.")) << bad;
    // Without create no check is made: such a name is simply not found.
    EXPECT_EQ(answer(git::switch_branch(repo.string(), "a..b", false)), ws("That branch doesn't exist."));
    EXPECT_EQ(answer(git::switch_branch(repo.string(), "main\0x"s, false)), ws("That branch doesn't exist."));
    EXPECT_EQ(answer(git::switch_branch(repo.string(), "main", true)), ws("A branch with that name already exists."));

    git_cli(repo, "checkout -q --detach HEAD");
    EXPECT_EQ(answer(git::switch_branch(repo.string(), "topic", true)), "topic");
    EXPECT_EQ(head(repo), "topic");
    EXPECT_EQ(git_cli(repo, "rev-parse topic"), git_cli(repo, "rev-parse main"));
}

TEST_F(Branches, CollidingEditBlocksTheSwitchAndNothingMoves) {
    auto repo = cloned();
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
