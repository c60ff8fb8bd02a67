// Clones from a typed address through the `git` program, against `git daemon` on a
// loopback port: the accepted address forms, empty remotes, stalled remotes and the
// number of clones at once.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "async_test.h"
#include "git/clone_address.h"
#include "git/url_clone.h"
#include "git_fixture.h"
#include "support/free_port.h"
#include "support/git_daemon.h"
#include "support/processes.h"

using namespace gitfixture;

namespace {

using CloneResult = util::Expected<void, std::string>;

CloneResult clone(const std::string& address, const fs::path& folder) {
    fs::create_directories(folder);
    return testsupport::await_sync([&]() -> asio::awaitable<CloneResult> { co_return co_await git::clone_url(address, folder); });
}

bool empty_folder(const fs::path& p) { return fs::is_directory(p) && fs::is_empty(p); }

class UrlClone : public GitTest {
protected:
    void SetUp() override {
        GitTest::SetUp();
        fs::create_directories(t / "srv");
        daemon.emplace(t / "srv");
    }
    // The work repository pushed to a bare repository served as <name>.git.
    void serve(const fs::path& work, const std::string& name) {
        git_cli(t / "srv", "clone -q --bare '" + work.string() + "' " + name + ".git");
    }

    std::optional<testsupport::GitDaemon> daemon;
};

}  // namespace

TEST(CloneAddress, OnlyTheNetworkFormsAreAccepted) {
    const std::string forms = "only https://, http://, ssh://, git:// and user@host:path addresses can be cloned";
    const std::string option = "the address holds a command-line option";
    struct Case {
        std::string address;
        std::string problem;  // empty: accepted
    } cases[] = {
        {"https://example.com/me/app.git", ""},
        {"http://127.0.0.1:3000/me/app.git", ""},
        {"ssh://git@example.com:22/me/app.git", ""},
        {"git://example.com/app", ""},
        {"git@example.com:me/app.git", ""},
        {"https://bob:s3cret@example.com/", ""},
        {"https://[::1]:8443/me/app.git", ""},
        {"https://[fe80::1%25eth0]/app", ""},
        {"git@[::1]:me/app.git", ""},
        {"https://bücher.example/app", ""},
        // A path segment reaches the remote behind the host, never as an option.
        {"https://example.com/group/-dash-repo.git", ""},
        {"http://example.com/-x/app", ""},
        {"ssh://git@example.com/-x/app.git", ""},
        {"git://example.com/-app", ""},
        {"git@example.com:me/-app.git", ""},
        // By the program's own rule a colon with no "/" before it is an ssh address.
        {"myserver:repos/x.git", ""},
        {"host.local:r", ""},
        {"github.com:org/repo.git", ""},
        {"[::1]:me/app.git", ""},
        {"file:///home/me/dotfiles", forms},
        {"/home/me/dotfiles", forms},
        {"./app", forms},
        {"~/app", forms},
        {"../app.git", forms},
        {".git", forms},
        {"my server:app", forms},
        {"~me:app", forms},
        {"host::app", forms},
        {"host:", forms},
        {"ext::sh -c touch% /tmp/x", forms},
        {"fd::0", forms},
        {"fd::0,1/x", forms},
        {"HTTPS://example.com/app", forms},
        {"ftp://example.com/app", forms},
        {"https::example.com/app", forms},
        {"http::https://example.com/app", forms},
        {"git@host/path:x", forms},
        {"git@host:", forms},
        {"--upload-pack=touch /tmp/x", option},
        {"-oProxyCommand=x@host:app", option},
        {"https://example.com/app --upload-pack=x", option},
        {"https://example.com/--upload-pack=x", option},
        {"git@example.com:--upload-pack=x", option},
        {"ssh://-oProxyCommand=x/app", option},
        {"ssh://user@-oProxyCommand=x/app", option},
        {"git@-oProxyCommand=x:app", option},
        {"ssh://%2doProxyCommand%3dx/app", option},
        {"ssh://%2DoProxyCommand=x@example.com/app", option},
        {"git://%2d%2dupload-pack=x/app", option},
        {"host.local:-app", option},
        {"git@example.com:-app", option},
        {":app", "the address names no host"},
        {"ssh://exa%20mple.com/app", "the address has an invalid host name"},
        {"https://bob:pw@/", "the address names no host"},
        {"https://bob:pw@", "the address names no host"},
        {"git@:app", "the address names no host"},
        {"https://exa mple.com/app", "the address has an invalid host name"},
        {"https://example.com:99999/app", "the address has an invalid port"},
        {"https://example.com:8x/app", "the address has an invalid port"},
        {"https://[::1/app", "the address has an invalid IPv6 host"},
        {"https://[zz::1]/app", "the address has an invalid IPv6 host"},
        {"https://[::1]x/app", "the address has an invalid IPv6 host"},
        {"https://::1/app", "the address names no host"},
        {"", "the address is empty"},
        {std::string("https://example.com/a\0b", 23), "the address contains a NUL character"},
        {"https://example.com/a\nb", "the address contains a control character"},
        {"https://example.com/a\x7f", "the address contains a control character"},
        {"https://example.com/" + std::string(10000, 'a'), "the address is longer than 4096 bytes"},
        {"https://example.com/" + std::string(4096 - 20, 'a'), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(git::clone_address_problem(c.address).value_or(""), c.problem) << c.address.substr(0, 60);
}

TEST(CloneAddress, NameFromAddressWithoutItsUserInfo) {
    struct Case {
        const char* address;
        const char* name;
    } cases[] = {
        {"https://example.com/me/app.git/", "app"},
        {"git@example.com:me/app.git", "app"},
        {"git@example.com:app.git", "app"},
        {"https://example.com/", "example.com"},
        {"https://example.com/a/b.git.git", "b"},
        {"https://bob:s3cret@host/", "host"},
        {"https://bob:s3cret@host", "host"},
        {"https://bob:s3cret@host/o/r.git", "r"},
        {"ssh://git@example.com:22/me/app.git", "app"},
        {"/srv/repos/thing", "thing"},
        {".git", ""},
        {"", ""},
        {"https://example.com/.git", ""},
        {"https://example.com/r.git?ref=main", "r"},
        {"https://example.com/o/r#readme", "r"},
        {"https://example.com/o/r/?a=/b", "r"},
        {"https://bob:s3cret@host?x=1", "host"},
        {"myserver:repos/x.git", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(git::repo_name_from_url(c.address), c.name) << c.address;
}

TEST_F(UrlClone, ClonesTheRemoteWithItsWorkingTree) {
    auto up = make_repo("up");
    commit_file(up, "a.txt", "a");
    git_cli(up, "checkout -q -b trunk");
    commit_file(up, "b.txt", "b");
    serve(up, "up");

    auto dest = t / "dest";
    auto r = clone(daemon->url("up.git"), dest);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(git_cli(dest, "rev-parse --abbrev-ref HEAD"), "trunk");
    EXPECT_EQ(read_text(dest / "b.txt"), "b");
    EXPECT_EQ(git_cli(dest, "config remote.origin.url"), daemon->url("up.git"));
    EXPECT_EQ(git_cli(dest, "config remote.origin.fetch"), "+refs/heads/*:refs/remotes/origin/*");
    EXPECT_EQ(git_cli(dest, "config branch.trunk.merge"), "refs/heads/trunk");
    EXPECT_EQ(git_cli(dest, "status --porcelain"), "");

    git_cli(t.path(), "config --global clone.defaultRemoteName upstream");
    auto dest2 = t / "dest2";
    auto r2 = clone(daemon->url("up.git"), dest2);
    git_cli(t.path(), "config --global --unset clone.defaultRemoteName");
    ASSERT_TRUE(r2) << r2.error();
    EXPECT_EQ(git_cli(dest2, "remote"), "upstream");
    EXPECT_EQ(git_cli(dest2, "config remote.upstream.fetch"), "+refs/heads/*:refs/remotes/upstream/*");

    // A repository whose name starts with a dash is an ordinary one.
    serve(up, "./-dash-repo");
    auto dashed = clone(daemon->url("-dash-repo.git"), t / "dashed");
    ASSERT_TRUE(dashed) << dashed.error();
    EXPECT_EQ(read_text(t / "dashed/b.txt"), "b");

    auto missing = clone(daemon->url("no-such-repo.git"), t / "dest3");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("Failed to fetch and checkout: ", 0), 0u) << missing.error();
    EXPECT_FALSE(fs::exists(t / "dest3"));
}

// An application started from inside another repository (GIT_DIR and the like in its
// environment, as a Git hook or alias leaves them) clones into the folder it names and
// leaves that other repository alone.
TEST_F(UrlClone, RepositoryVariablesOfTheAppsEnvironmentAreLeftOut) {
    auto up = make_repo("up");
    commit_file(up, "a.txt", "a");
    serve(up, "up");
    auto other = make_repo("other");
    commit_file(other, "o.txt", "o");
    const std::string head = git_cli(other, "rev-parse HEAD");

    auto dest = t / "dest";
    {
        ScopedEnv dir("GIT_DIR", (other / ".git").string());
        ScopedEnv tree("GIT_WORK_TREE", other.string());
        ScopedEnv index("GIT_INDEX_FILE", (other / ".git/index").string());
        ScopedEnv objects("GIT_OBJECT_DIRECTORY", (other / ".git/objects").string());
        auto r = clone(daemon->url("up.git"), dest);
        ASSERT_TRUE(r) << r.error();
    }
    EXPECT_EQ(read_text(dest / "a.txt"), "a");
    EXPECT_EQ(git_cli(dest, "status --porcelain"), "");
    EXPECT_EQ(git_cli(dest, "rev-parse HEAD"), git_cli(up, "rev-parse HEAD"));
    EXPECT_EQ(git_cli(other, "rev-parse HEAD"), head);
    EXPECT_EQ(git_cli(other, "status --porcelain"), "");
    EXPECT_EQ(git_cli(other, "remote"), "");
}

TEST_F(UrlClone, AnEmptyRemoteClonesOnItsDefaultBranch) {
    git_cli(t / "srv", "init -q --bare -b trunk empty.git");
    auto dest = t / "dest";
    auto r = clone(daemon->url("empty.git"), dest);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(git_cli(dest, "symbolic-ref HEAD"), "refs/heads/trunk");
    EXPECT_EQ(git_cli(dest, "config branch.trunk.remote"), "origin");
    EXPECT_EQ(git_cli(dest, "config remote.origin.url"), daemon->url("empty.git"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 1);  // .git alone

    // A server that names no default branch (protocol version 0): the initial branch of
    // new repositories, "main" when the configuration sets none.
    ScopedEnv count("GIT_CONFIG_COUNT", "1");
    ScopedEnv key("GIT_CONFIG_KEY_0", "protocol.version");
    ScopedEnv value("GIT_CONFIG_VALUE_0", "0");
    git_cli(t.path(), "config --global init.defaultBranch base");
    auto based = clone(daemon->url("empty.git"), t / "based");
    git_cli(t.path(), "config --global --unset init.defaultBranch");
    auto plain = clone(daemon->url("empty.git"), t / "plain");
    git_cli(t.path(), "config --global init.defaultBranch main");
    ASSERT_TRUE(based) << based.error();
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(git_cli(t / "based", "symbolic-ref HEAD"), "refs/heads/base");
    EXPECT_EQ(git_cli(t / "plain", "symbolic-ref HEAD"), "refs/heads/main");
}

TEST_F(UrlClone, LocalAndHelperAddressesCloneNothing) {
    auto up = make_repo("dotfiles");
    commit_file(up, "id_ed25519", "private key\n");
    serve(up, "dotfiles");
    const fs::path marker = t / "ran";
    const std::string forms =
        "Failed to prepare fetch: only https://, http://, ssh://, git:// and user@host:path addresses can be cloned";
    const std::string option = "Failed to prepare fetch: the address holds a command-line option";
    struct Case {
        std::string address, error;
    } cases[] = {
        {"file://" + up.string(), forms},
        {up.string(), forms},
        {(t / "srv/dotfiles.git").string(), forms},
        {"ext::sh -c touch% " + marker.string(), forms},
        {"ext::sh -c touch% " + marker.string() + "%20://x", forms},
        {"fd::0", forms},
        {"--upload-pack=touch " + marker.string(), option},
        {daemon->url("dotfiles.git") + " --upload-pack=touch%20" + marker.string(), option},
        {"ssh://-oProxyCommand=touch%20" + marker.string() + "/x", option},
        {"ssh://%2doProxyCommand=touch%20" + marker.string() + "/x", option},
        {"git://%2d%2dupload-pack=touch%20" + marker.string() + "/x", option},
    };
    int n = 0;
    for (const auto& c : cases) {
        testsupport::LogCapture logs;
        const fs::path dest = t / ("dest" + std::to_string(++n));
        auto r = clone(c.address, dest);
        ASSERT_FALSE(r) << c.address;
        EXPECT_EQ(r.error(), c.error) << c.address;
        EXPECT_TRUE(logs.contains("vorel_lib::git::clone: " + c.error)) << c.address;
        EXPECT_TRUE(empty_folder(dest)) << c.address;
    }
    EXPECT_FALSE(fs::exists(marker));

    // The program itself allows only the network protocols, whatever the user's
    // configuration says and wherever an address is rewritten to.
    git_cli(t.path(), "config --global protocol.file.allow always");
    git_cli(t.path(), "config --global url.file://" + up.string() + ".insteadOf https://example.com/dotfiles.git");
    auto rewritten = clone("https://example.com/dotfiles.git", t / "rewritten");
    git_cli(t.path(), "config --global --remove-section url.file://" + up.string());
    git_cli(t.path(), "config --global --unset protocol.file.allow");
    ASSERT_FALSE(rewritten);
    EXPECT_NE(rewritten.error().find("transport 'file' not allowed"), std::string::npos) << rewritten.error();
    EXPECT_FALSE(fs::exists(t / "rewritten"));
}

TEST_F(UrlClone, AStalledRemoteEndsAndClonesWaitTheirTurn) {
    // A server that takes connections and never answers, counting how many it holds.
    const auto silent = testsupport::silent_listener(64);
    ASSERT_NE(silent.port, 0);
    const int listener = silent.fd;
    const std::string port = std::to_string(silent.port);
    std::atomic<bool> stop{false};
    size_t accepted = 0, most = 0;
    std::thread server([&] {
        std::vector<int> open;
        while (!stop) {
            std::vector<pollfd> fds;
            for (int fd : open) fds.push_back({fd, POLLIN, 0});
            fds.push_back({listener, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            // Closed connections first: a clone that ended left before the next came.
            std::vector<int> still;
            for (size_t i = 0; i + 1 < fds.size(); ++i) {
                char buf[4096];
                if (fds[i].revents && ::read(fds[i].fd, buf, sizeof buf) <= 0) {
                    ::close(fds[i].fd);
                    continue;
                }
                still.push_back(fds[i].fd);
            }
            open = still;
            if (fds.back().revents & POLLIN) {
                open.push_back(::accept(listener, nullptr, nullptr));
                ++accepted;
                most = std::max(most, open.size());
            }
        }
        // A loaded machine may leave this thread behind the clones: connections that
        // were made while it waited are still in the backlog, and count.
        for (pollfd p{listener, POLLIN, 0}; ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN); p.revents = 0) {
            open.push_back(::accept(listener, nullptr, nullptr));
            ++accepted;
        }
        for (int fd : open) ::close(fd);
    });

    ScopedEnv stall("VOREL_GIT_NETWORK_STALL_SECS", "1");
    ScopedEnv at_once("VOREL_GIT_CLONES_AT_ONCE", "2");
    const std::string address = "git://127.0.0.1:" + port + "/silent.git";
    constexpr int kClones = 5;
    std::vector<std::optional<CloneResult>> results(kClones);
    asio::io_context io;  // one thread: a waiting clone must not hold it
    for (int i = 0; i < kClones; ++i) {
        fs::path folder = t / ("c" + std::to_string(i));
        fs::create_directories(folder);
        asio::co_spawn(io, git::clone_url(address, folder), [&results, i](std::exception_ptr, CloneResult r) {
            results[i] = std::move(r);
        });
    }
    io.run();
    stop = true;
    server.join();
    ::close(listener);

    for (int i = 0; i < kClones; ++i) {
        ASSERT_TRUE(results[i].has_value());
        ASSERT_FALSE(*results[i]);
        EXPECT_EQ(results[i]->error(), "Failed to fetch and checkout: the remote sent nothing for 1 second");
        EXPECT_FALSE(fs::exists(t / ("c" + std::to_string(i))));
    }
    EXPECT_EQ(accepted, size_t(kClones));
    EXPECT_EQ(most, 2u);
    EXPECT_EQ(testsupport::processes_naming(address), 0u);
}
