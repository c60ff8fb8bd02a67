// The history against `git log --topo-order` and `git for-each-ref`.
#include <map>
#include <set>
#include <sstream>

#include "git/history.h"
#include "git_fixture.h"

using namespace gitfixture;

namespace {

class History : public GitTest {
protected:
    std::vector<git::CommitInfo> log(const fs::path& repo, uint64_t limit = git::kDefaultLogLimit) {
        auto r = git::commit_history(repo.string(), limit);
        EXPECT_TRUE(r) << (r ? "" : r.error().text());
        return r ? *r : std::vector<git::CommitInfo>{};
    }
};

}  // namespace

TEST_F(History, EmptyAndLimits) {
    auto repo = make_repo("r");
    EXPECT_TRUE(log(repo).empty());
    EXPECT_EQ(git::to_json(log(repo)), "[]");
    commit_file(repo, "a", "1");
    commit_file(repo, "b", "2");
    EXPECT_TRUE(log(repo, 0).empty());
    auto one = log(repo, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].id, git_cli(repo, "rev-parse HEAD"));
    EXPECT_TRUE(one[0].is_head);
}

TEST_F(History, MergeGraphMatchesGit) {
    auto repo = make_repo("r");
    setenv("GIT_COMMITTER_DATE", "2024-01-01T10:00:00Z", 1);
    commit_file(repo, "base", "0");
    git_cli(repo, "checkout -q -b feature");
    setenv("GIT_COMMITTER_DATE", "2024-01-01T10:01:00Z", 1);
    commit_file(repo, "f1", "1", "feature work\nwrapped line\n\nbody text");
    git_cli(repo, "checkout -q main");
    setenv("GIT_COMMITTER_DATE", "2024-01-01T10:02:00Z", 1);
    commit_file(repo, "m1", "1");
    setenv("GIT_COMMITTER_DATE", "2024-01-01T10:03:00Z", 1);
    git_cli(repo, "merge -q --no-ff -m merge feature");
    git_cli(repo, "branch Zed HEAD");
    git_cli(repo, "branch alpha HEAD");
    // Reachable only from a tag or a remote-tracking branch: not listed.
    git_cli(repo, "checkout -q --orphan lonely");
    setenv("GIT_COMMITTER_DATE", "2024-01-01T10:04:00Z", 1);
    commit_file(repo, "l", "1");
    git_cli(repo, "tag only-tagged");
    git_cli(repo, "update-ref refs/remotes/origin/x HEAD");
    git_cli(repo, "checkout -q main");
    git_cli(repo, "branch -D lonely");
    unsetenv("GIT_COMMITTER_DATE");

    auto commits = log(repo);
    std::string expected_order = git_cli(repo, "log --date-order --format=%H HEAD --branches");
    std::string got_order;
    for (const auto& c : commits) got_order += (got_order.empty() ? "" : "\n") + c.id;
    EXPECT_EQ(got_order, expected_order);

    for (const auto& c : commits) {
        std::string parents;
        for (const auto& p : c.parents) parents += (parents.empty() ? "" : " ") + p;
        EXPECT_EQ(parents, git_cli(repo, "log -1 --format=%P " + c.id));
        EXPECT_EQ(c.short_id, c.id.substr(0, 7));
        EXPECT_EQ(std::to_string(c.time), git_cli(repo, "log -1 --format=%ct " + c.id));
        EXPECT_EQ(c.author, "Test");
    }
    ASSERT_EQ(commits.size(), 4u);
    EXPECT_EQ(commits[0].summary, "merge");
    EXPECT_EQ(commits[0].refs, (std::vector<std::string>{"Zed", "alpha", "main"}));
    EXPECT_TRUE(commits[0].is_head);
    EXPECT_EQ(commits[0].parents.size(), 2u);
    bool saw_wrapped = false;
    for (const auto& c : commits)
        if (c.summary == "feature work wrapped line") saw_wrapped = true;
    EXPECT_TRUE(saw_wrapped);
    EXPECT_TRUE(commits.back().parents.empty());

    std::string json = git::to_json({commits.back()});
    EXPECT_EQ(json.substr(0, 8), "[{\"id\":\"");
    EXPECT_NE(json.find("\"short_id\""), std::string::npos);
    EXPECT_LT(json.find("\"refs\""), json.find("\"is_head\""));
}

TEST_F(History, DetachedHeadAndCommitterTime) {
    auto repo = make_repo("r");
    commit_file(repo, "a", "1");
    git_cli(repo, "checkout -q --detach");
    setenv("GIT_AUTHOR_DATE", "2001-01-01T00:00:00Z", 1);
    setenv("GIT_COMMITTER_DATE", "2020-01-01T00:00:00Z", 1);
    commit_file(repo, "b", "2");
    unsetenv("GIT_AUTHOR_DATE");
    unsetenv("GIT_COMMITTER_DATE");
    auto commits = log(repo);
    ASSERT_EQ(commits.size(), 2u);
    EXPECT_TRUE(commits[0].is_head);
    EXPECT_TRUE(commits[0].refs.empty());
    EXPECT_EQ(commits[0].time, 1577836800);
    EXPECT_EQ(commits[1].refs, std::vector<std::string>{"main"});
}

TEST_F(History, NotARepository) {
    auto r = git::commit_history((t / "nowhere").string(), 5);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), command::CommandError::Kind::GitError);
}
