// Creating and cloning into the workspace: the entry is recorded on success, and a
// failure after the reservation leaves neither a folder nor an entry.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "async_test.h"
#include "git/clone_mark.h"
#include "git/init.h"
#include "workspace/create_clone.h"
#include "workspace/managed.h"
#include "workspace/registry.h"
#include "workspace/repos.h"
#include "workspace/test_support.h"
#include "support/free_port.h"
#include "support/git_daemon.h"
#include "support/processes.h"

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


// A repository on main whose one commit holds `file`.
fs::path committed(const fs::path& dir, const std::string& file, const std::string& text) {
    fs::create_directories(dir);
    testsupport::git(dir, "init -q -b main");
    write_text(dir / file, text);
    testsupport::git(dir, "add -A");
    testsupport::git(dir, "commit -q -m first");
    return dir;
}

}  // namespace

TEST_F(CreateClone, ProjectFromATemplate) {
    auto made = create_project(state, "  My App ", "NodeJs");
    ASSERT_TRUE(made) << made.error().to_json();
    EXPECT_EQ(made->repo.name, "My App");
    EXPECT_FALSE(made->repo.remote.has_value());
    EXPECT_EQ(read_text(fs::path(made->path) / "package.json"), git::find_template("NodeJs").text);
    EXPECT_EQ(testsupport::git(made->path, "status --porcelain"), "?? package.json");
    EXPECT_EQ(entries(), 1u);

    EXPECT_EQ(text(create_project(state, "Other", "nodejs")), "{\"GitError\":\"Invalid runner\"}");
    EXPECT_EQ(text(create_project(state, "   ", "NodeJs")).find("InvalidName"), 2u);
    EXPECT_EQ(entries(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(repos()), fs::directory_iterator()), 1);
}

TEST_F(CreateClone, CloneFromAnAddress) {
    fs::create_directories(t / "srv");
    testsupport::GitDaemon daemon(t / "srv");
    auto up = committed(t / "up/thing", "a.txt", "a");
    testsupport::git(t / "srv", "clone -q --bare '" + up.string() + "' thing.git");
    testsupport::git(t / "srv", "init -q --bare -b trunk empty.git");

    auto cloned = clone_url("  " + daemon.url("thing.git") + "/  ");
    ASSERT_TRUE(cloned) << cloned.error().to_json();
    EXPECT_EQ(cloned->repo.name, "thing");
    EXPECT_FALSE(cloned->repo.remote.has_value());  // not an http(s) address
    EXPECT_EQ(read_text(fs::path(cloned->path) / "a.txt"), "a");

    // An empty remote: an entry on the remote's branch, with nothing checked out.
    auto empty = clone_url(daemon.url("empty.git"));
    ASSERT_TRUE(empty) << empty.error().to_json();
    EXPECT_EQ(empty->repo.name, "empty");
    EXPECT_EQ(testsupport::git(empty->path, "symbolic-ref HEAD"), "refs/heads/trunk");
    EXPECT_EQ(testsupport::git(empty->path, "config branch.trunk.remote"), "origin");
    // A finished clone keeps no mark of one in progress.
    for (const auto& done : {cloned->path, empty->path})
        EXPECT_EQ(read_text(fs::path(done) / ".git/config").find("cloneinprogress"), std::string::npos) << done;

    EXPECT_EQ(text(clone_url(" https://example.com/.git ")),
              "{\"InvalidName\":\"Can't tell a name from https://example.com/.git\"}");
    EXPECT_EQ(text(clone_url("  ")), "{\"InvalidName\":\"Can't tell a name from \"}");
    auto failed = clone_url(daemon.url("missing.git"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text().rfind("GitError: Failed to fetch and checkout: ", 0), 0u) << failed.error().text();
    EXPECT_EQ(entries(), 2u);
    EXPECT_FALSE(fs::exists(repos() / "missing"));
    // The same name reserves the same slug again.
    auto again = clone_url(daemon.url("thing.git"));
    ASSERT_TRUE(again);
    EXPECT_EQ(fs::path(again->path).filename(), "thing-2");
}

TEST_F(CreateClone, RefusedAndBadAddressesLeaveNothing) {
    testsupport::LogCapture logs;
    auto local = committed(t / "home/dotfiles", "id_ed25519", "private key\n");
    const std::string forms = "only https://, http://, ssh://, git:// and user@host:path addresses can be cloned";
    const std::string marker = (t / "ran").string();
    struct Case {
        std::string address, reason;
    } cases[] = {
        {local.string(), forms},
        {"file://" + local.string(), forms},
        {".git", forms},
        {"ext::sh -c touch% " + marker, forms},
        {"fd::0", forms},
        {"https://host/x\x1b[2Jy", "the address contains a control character"},
        {std::string("https://host/x\0y", 16), "the address contains a NUL character"},
        {"https://host/" + std::string(10000, 'a'), "the address is longer than 4096 bytes"},
        {"https://bob:s3cret@/", "the address names no host"},
        {"https://[::1/x.git", "the address has an invalid IPv6 host"},
        {"git@host:x --upload-pack=touch " + marker, "the address holds a command-line option"},
        {"--upload-pack=touch " + marker, "the address holds a command-line option"},
    };
    for (const auto& c : cases) {
        auto r = clone_url(c.address);
        ASSERT_FALSE(r) << c.address.substr(0, 40);
        EXPECT_EQ(r.error().to_json(), command::CommandError::git("GitError: Failed to prepare fetch: " + c.reason).to_json());
    }
    // Well formed but unreachable: the folder it had is gone again, and so is the program.
    auto closed = clone_url("git://[::1]:1/x.git");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().text().rfind("GitError: Failed to fetch and checkout: ", 0), 0u) << closed.error().text();

    // A password in an address without a path names neither the folder nor the error.
    auto secret = clone_url("http://bob:s3cret@127.0.0.1/");
    ASSERT_FALSE(secret);
    EXPECT_EQ(secret.error().text().find("s3cret"), std::string::npos) << secret.error().text();
    EXPECT_EQ(text(clone_url("https://bob:s3cret@example.com/.git")),
              "{\"InvalidName\":\"Can't tell a name from https://***@example.com/.git\"}");
    EXPECT_FALSE(logs.contains("s3cret"));

    EXPECT_EQ(entries(), 0u);
    EXPECT_TRUE(!fs::exists(repos()) || fs::is_empty(repos()));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(testsupport::processes_naming("git://[::1]:1/x.git"), 0u);
}

TEST_F(CreateClone, HostedAddress) {
    EXPECT_EQ(hosted_clone_address(command::Environment::Dev, "me/app.git"), "http://127.0.0.1:3000/me/app.git.git");
}

TEST_F(CreateClone, AKilledCloneIsSweptAtTheNextStart) {
    // A remote that takes the connection and never answers: the clone stays in progress.
    const auto silent = testsupport::silent_listener(4);
    ASSERT_NE(silent.port, 0);
    const int listener = silent.fd;
    const std::string address = "git://127.0.0.1:" + std::to_string(silent.port) + "/huge.git";

    // Folders that are not a killed clone's: one the user made, a repository of the
    // user's, and a marked folder whose clone is still running.
    fs::create_directories(repos() / "mine");
    write_text(repos() / "mine/notes.txt", "keep");
    testsupport::git(repos(), "init -q own");
    testsupport::git(repos(), "init -q running");
    testsupport::git(repos() / "running", std::string("config ") + std::string(git::kCloneMarkKey) + " true");
    git::CloneHold running(repos() / "running");
    // A folder reserved for a clone still waiting for its turn when the app was killed,
    // and one reserved by a clone that waits now.
    fs::create_directories(repos() / "waited");
    fs::create_directories(repos() / "waiting");
    git::CloneHold waiting(repos() / "waiting");

    pid_t app = ::fork();
    ASSERT_GE(app, 0);
    if (app == 0) {
        (void)clone_url(address);
        ::_exit(0);
    }
    const auto config = repos() / "huge/.git/config";
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         read_text(config).find("cloneinprogress") == std::string::npos;) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the clone never started";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The app and its git program die together, as when the session ends.
    ::kill(app, SIGKILL);
    ::waitpid(app, nullptr, 0);
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         testsupport::processes_naming(address) > 0;) {
        ASSERT_LT(std::chrono::steady_clock::now(), until);
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc", ec)) {
            const std::string pid = e.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string cmd = testsupport::proc_file(e.path() / "cmdline");
            if (cmd.find(address) != std::string::npos) ::kill(std::stoi(pid), SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(listener);
    ASSERT_TRUE(fs::exists(config));

    WorkspaceState next{t.path()};
    ASSERT_TRUE(set_profile(next, "local"));
    EXPECT_FALSE(fs::exists(repos() / "huge"));
    EXPECT_EQ(read_text(repos() / "mine/notes.txt"), "keep");
    EXPECT_TRUE(fs::exists(repos() / "own/.git"));
    EXPECT_TRUE(fs::exists(repos() / "running/.git"));
    EXPECT_FALSE(fs::exists(repos() / "waited"));
    EXPECT_TRUE(fs::exists(repos() / "waiting"));
    // The name is free again.
    auto again = reserve_managed_folder(next, "huge");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->slug, "huge");
}
