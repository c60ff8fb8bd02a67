// The summary against the git program's own answers on repositories it builds.
#include <gtest/gtest.h>

#include "workspace/registry.h"
#include "workspace/repos.h"
#include "workspace/summary.h"
#include "workspace/test_support.h"

using namespace workspace;
using testsupport::TempDir;
using testsupport::write_text;
namespace fs = std::filesystem;

namespace {

// Each test gets its own t, and SetUp isolates git before a repository is built, so the user's git
// settings can't change branch names or status results. The tests create a situation with the git
// program and then read it back with repo_summary.
class Summary : public ::testing::Test {
protected:
    void SetUp() override { testsupport::isolate_git(); }

    fs::path make_repo(const std::string& name) {
        fs::path dir = t / name;
        fs::create_directories(dir);
        testsupport::git(dir, "init -q -b main");
        return dir;
    }
    // The file name doubles as the commit message and reaches the shell unquoted, so it must be
    // one plain word.
    void commit(const fs::path& dir, const std::string& file, const std::string& content) {
        write_text(dir / file, content);
        testsupport::git(dir, "add -A");
        testsupport::git(dir, "commit -q -m " + file);
    }
    // The number of entries `git status` reports with untracked folders collapsed.
    uint32_t git_changed(const fs::path& dir) {
        // The git helper strips the final line feed, so three entries arrive with two line feeds
        // and the count needs one more. Empty output is handled apart, as it would otherwise count
        // as one.
        std::string out = testsupport::git(dir, "status --porcelain=v1 --untracked-files=normal --ignore-submodules=all");
        if (out.empty()) return 0;
        return static_cast<uint32_t>(std::count(out.begin(), out.end(), '\n') + 1);
    }

    TempDir t;
};

}  // namespace

TEST_F(Summary, NotARepositoryOrMissing) {
    fs::create_directories(t / "plain");
    EXPECT_EQ(repo_summary(t / "plain"), RepoSummary{});
    EXPECT_EQ(repo_summary(t / "missing"), RepoSummary{});
    // A folder inside a repository is not searched upwards.
    auto dir = make_repo("r");
    fs::create_directories(dir / "sub");
    EXPECT_EQ(repo_summary(dir / "sub"), RepoSummary{});
    EXPECT_EQ(to_json(RepoSummary{}), "{\"branch\":null,\"changed\":0,\"ahead\":0,\"behind\":0}");
}

TEST_F(Summary, UnbornBranch) {
    auto dir = t / "unborn";
    fs::create_directories(dir);
    // HEAD names trunk, but no commit exists yet, so the branch name can't depend on resolving a
    // commit. The untracked a.txt makes the changed count 1.
    testsupport::git(dir, "init -q -b trunk");
    write_text(dir / "a.txt", "a");
    auto s = repo_summary(dir);
    EXPECT_EQ(s.branch, "trunk");
    EXPECT_EQ(s.changed, git_changed(dir));
    EXPECT_EQ(s.ahead, 0u);
    EXPECT_EQ(s.behind, 0u);
}

TEST_F(Summary, DetachedHead) {
    auto dir = make_repo("d");
    commit(dir, "a", "1");
    commit(dir, "b", "2");
    // With no branch checked out, HEAD stands in for the name and there is no upstream to count
    // against.
    testsupport::git(dir, "checkout -q --detach HEAD~1");
    auto s = repo_summary(dir);
    EXPECT_EQ(s.branch, "HEAD");
    EXPECT_EQ(s.ahead, 0u);
    EXPECT_EQ(s.behind, 0u);
}

TEST_F(Summary, ChangedPathsMatchGit) {
    auto dir = make_repo("c");
    write_text(dir / ".gitignore", "*.log\n");
    commit(dir, "tracked.txt", "one");
    commit(dir, "both.txt", "one");
    fs::create_directories(dir / "untracked-folder" / "deep");
    for (int i = 0; i < 5; ++i) write_text(dir / "untracked-folder" / ("f" + std::to_string(i)), "x");
    write_text(dir / "untracked-folder" / "deep" / "g", "x");
    write_text(dir / "ignored.log", "x");
    write_text(dir / "tracked.txt", "changed");
    write_text(dir / "both.txt", "staged");
    // both.txt now differs between the last commit and the index, and the next write makes the
    // working file differ from the index too. It is still one path, so the three are tracked.txt,
    // both.txt and untracked-folder.
    testsupport::git(dir, "add both.txt");
    write_text(dir / "both.txt", "and modified");
    auto s = repo_summary(dir);
    EXPECT_EQ(s.branch, "main");
    EXPECT_EQ(s.changed, 3u);  // the untracked folder counts once, the ignored file not at all
    EXPECT_EQ(s.changed, git_changed(dir));
}

TEST_F(Summary, AheadAndBehindAnUpstream) {
    auto remote = t / "remote.git";
    fs::create_directories(remote);
    testsupport::git(remote, "init -q --bare -b main");
    auto dir = make_repo("work");
    commit(dir, "base", "0");
    testsupport::git(dir, "remote add origin '" + remote.string() + "'");
    // The -u option records origin/main as the upstream of main, which the counts below depend on.
    testsupport::git(dir, "push -q -u origin main");

    // Another clone pushes one commit; this one makes two and fetches.
    testsupport::git(t.path(), "clone -q '" + remote.string() + "' other");
    commit(t / "other", "theirs", "1");
    testsupport::git(t / "other", "push -q origin main");
    commit(dir, "mine1", "1");
    commit(dir, "mine2", "2");
    // The counts compare main with the local copy of origin/main. Without this fetch that copy
    // would still point at the base commit and behind would be 0.
    testsupport::git(dir, "fetch -q origin");

    auto s = repo_summary(dir);
    EXPECT_EQ(s.branch, "main");
    // git separates the two counts with a tab, here 2, tab, 1. Replacing the character at index 1
    // fits only while the ahead count has one digit.
    EXPECT_EQ(std::to_string(s.ahead) + " " + std::to_string(s.behind),
              testsupport::git(dir, "rev-list --left-right --count main...origin/main").replace(1, 1, " "));
    EXPECT_EQ(s.ahead, 2u);
    EXPECT_EQ(s.behind, 1u);

    // A branch without an upstream.
    testsupport::git(dir, "checkout -q -b lonely");
    s = repo_summary(dir);
    EXPECT_EQ(s.branch, "lonely");
    EXPECT_EQ(s.ahead, 0u);
    EXPECT_EQ(s.behind, 0u);
}

TEST_F(Summary, ThroughTheWorkspace) {
    WorkspaceState state(t / "data");
    ASSERT_TRUE(set_profile(state, "local"));
    auto dir = make_repo("linked");
    commit(dir, "a", "1");
    auto view = link_folder(state, dir, std::nullopt).value();
    auto s = workspace_repo_summary(state, view.repo.id).value();
    EXPECT_EQ(s.branch, "main");
    EXPECT_EQ(workspace_repo_summary(state, "nope").error(), command::CommandError::repo_not_found("nope"));
    // This state shares the data folder but never had set_profile called on it, so the missing
    // profile is reported, not the unknown id.
    WorkspaceState none(t / "data");
    EXPECT_EQ(workspace_repo_summary(none, "x").error(), command::CommandError::no_profile());
}
