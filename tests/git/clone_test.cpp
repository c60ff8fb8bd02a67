// libgit2 clones from a path and the deploy-remote check.
#include "git/clone.h"
#include "git_fixture.h"

using namespace gitfixture;

namespace {
class Clone : public GitTest {};
}  // namespace

TEST_F(Clone, TokenCloneWithoutTokenFromAPath) {
    auto up = make_repo("up");
    commit_file(up, "a.txt", "a");
    auto dest = t / "dest";
    testsupport::LogCapture logs;
    // With no token, the source string goes to the clone as given, so a plain local path works;
    // the origin check below shows the same string ends up in the new repository's config.
    ASSERT_TRUE(git::clone_with_token({up.string(), dest, std::nullopt}));
    EXPECT_EQ(read_text(dest / "a.txt"), "a");
    EXPECT_EQ(git_cli(dest, "config remote.origin.url"), up.string());
    EXPECT_TRUE(logs.contains("vorel_lib::repos::command_clone_repo: Clone complete: " + dest.string()));

    auto bad = git::clone_with_token({(t / "nothing-here").string(), t / "dest2", std::nullopt});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), command::CommandError::Kind::GitError);
    EXPECT_EQ(bad.error().text().find("; class="), std::string::npos);  // the message alone
}

TEST_F(Clone, FindDeployRemote) {
    auto repo = make_repo("apps/site");
    // The answer has two layers: the result says whether the repository could be opened, the bool
    // inside it whether the remote is there. A repository without the remote is therefore a plain
    // false, while a folder that is no repository is an error.
    auto r = git::find_deploy_remote(t.path(), "apps/site");
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    git_cli(repo, "remote add brelmont git@example.invalid:x.git");
    EXPECT_TRUE(*git::find_deploy_remote(t.path(), "apps/site"));
    EXPECT_TRUE(*git::find_deploy_remote("/nonexistent-data-dir", repo.string()));  // absolute path as is
    auto none = git::find_deploy_remote(t.path(), "not-a-repo");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_json(), "{\"GitError\":\"Cannot construct git repo.\"}");
}
