// The Git and repository-creating commands through the real dispatcher: a project
// made from a template, opened, committed, listed, branched and cloned.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "git/setup.h"
#include "support/git_daemon.h"

using nlohmann::json;

namespace {

// Gives each test its own app with an open repository "demo", made from the NodeJs template and
// not yet committed. `path` is the repository's folder as workspace_create reported it.
struct GitApp : ::testing::Test {
    test::AppFixture f;
    std::string path;

    void SetUp() override {
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        // The fixture member is built before SetUp runs, so its home folder already exists here.
        git::set_config_search_path(f.home().root);
        ASSERT_EQ(f.call("workspace_set_profile", {{"key", "local"}}), json({{"ok", nullptr}}));
        auto made = f.call("workspace_create", {{"name", "demo"}, {"template", "NodeJs"}});
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an empty
        // `path`.
        ASSERT_TRUE(made.contains("ok")) << made;
        path = made["ok"]["path"];
        ASSERT_TRUE(f.call("workspace_open", {{"id", made["ok"]["repo"]["id"]}}).contains("ok"));
    }
};

}  // namespace

TEST_F(GitApp, StatusCommitHistoryAndBranches) {
    EXPECT_EQ(f.call("git_status", {{"path", path}}), json({{"ok", {{"package.json", "untracked"}}}}));
    // No file was staged beforehand, so the commit has to take in the untracked package.json
    // itself. The message is trimmed to "first", and with no author name given the part of the
    // address before the @ is used, as the log shows below.
    auto id = f.call("git_commit", {{"path", path}, {"message", " first \n"}, {"authorEmail", "kim@example.com"}});
    ASSERT_TRUE(id["ok"].is_string()) << id;
    EXPECT_GE(id["ok"].get<std::string>().size(), 7u);
    EXPECT_EQ(f.call("git_commit", {{"path", path}, {"message", "again"}}),
              json({{"err", {{"GitError", "Nothing to commit."}}}}));

    auto log = f.call("git_log", {{"path", path}});
    // One entry: the refused second commit added nothing to the history.
    ASSERT_EQ(log["ok"].size(), 1u) << log;
    EXPECT_EQ(log["ok"][0]["summary"], "first");
    EXPECT_EQ(log["ok"][0]["author"], "kim");
    EXPECT_EQ(log["ok"][0]["refs"], json({"main"}));
    // A limit of 0 means no entries, not "no limit".
    EXPECT_EQ(f.call("git_log", {{"path", path}, {"limit", 0}}), json({{"ok", json::array()}}));

    EXPECT_EQ(f.call("git_branches", {{"path", path}}),
              json({{"ok", {{{"name", "main"}, {"is_remote", false}, {"is_head", true}}}}}));
    EXPECT_EQ(f.call("git_switch_branch", {{"path", path}, {"name", "topic"}, {"create", true}}), json({{"ok", "topic"}}));
    // Without `create`, an unknown name is refused rather than made into a new branch.
    EXPECT_EQ(f.call("git_switch_branch", {{"path", path}, {"name", "nope"}, {"create", false}}),
              json({{"err", {{"Workspace", "That branch doesn't exist."}}}}));
}

TEST_F(GitApp, PathsOutsideTheRepositoryAndOverlappingCalls) {
    EXPECT_EQ(f.call("git_status", {{"path", "/etc"}}), json({{"err", {{"OutsideWorkspace", "/etc"}}}}));
    // This path begins with the repository's own path yet leads to its parent, so comparing
    // prefixes alone would let it through.
    EXPECT_EQ(f.call("git_log", {{"path", path + "/.."}})["err"].begin().key(), "OutsideWorkspace");
    // A folder inside the repository passes the guard and fails in Git.
    EXPECT_EQ(f.call("git_status", {{"path", path + "/node_modules"}})["err"].begin().key(), "GitError");

    // The futures are kept in a vector because the destructor of a std::async future waits for its
    // task; dropping each one would run the calls one after another.
    std::vector<std::future<json>> calls;
    for (int i = 0; i < 6; ++i)
        calls.push_back(std::async(std::launch::async, [&] { return f.call("git_status", {{"path", path}}); }));
    for (auto& c : calls) EXPECT_EQ(c.get(), json({{"ok", {{"package.json", "untracked"}}}}));
}

TEST_F(GitApp, CloneByAddressAndFailures) {
    // The served repository needs a commit for the clone to check out.
    ASSERT_TRUE(f.call("git_commit", {{"path", path}, {"message", "first"}}).contains("ok"));
    const std::filesystem::path served = f.home().root / "srv";
    std::filesystem::create_directories(served);
    ASSERT_EQ(std::system(("git clone -q --bare '" + path + "' '" + (served / "demo.git").string() + "'").c_str()), 0);
    testsupport::GitDaemon daemon(served);

    auto cloned = f.call("workspace_clone_url", {{"repoUrl", " " + daemon.url("demo.git") + " "}});
    ASSERT_TRUE(cloned.contains("ok")) << cloned;
    // The spaces around the address are dropped and "demo.git" loses its ending.
    EXPECT_EQ(cloned["ok"]["repo"]["name"], "demo");
    EXPECT_EQ(f.call("workspace_clone_url", {{"repoUrl", "https://example.com/.git"}}),
              json({{"err", {{"InvalidName", "Can't tell a name from https://example.com/.git"}}}}));
    // The page is not trusted with the local disk.
    EXPECT_EQ(f.call("workspace_clone_url", {{"repoUrl", path}}),
              json({{"err",
                     {{"GitError", "GitError: Failed to prepare fetch: only https://, http://, ssh://, git:// and "
                                   "user@host:path addresses can be cloned"}}}}));
    auto missing = f.call("workspace_clone_url", {{"repoUrl", daemon.url("demo-missing.git")}});
    EXPECT_EQ(missing["err"]["GitError"].get<std::string>().rfind("GitError: Failed to fetch and checkout: ", 0), 0u)
        << missing;
    EXPECT_EQ(f.call("workspace_create", {{"name", "x"}, {"template", "Rust"}}),
              json({{"err", {{"GitError", "Invalid runner"}}}}));
    // The two are the repository from SetUp and the clone; the refused and failed calls added no
    // entry.
    EXPECT_EQ(f.call("workspace_list")["ok"].size(), 2u);
}
