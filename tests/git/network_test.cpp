// Git over the network against real servers on loopback (started by
// tests/servers/with-servers.sh in a private network namespace): `git http-backend`
// behind the Dev origin with the x-access-token check, a second origin, a redirect,
// a TLS listener with a test certificate, and sshd with the user "git".
#include <cstdlib>
#include <iostream>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "async_test.h"
#include "git/clone.h"
#include "git/network.h"
#include "git/service.h"
#include "git/sync.h"
#include "git/transport.h"
#include "git/url_clone.h"
#include "git_fixture.h"
#include "workspace/create_clone.h"
#include "workspace/repos.h"

using namespace gitfixture;

namespace {

fs::path server_state() {
    const char* s = std::getenv("VOREL_TEST_SERVER_STATE");
    return s ? fs::path(s) : fs::path();
}

class Network : public GitTest {
protected:
    void SetUp() override {
        GitTest::SetUp();
        state = server_state();
        if (state.empty()) GTEST_SKIP() << "run through tests/servers/with-servers.sh";
        token = read_text(state / "token");
        while (!token.empty() && token.back() == '\n') token.pop_back();
        unsetenv("VOREL_GIT_SERVICE_ORIGINS");
    }

    // A bare repository served at <origin>/<name>.git, holding one commit on main.
    fs::path served(const std::string& name) {
        fs::path bare = state / "git" / (name + ".git");
        fs::create_directories(bare);
        git_cli(bare, "init -q --bare -b main");
        git_cli(bare, "config http.receivepack true");
        auto seed = make_repo("seed-" + std::to_string(++seeds));
        commit_file(seed, "README", "hello " + name + "\n");
        git_cli(seed, "push -q '" + bare.string() + "' main");
        return bare;
    }
    std::string dev(const std::string& name) { return "http://127.0.0.1:3000/" + name + ".git"; }
    std::string other(const std::string& name) { return "http://127.0.0.1:3001/" + name + ".git"; }

    struct Entry {
        std::string origin, url;
        std::vector<std::string> authorization;
    };
    // Journal entries since the last call.
    std::vector<Entry> journal() {
        std::ifstream in(state / "journal.jsonl");
        std::vector<Entry> out;
        std::string line;
        size_t n = 0;
        while (std::getline(in, line)) {
            if (n++ < journal_seen) continue;
            auto j = nlohmann::json::parse(line);
            out.push_back({j["origin"], j["url"], j["authorization"].get<std::vector<std::string>>()});
        }
        journal_seen = n;
        return out;
    }
    std::string text(const git::Status& s) { return s ? "ok" : s.error().text(); }
    std::string text(const git::Result<std::string>& s) { return s ? *s : s.error().text(); }

    fs::path state;
    std::string token;
    size_t journal_seen = 0;
    int seeds = 0;
};

}  // namespace

TEST_F(Network, TokenCloneRightWrongAndAbsent) {
    served("private/app");
    served("public/lib");
    journal();

    ASSERT_EQ(text(git::clone_with_token({dev("private/app"), t / "a", token})), "ok");
    EXPECT_EQ(read_text(t / "a/README"), "hello private/app\n");
    auto entries = journal();
    ASSERT_FALSE(entries.empty());
    // The token answers the server's challenge, once per request and in that form.
    size_t with_token = 0;
    for (const auto& e : entries) {
        ASSERT_LE(e.authorization.size(), 1u) << e.url;
        if (e.authorization.empty()) continue;
        ++with_token;
        EXPECT_EQ("Authorization: " + e.authorization[0], git::token_auth_header(token));
    }
    EXPECT_GT(with_token, 0u);

    EXPECT_EQ(text(git::clone_with_token({dev("private/app"), t / "b", "wrong"})),
              std::string(git::web_domain()) + " rejected the git token. Sign in again and retry.");
    journal();

    auto absent = git::clone_with_token({dev("private/app"), t / "c", std::nullopt});
    ASSERT_FALSE(absent);
    for (const auto& e : journal()) EXPECT_TRUE(e.authorization.empty());

    ASSERT_EQ(text(git::clone_with_token({dev("public/lib"), t / "d", std::nullopt})), "ok");
    for (const auto& e : journal()) EXPECT_TRUE(e.authorization.empty());
}

TEST_F(Network, PullPushAndPublishCarryTheTokenToTheServiceOnly) {
    auto bare = served("me/site");
    ASSERT_EQ(text(git::clone_with_token({dev("me/site"), t / "w", token})), "ok");
    auto work = t / "w";

    commit_file(work, "a.txt", "a\n");
    EXPECT_EQ(text(git::push_current_branch(work.string(), token)), "ok");
    EXPECT_EQ(git_cli(bare, "rev-parse main"), git_cli(work, "rev-parse HEAD"));

    // Another clone pushes; the pull fast-forwards with the token.
    ASSERT_EQ(text(git::clone_with_token({dev("me/site"), t / "w2", token})), "ok");
    commit_file(t / "w2", "b.txt", "b\n");
    ASSERT_EQ(text(git::push_current_branch((t / "w2").string(), token)), "ok");
    EXPECT_EQ(text(git::pull_fast_forward(work.string(), token)), "Pulled latest changes.");
    EXPECT_EQ(read_text(work / "b.txt"), "b\n");
    // A branch made here and never pushed is named plainly.
    git_cli(work, "switch -q -c topic");
    EXPECT_EQ(text(git::pull_fast_forward(work.string(), token)),
              "The remote has no branch named 'topic'. Push it first.");
    git_cli(work, "switch -q main");
    EXPECT_EQ(text(git::push_current_branch(work.string(), "wrong")),
              std::string(git::web_domain()) + " rejected the git token");
    journal();

    // Another origin never sees the token, neither through origin's URL nor a push URL.
    served("elsewhere");
    git_cli(work, "remote set-url origin " + other("elsewhere"));
    EXPECT_EQ(text(git::pull_fast_forward(work.string(), token)), "Local and remote have diverged \u2014 a manual merge is needed.");
    git_cli(work, "remote set-url origin " + dev("me/site"));
    git_cli(work, "remote set-url --push origin " + other("elsewhere"));
    commit_file(work, "c.txt", "c\n");
    (void)git::push_current_branch(work.string(), token);
    auto entries = journal();
    ASSERT_FALSE(entries.empty());
    for (const auto& e : entries) {
        if (e.origin == "other") {
            EXPECT_TRUE(e.authorization.empty()) << e.url;
        }
    }

    // No token follows a redirect to another origin.
    git_cli(work, "config --unset remote.origin.pushurl");
    git_cli(work, "remote set-url origin http://127.0.0.1:3000/redirect/3001/elsewhere.git");
    auto redirected = git::pull_fast_forward(work.string(), token);
    EXPECT_FALSE(redirected);
    for (const auto& e : journal()) {
        if (e.origin == "other") {
            EXPECT_TRUE(e.authorization.empty()) << e.url;
        }
    }

    // Publish: a new repository gets its initial commit and goes to the service.
    auto fresh = make_repo("fresh");
    write_text(fresh / "index.js", "1\n");
    fs::create_directories(state / "git/me/fresh.git");
    git_cli(state / "git/me/fresh.git", "init -q --bare -b main");
    EXPECT_EQ(text(git::publish_to_origin(fresh.string(), dev("me/fresh"), token)), "ok");
    EXPECT_EQ(git_cli(fresh, "log --format=%s"), "Initial commit");
    EXPECT_EQ(git_cli(state / "git/me/fresh.git", "rev-parse main"), git_cli(fresh, "rev-parse HEAD"));
}

TEST_F(Network, DeclinedPushFailsWithTheServersReason) {
    const std::string declined = "The server declined the push of refs/heads/main: pre-receive hook declined";
    struct Case {
        std::string hook;  // the pre-receive hook's body
        std::string expected;  // the whole failure text; empty: checked below
    } cases[] = {
        {"echo 'policy: no pushes today' >&2", declined + "\nremote: policy: no pushes today"},
        {"printf 'a\\033[31m red\\a\\tword\\r\\nline two\\n' >&2", declined + "\nremote: a[31m red word\nremote: line two"},
        // Megabytes of reasons: the text stays short.
        {"yes 'policy: this push is refused for a long list of reasons' | head -c 3000000 >&2", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto name = "guarded" + std::to_string(++n);
        auto bare = served(name);
        write_text(bare / "hooks/pre-receive", "#!/bin/sh\n" + c.hook + "\nexit 1\n");
        fs::permissions(bare / "hooks/pre-receive", fs::perms::owner_all);
        auto work = t / ("w" + std::to_string(n));
        ASSERT_EQ(text(git::clone_with_token({dev(name), work, token})), "ok");
        commit_file(work, "x", "x");
        auto r = git::push_current_branch(work.string(), token);
        ASSERT_FALSE(r) << c.hook;
        if (!c.expected.empty()) {
            EXPECT_EQ(r.error().text(), c.expected);
            continue;
        }
        const std::string& text = r.error().text();
        EXPECT_EQ(text.rfind(declined + "\nremote: policy: this push is refused", 0), 0u) << text.substr(0, 200);
        EXPECT_LT(text.size(), 4096u);
        EXPECT_EQ(text.substr(text.size() - 11), "remote: \u2026");
    }
}

TEST_F(Network, TlsWithTheTestCertificate) {
    served("public/tls");
    auto trusted = git::clone_with_token({"https://127.0.0.1:3443/public/tls.git", t / "a", std::nullopt});
    EXPECT_EQ(text(trusted), "ok");
    // The certificate names 127.0.0.1 only.
    auto mismatch = git::clone_with_token({"https://localhost:3443/public/tls.git", t / "b", std::nullopt});
    EXPECT_FALSE(mismatch);
}

TEST_F(Network, UrlClonesThroughTheGitProgram) {
    served("public/plain");
    auto clone = [&](const std::string& address, const fs::path& folder) {
        fs::create_directories(folder);
        return testsupport::await_sync([&]() -> asio::awaitable<util::Expected<void, std::string>> {
            co_return co_await git::clone_url(address, folder);
        });
    };
    auto ok = clone(dev("public/plain"), t / "a");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(read_text(t / "a/README"), "hello public/plain\n");

    auto refused = clone(dev("private-thing"), t / "b");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("Failed to fetch and checkout: ", 0), 0u) << refused.error();
    EXPECT_FALSE(fs::exists(t / "b"));

    auto with_password = clone("http://x-access-token:wrong-secret@127.0.0.1:3000/private-thing.git", t / "c");
    ASSERT_FALSE(with_password);
    EXPECT_EQ(with_password.error().find("wrong-secret"), std::string::npos) << with_password.error();
}

TEST(NetworkPool, SilentJobsAreAnsweredAtTheBound) {
    std::mutex mu;
    std::condition_variable cv;
    std::string outcome;
    git::run_network_bounded(
        [&](const std::function<bool()>& claim) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            if (claim()) {
                std::lock_guard lock(mu);
                outcome = "finished";
                cv.notify_all();
            }
        },
        std::chrono::milliseconds(50),
        [&] {
            std::lock_guard lock(mu);
            outcome = "timed out";
            cv.notify_all();
        });
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return !outcome.empty(); });
    EXPECT_EQ(outcome, "timed out");
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(outcome, "timed out");  // the late finish did not answer again
}

namespace {

class Ssh : public Network {
protected:
    void SetUp() override {
        Network::SetUp();
        if (IsSkipped()) return;
        const char* s = std::getenv("VOREL_TEST_SSH_STATE");
        if (!s) GTEST_SKIP() << "sshd is not installed";
        ssh = s;
        data = t / "data";
        fs::create_directories(data / ".ssh");
        ASSERT_EQ(sh("ssh-keygen -q -t ed25519 -N '' -C test -f '" + (data / ".ssh/id_ed25519").string() + "'"), 0);
        std::ofstream(ssh / "authorized_keys", std::ios::app) << read_text(data / ".ssh/id_ed25519.pub");
        repo = ssh / "repos" / ("app" + std::to_string(++count) + ".git");
        fs::create_directories(repo);
        git_cli(repo, "init -q --bare -b main");
        auto seed = make_repo("seed");
        commit_file(seed, "app.txt", "app\n");
        git_cli(seed, "push -q '" + repo.string() + "' main");
        ASSERT_EQ(sh("chown -R git '" + repo.string() + "'"), 0);
    }
    std::string address() { return "git@127.0.0.2:" + repo.string(); }
    git::HostKeyTrust known() {
        git::HostKeyTrust trust;
        trust.known_hosts = ssh / "known_hosts";
        return trust;
    }
    std::string text(const git::Status& s) { return s ? "ok" : s.error().text(); }

    fs::path ssh, data, repo;
    static inline int count = 0;
};

}  // namespace

TEST_F(Ssh, CloneIntoTheDeployRemote) {
    auto dest = t / "site";
    ASSERT_EQ(text(git::clone_with_ssh_key({git::app_ssh_key(data), address(), dest, known()})), "ok");
    EXPECT_EQ(read_text(dest / "app.txt"), "app\n");
    EXPECT_EQ(git_cli(dest, "remote"), "brelmont");
    EXPECT_EQ(git_cli(dest, "config branch.main.remote"), "brelmont");
    EXPECT_EQ(git_cli(dest, "config branch.main.merge"), "refs/heads/main");
    EXPECT_TRUE(*git::find_deploy_remote(data, dest.string()));
}

TEST_F(Ssh, HostKeysAndRefusedKeys) {
    // Unknown host key: refused.
    auto unknown = git::clone_with_ssh_key({git::app_ssh_key(data), address(), t / "a", git::HostKeyTrust{}});
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().text().find("the host key of 127.0.0.2 is not trusted"), std::string::npos)
        << unknown.error().text();

    // The pinned fingerprint of the maker's host: accepted.
    ASSERT_EQ(sh("ssh-keygen -l -E sha256 -f '" + (ssh / "host_ed25519.pub").string() + "' | cut -d' ' -f2 > '" +
                 (t / "fp").string() + "'"),
              0);
    git::HostKeyTrust pinned;
    pinned.pinned_host = "127.0.0.2";
    pinned.pinned_fingerprint = read_text(t / "fp");
    pinned.pinned_fingerprint.pop_back();
    EXPECT_EQ(text(git::clone_with_ssh_key({git::app_ssh_key(data), address(), t / "b", pinned})), "ok");

    // A key the server refuses: offered once, then the clone fails.
    fs::create_directories(t / "other/.ssh");
    ASSERT_EQ(sh("ssh-keygen -q -t ed25519 -N '' -f '" + (t / "other/.ssh/id_ed25519").string() + "'"), 0);
    auto refused = git::clone_with_ssh_key({git::app_ssh_key(t / "other"), address(), t / "c", known()});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("the server refused the SSH key"), std::string::npos)
        << refused.error().text();

    // Missing key files: the transport fails reading them; no credential log record.
    testsupport::LogCapture logs;
    auto missing = git::clone_with_ssh_key({git::app_ssh_key(t / "nowhere"), address(), t / "d", known()});
    ASSERT_FALSE(missing);
    EXPECT_FALSE(logs.contains("Failed to build SSH credentials"));
}

TEST_F(Ssh, UrlCloneWithTheGitProgram) {
    setenv("GIT_SSH_COMMAND",
           ("ssh -i '" + (data / ".ssh/id_ed25519").string() + "' -o UserKnownHostsFile='" +
            (ssh / "known_hosts").string() + "'")
               .c_str(),
           1);
    fs::create_directories(t / "u");
    auto r = testsupport::await_sync([&]() -> asio::awaitable<util::Expected<void, std::string>> {
        co_return co_await git::clone_url(address(), t / "u");
    });
    unsetenv("GIT_SSH_COMMAND");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_text(t / "u/app.txt"), "app\n");
    EXPECT_EQ(git_cli(t / "u", "remote"), "origin");
}

// The hosted clone into the workspace, with the Git token request stood in by the test.
namespace {

class HostedClone : public Network {
protected:
    void SetUp() override {
        Network::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(workspace::set_profile(ws, "local"));
    }
    workspace::EntryResult clone(const std::string& full_name, bool is_private,
                                 util::Expected<std::string, command::CommandError> credential) {
        workspace::GitTokenRequest request = [credential]() -> asio::awaitable<util::Expected<std::string, command::CommandError>> {
            co_return credential;
        };
        return testsupport::await_sync([&]() -> asio::awaitable<workspace::EntryResult> {
            co_return co_await workspace::clone_hosted_into_workspace(ws, command::Environment::Dev, full_name, is_private,
                                                                     request);
        });
    }
    size_t entries() { return workspace::list_entries(ws).value().size(); }

    testsupport::TempDir data;
    workspace::WorkspaceState ws{data.path()};
};

}  // namespace

TEST_F(HostedClone, TokenAnonymousAndRefused) {
    served("kim/hosted-app");
    served("public/hosted-lib");
    auto made = clone("kim/hosted-app", true, token);
    ASSERT_TRUE(made) << made.error().to_json();
    EXPECT_EQ(made->repo.name, "hosted-app");
    ASSERT_TRUE(made->repo.remote.has_value());
    EXPECT_EQ(made->repo.remote->full_name, "kim/hosted-app");
    EXPECT_EQ(read_text(fs::path(made->path) / "README"), "hello kim/hosted-app\n");

    auto refused = command::CommandError::git("the git credential request failed: offline");
    testsupport::LogCapture logs;
    EXPECT_EQ(clone("kim/hosted-app", true, util::unexpected(refused)).error(), refused);
    // A public repository clones anonymously when no token can be had.
    auto anonymous = clone("public/hosted-lib", false, util::unexpected(refused));
    ASSERT_TRUE(anonymous) << anonymous.error().to_json();
    EXPECT_TRUE(logs.contains("Cloning public/hosted-lib anonymously, git token unavailable: GitError: the git credential request failed: offline"));
    // A wrong token: the sign-in text, and nothing left behind.
    EXPECT_EQ(clone("kim/hosted-app", true, std::string("wrong")).error().text(),
              std::string(git::web_domain()) + " rejected the git token. Sign in again and retry.");
    EXPECT_EQ(clone("kim/", true, token).error(), command::CommandError::invalid_name("kim/"));
    EXPECT_EQ(entries(), 2u);
    EXPECT_EQ(std::distance(fs::directory_iterator(data / "profiles/local/repos"), fs::directory_iterator()), 2);
}
