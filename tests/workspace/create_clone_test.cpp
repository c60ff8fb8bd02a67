// Creating and cloning into the workspace: the entry is recorded on success, and a
// failure after the reservation leaves neither a folder nor an entry.
#include <gtest/gtest.h>

#include "async_test.h"
#include "git/init.h"
#include "workspace/create_clone.h"
#include "workspace/registry.h"
#include "workspace/repos.h"
#include "workspace/test_support.h"

using namespace workspace;
using testsupport::read_text;
using testsupport::TempDir;
using testsupport::write_text;
namespace fs = std::filesystem;

namespace {

class CreateClone : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::isolate_git();
        ASSERT_TRUE(set_profile(state, "local"));
    }
    fs::path repos() const { return t / "profiles/local/repos"; }
    size_t entries() { return list_entries(state).value().size(); }
    std::string text(const EntryResult& r) { return r ? r->repo.name : r.error().to_json(); }
    EntryResult clone_url(const std::string& address) {
        return testsupport::await_sync(
            [&]() -> asio::awaitable<EntryResult> { co_return co_await clone_url_into_workspace(state, address); });
    }

    TempDir t;
    WorkspaceState state{t.path()};
};

std::string git_cli(const fs::path& dir, const std::string& args) { return testsupport::git(dir, args); }

}  // namespace

TEST_F(CreateClone, ProjectFromATemplate) {
    auto made = create_project(state, "  My App ", "NodeJs");
    ASSERT_TRUE(made) << made.error().to_json();
    EXPECT_EQ(made->repo.name, "My App");
    EXPECT_FALSE(made->repo.remote.has_value());
    EXPECT_EQ(read_text(fs::path(made->path) / "package.json"), git::find_template("NodeJs").text);
    EXPECT_EQ(git_cli(made->path, "status --porcelain"), "?? package.json");
    EXPECT_EQ(entries(), 1u);

    EXPECT_EQ(text(create_project(state, "Other", "nodejs")), "{\"GitError\":\"Invalid runner\"}");
    EXPECT_EQ(text(create_project(state, "   ", "NodeJs")).find("InvalidName"), 2u);
    EXPECT_EQ(entries(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(repos()), fs::directory_iterator()), 1);
}

TEST_F(CreateClone, CloneFromAnAddress) {
    auto up = t / "up/thing";
    fs::create_directories(up);
    git_cli(up, "init -q -b main");
    write_text(up / "a.txt", "a");
    git_cli(up, "add -A");
    git_cli(up, "commit -q -m a");

    auto cloned = clone_url("  " + up.string() + "/  ");
    ASSERT_TRUE(cloned) << cloned.error().to_json();
    EXPECT_EQ(cloned->repo.name, "thing");
    EXPECT_FALSE(cloned->repo.remote.has_value());  // not an http(s) address
    EXPECT_EQ(read_text(fs::path(cloned->path) / "a.txt"), "a");

    EXPECT_EQ(text(clone_url(" .git ")), "{\"InvalidName\":\"Can't tell a name from .git\"}");
    auto failed = clone_url((t / "up/missing").string());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text().rfind("GitError: Failed to fetch and checkout: ", 0), 0u) << failed.error().text();
    EXPECT_EQ(entries(), 1u);
    EXPECT_FALSE(fs::exists(repos() / "missing"));
    // The same name reserves the same slug again.
    auto again = clone_url(up.string());
    ASSERT_TRUE(again);
    EXPECT_EQ(fs::path(again->path).filename(), "thing-2");
}

TEST_F(CreateClone, HostedAddress) {
    EXPECT_EQ(hosted_clone_address(command::Environment::Dev, "me/app.git"), "http://127.0.0.1:3000/me/app.git.git");
}
