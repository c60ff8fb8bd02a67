// list_repos, publish_repo, push_repo, pull_repo and workspace_clone_vorel against
// the service fake and real `git http-backend`, checked with `git`.
#include "hosted/hosted_fixture.h"
#include "service/settings.h"

using namespace hostedtest;

namespace {

// Runs each hosted command through the fixture and compares three views of the outcome: the
// command's JSON answer, the requests the fake journalled, and the repositories as git reads them
// on both sides. Tests usually open a project, publish it to get an origin and a server copy, then
// change one side or one setting of the fake and run the next command. The order matters, because
// the journal and the settings last through a test: a check of what one step sent first clears the
// journal or drops the Git requests seen so far. The service's host name comes from the program's
// own settings, so expected messages follow it.
std::string domain() { return service::service_host(); }

}  // namespace

// The project has no commit of its own when it is published, so the commit found on the server
// must come from publish_repo itself.
TEST_F(Hosted, PublishWithoutCommitsCreatesRecordsAndPushes) {
    auto [path, id] = open_project("Demo App");
    auto answer = publish(path, "demo");
    ASSERT_EQ(answer, json({{"ok", std::string(kDev) + "/kim/demo"}})) << answer;
    EXPECT_EQ(bare_git("kim/demo", "log --format=%s main"), "Initial commit");
    EXPECT_EQ(bare_git("kim/demo", "ls-tree --name-only main"), "package.json");
    EXPECT_EQ(testsupport::git(path, "remote get-url origin"), std::string(kDev) + "/kim/demo.git");
    // The record has to exist before a credential is asked for, and the Git push comes after both.
    // Git traffic is not part of this list.
    EXPECT_EQ(service_calls(), (std::vector<std::string>{"POST /api/v1/repos", "POST /api/v1/git_credentials"}));
    // The creation's body is exactly the name and the privacy flag.
    EXPECT_EQ(control("journal")[0]["body"], R"({"name":"demo","is_private":false})");

    auto listed = call("workspace_list")["ok"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["repo"]["remote"],
              json({{"host", "127.0.0.1:3000"}, {"full_name", "kim/demo"}, {"web_url", std::string(kDev) + "/kim/demo"}}));
    // Git saw only the fresh Git token, never the account token.
    auto requests = git_requests();
    // Without this the loop below would pass on an empty list and prove nothing about the token.
    ASSERT_FALSE(requests.empty());
    for (const auto& r : requests)
        for (const auto& a : r.authorization) EXPECT_EQ(a.find(token), std::string::npos);

    // The listing answers the service's records in its order, written again in full.
    auto repos = call("list_repos", {{"env", "Dev"}, {"accessToken", token}});
    ASSERT_EQ(repos["ok"].size(), 1u) << repos;
    EXPECT_EQ(repos["ok"][0]["full_name"], "kim/demo");
    EXPECT_EQ(repos["ok"][0]["initialized"], true);
    EXPECT_EQ(repos["ok"][0]["description"], nullptr);
    EXPECT_TRUE(all_logs().find("vorel_lib::repos::command_list_repos Listing repositories via " + domain() + ".") !=
                std::string::npos);
    EXPECT_TRUE(all_logs().find("vorel_lib::repos::command_publish_repo Publishing 'demo' to " + domain() + " from " +
                                path) != std::string::npos);
    EXPECT_TRUE(all_logs().find("Published to " + std::string(kDev) + "/kim/demo") != std::string::npos);
}

// Starts with two repositories on the server, one without commits and one with, so that the same
// refusal of the creation leads to two different outcomes.
TEST_F(Hosted, PublishWhenTheNameIsTaken) {
    control("hosted-repo", {{"email", email}, {"name", "empty"}, {"is_private", true}});
    control("hosted-repo", {{"email", email}, {"name", "full"}, {"is_private", false}});
    server_commit("kim/full", "a.txt", "server side");
    auto [path, id] = open_project("work");
    testsupport::git(path, "add -A");
    testsupport::git(path, "commit -q -m 'local first'");

    // An empty repository of exactly that name is published into; nothing is created.
    ASSERT_EQ(publish(path, "empty"), json({{"ok", std::string(kDev) + "/kim/empty"}}));
    EXPECT_EQ(bare_git("kim/empty", "log --format=%s main"), "local first");
    // The creation is tried first and refused. Only then is the list fetched to look for the name,
    // and the credential follows once the repository proves usable.
    EXPECT_EQ(service_calls(), (std::vector<std::string>{"POST /api/v1/repos", "GET /api/v1/repos",
                                                         "POST /api/v1/git_credentials"}));
    // Still the two repositories made at the top: publishing into the empty one added no third.
    EXPECT_EQ(call("list_repos", {{"env", "Dev"}, {"accessToken", token}})["ok"].size(), 2u);

    // One that holds commits refuses, and so does a name taken only in other letter case.
    for (std::string name : {"full", "FULL"}) {
        control("reset-journal");
        // The message repeats the name as the caller typed it, so the second round expects FULL
        // although the server's repository is called full.
        EXPECT_EQ(publish(path, name), git_error("A repository named " + name + " already exists on " + domain()));
    }
    // The server still has its single commit, so neither refused publish pushed the local one.
    EXPECT_EQ(bare_git("kim/full", "log --format=%s main"), "server side");
}

// Each case states the calls it may make, which shows how far publish_repo got before it gave up.
TEST_F(Hosted, PublishFailuresBeforeAnyGitWork) {
    auto [path, id] = open_project("p");
    struct Case {
        std::string what, name, access;
        json expected;
        std::vector<std::string> calls;
    };
    // A negative lifetime gives a token that has already expired when it is handed out.
    const std::string expired = control("token", {{"email", email}, {"lifetimeMs", -1000}})["token"];
    // An empty access field makes the publish helper use the valid token, so only the first case
    // signs in with the expired one.
    std::vector<Case> cases = {
        {"expired sign-in", "p", expired, git_error("create repo failed: your session has expired, sign in again"),
         {"POST /api/v1/repos"}},
        {"name the service refuses", "bad name", "", git_error("create repo failed: Name may only hold letters, digits, \".\", \"-\" and \"_\"."),
         {"POST /api/v1/repos"}},
        {"control character in the name", "a\u0007b", "",
         git_error("create repo failed: Name may only hold letters, digits, \".\", \"-\" and \"_\"."), {"POST /api/v1/repos"}},
    };
    for (const auto& c : cases) {
        control("reset-journal");
        EXPECT_EQ(publish(path, c.name, false, c.access), c.expected) << c.what;
        EXPECT_EQ(service_calls(), c.calls) << c.what;
    }
    EXPECT_TRUE(git_requests().empty());
    // The local repository is untouched as well: a failed creation must not leave an origin
    // behind.
    EXPECT_EQ(testsupport::git(path, "remote"), "");

    // Outside the open repository, and with none open: refused before the service is asked.
    control("reset-journal");
    // The error carries the refused path back, under a key of its own instead of GitError.
    EXPECT_EQ(publish("/etc", "p"), json({{"err", {{"OutsideWorkspace", "/etc"}}}}));
    // Changing the profile leaves no repository open, so the path that was accepted above now
    // counts as outside the workspace.
    ASSERT_EQ(call("workspace_set_profile", {{"key", "production-7"}}), json({{"ok", nullptr}}));
    EXPECT_EQ(publish(path, "p"), json({{"err", {{"OutsideWorkspace", path}}}}));
    // The journal was cleared once before both refusals, so this covers the two of them.
    EXPECT_TRUE(service_calls().empty());
}

TEST_F(Hosted, PublishWithAnotherSchemeOrCloneOrigin) {
    // A web address that is not http(s) is answered but recorded nowhere.
    control("hosted", {{"webUrlScheme", "ssh"}});
    auto [path, id] = open_project("first");
    EXPECT_EQ(publish(path, "first"), json({{"ok", "ssh://127.0.0.1:3000/kim/first"}}));
    // The remote stays null in the listing even though the publish itself answered ok with the
    // address.
    EXPECT_EQ(call("workspace_list")["ok"][0]["repo"]["remote"], nullptr);

    // A clone address on another origin gets the push but no token.
    control("hosted", {{"webUrlScheme", "http"}, {"cloneOrigin", "http://127.0.0.1:3001"}});
    auto [path2, id2] = open_project("second");
    // Drops the Git requests of the first publish, which went to the usual origin and would fail
    // the loop below.
    git_requests();
    EXPECT_EQ(publish(path2, "second"), json({{"ok", std::string(kDev) + "/kim/second"}}));
    // The push arrived although no token went with it, so withholding the token does not stop the
    // publish.
    EXPECT_EQ(bare_git("kim/second", "log --format=%s main"), "Initial commit");
    auto requests = git_requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& r : requests) {
        EXPECT_EQ(r.origin, "other");
        EXPECT_TRUE(r.authorization.empty()) << r.url;
    }
}

// Takes one repository through the three states in order: level with the server, behind it, and
// diverged from it. Each state is built on the one before.
TEST_F(Hosted, PullItsThreeOutcomes) {
    auto [path, id] = open_project("pulled");
    ASSERT_TRUE(publish(path, "pulled").contains("ok"));
    // A folder inside the repository is accepted too.
    EXPECT_EQ(sync("pull_repo", path + "/."), json({{"ok", "Already up to date."}}));

    server_commit("kim/pulled", "server.txt", "from the server");
    EXPECT_EQ(sync("pull_repo", path), json({{"ok", "Pulled latest changes."}}));
    // Two entries and no merge commit: the local branch was simply moved forward to the server's
    // commit.
    EXPECT_EQ(testsupport::git(path, "log --format=%s"), "from the server\nInitial commit");
    EXPECT_EQ(testsupport::read_text(fs::path(path) / "server.txt"), "from the server\n");

    // Both sides moved on: nothing changes locally but the fetch.
    server_commit("kim/pulled", "server.txt", "server again");
    testsupport::write_text(fs::path(path) / "local.txt", "mine\n");
    testsupport::git(path, "add -A");
    testsupport::git(path, "commit -q -m local");
    std::string head = testsupport::git(path, "rev-parse HEAD");
    EXPECT_EQ(sync("pull_repo", path), git_error("Local and remote have diverged \u2014 a manual merge is needed."));
    EXPECT_EQ(testsupport::git(path, "rev-parse HEAD"), head);
    // An empty status means no half-done merge and no changed file was left in the working folder.
    EXPECT_EQ(testsupport::git(path, "status --porcelain"), "");
    EXPECT_EQ(testsupport::read_text(fs::path(path) / "server.txt"), "from the server\n");

    // The same state refuses a push; the server keeps its history.
    std::string server_head = bare_git("kim/pulled", "rev-parse main");
    auto refused = sync("push_repo", path);
    ASSERT_TRUE(refused["err"].contains("GitError")) << refused;
    // The advice to publish belongs to the error for a missing origin. Here origin exists, so a
    // refused push must not carry it.
    EXPECT_EQ(refused["err"]["GitError"].get<std::string>().find("Publish to"), std::string::npos) << refused;
    EXPECT_EQ(bare_git("kim/pulled", "rev-parse main"), server_head);
    EXPECT_TRUE(all_logs().find("vorel_lib::repos::command_sync_repo Pulling " + path + " from " + domain()) !=
                std::string::npos);
}

// Goes from a working push through refusals that come ever later: at the credential request, at
// the Git server, and at the missing origin.
TEST_F(Hosted, PushAndItsRefusals) {
    auto [path, id] = open_project("pushed");
    ASSERT_TRUE(publish(path, "pushed").contains("ok"));
    testsupport::write_text(fs::path(path) / "more.txt", "more\n");
    testsupport::git(path, "add -A");
    testsupport::git(path, "commit -q -m more");
    EXPECT_EQ(sync("push_repo", path), json({{"ok", nullptr}}));
    EXPECT_EQ(bare_git("kim/pushed", "log --format=%s main"), "more\nInitial commit");
    EXPECT_EQ(sync("push_repo", path), json({{"ok", nullptr}}));  // nothing new

    // An expired account token: the credential request fails and no Git work starts.
    const std::string expired = control("token", {{"email", email}, {"lifetimeMs", -1000}})["token"];
    // Forgets the Git requests of the publish and the pushes above, so the emptiness check below
    // speaks only of the two expired calls.
    git_requests();
    const json sign_in = git_error("Sign in again: the git credential request failed: your session has expired, sign in again");
    EXPECT_EQ(sync("push_repo", path, expired), sign_in);
    EXPECT_EQ(sync("pull_repo", path, expired), sign_in);
    EXPECT_TRUE(git_requests().empty());

    // An expired Git token is refused by the Git server.
    control("hosted", {{"gitTokenLifetimeMs", -1000}});
    // The credential request succeeds this time, but the token it returns is already out of date
    // when Git presents it.
    auto refused = sync("push_repo", path);
    ASSERT_TRUE(refused["err"].contains("GitError")) << refused;
    EXPECT_NE(refused["err"]["GitError"].get<std::string>().find("rejected the git token"), std::string::npos) << refused;
    // Puts a usable lifetime back (600000 ms is ten minutes), so the next refusals cannot come
    // from an expired Git token.
    control("hosted", {{"gitTokenLifetimeMs", 600000}});

    // Without `origin` the operation refuses after the credential request.
    testsupport::git(path, "remote remove origin");
    control("reset-journal");
    const json no_origin = git_error("No 'origin' remote. Publish to " + domain() + " first.");
    EXPECT_EQ(sync("push_repo", path), no_origin);
    EXPECT_EQ(sync("pull_repo", path), no_origin);
    // One credential request for the push and one for the pull: the missing origin is noticed only
    // after it.
    EXPECT_EQ(service_calls(), (std::vector<std::string>{"POST /api/v1/git_credentials", "POST /api/v1/git_credentials"}));
}

TEST_F(Hosted, CloneFromTheServiceWithAFreshToken) {
    auto [path, id] = open_project("shared");
    // Published as private, so that the clone below depends on the credential.
    ASSERT_TRUE(publish(path, "shared", true).contains("ok"));
    auto cloned = call("workspace_clone_vorel", {{"env", "Dev"}, {"fullName", "kim/shared"}, {"isPrivate", true},
                                                 {"accessToken", token}});
    ASSERT_TRUE(cloned.contains("ok")) << cloned;
    EXPECT_EQ(cloned["ok"]["repo"]["remote"]["full_name"], "kim/shared");
    EXPECT_TRUE(fs::exists(fs::path(cloned["ok"]["path"].get<std::string>()) / "package.json"));

    // A private clone without a credential fails and leaves no folder or entry.
    const std::string expired = control("token", {{"email", email}, {"lifetimeMs", -1000}})["token"];
    auto refused = call("workspace_clone_vorel", {{"env", "Dev"}, {"fullName", "kim/shared"}, {"isPrivate", true},
                                                  {"accessToken", expired}});
    EXPECT_EQ(refused, git_error("Sign in again: the git credential request failed: your session has expired, sign in again"));
    // The two entries are the published project and the clone that worked; the refused clone added
    // none.
    EXPECT_EQ(call("workspace_list")["ok"].size(), 2u);
}

// Failures of list_repos keep the error_code and message record, unlike the Git commands, which
// wrap a text in GitError.
TEST_F(Hosted, ListFailures) {
    EXPECT_EQ(call("list_repos", {{"env", "Dev"}, {"accessToken", token}}), json({{"ok", json::array()}}));
    EXPECT_EQ(call("list_repos", {{"env", "Dev"}, {"accessToken", "nope"}}),
              json({{"err", {{"error_code", 100}, {"message", "Unauthorized access."}}}}));
    control("fault", {{"route", "GET repos"}, {"kind", "badjson"}});
    EXPECT_EQ(call("list_repos", {{"env", "Dev"}, {"accessToken", token}}),
              json({{"err", {{"error_code", 1}, {"message", "Parse error."}}}}));
    // A missing argument is answered with a bare string instead of a record, and the text names
    // both the argument and the command.
    EXPECT_EQ(call("list_repos", {{"env", "Dev"}}),
              json({{"err", "invalid args `accessToken` for command `list_repos`: command list_repos missing required key accessToken"}}));
}
