/*
 * Checks app::prepare_application_filesystem by what it leaves behind: the HF_HOME, HF_HUB_CACHE
 * and TMPDIR variables, the folders under the data directory and the records it returns. Cases
 * that change the environment run in forked children, which report back through their exit status
 * alone. Folders, unlike variables, outlast a child, so the cases that share one TempHome depend
 * on their order. The remaining tests cover processes that probe at the same time, set-up through
 * AppFixture, and a hub folder that cannot be created.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <vector>

#include "app/filesystem_setup.h"
#include "app_fixture.h"

namespace {

// Runs `body` in a child process so environment changes stay there; the child's
// exit status is 0 when every check held.
int in_child(const std::function<bool()>& body) {
    pid_t pid = ::fork();
    // _exit ends the child without running destructors or exit handlers, so objects of the
    // parent's test, such as its TempHome, are not torn down by the child as well.
    if (pid == 0) ::_exit(body() ? 0 : 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal has no exit status; 99 keeps a crash apart from both 0 (held) and
    // 1 (a check failed).
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "<unset>";
}

TEST(FilesystemSetup, EnvironmentCases) {
    test::TempHome home;
    const auto dir = home.data_dir();
    const auto models = (dir / "models").string();
    const auto hub = (dir / "models" / "hub").string();

    EXPECT_EQ(0, in_child([&] {
        ::unsetenv("HF_HOME");
        ::unsetenv("HF_HUB_CACHE");
        auto out = app::prepare_application_filesystem(dir);
        // The "tmp" check works only while this case comes first: the redirect cases further down
        // leave dir / "tmp" on disk for every later child.
        return !out.error && env("HF_HOME") == models && env("HF_HUB_CACHE") == hub &&
               std::filesystem::is_directory(hub) && !std::filesystem::exists(dir / "tmp");
    })) << "first start";

    EXPECT_EQ(0, in_child([&] {
        ::setenv("HF_HOME", "/users/own", 1);
        ::unsetenv("HF_HUB_CACHE");
        auto out = app::prepare_application_filesystem(dir);
        bool logged_debug = false;
        // The flag stays false both when the record is missing and when it was logged at another
        // level, so either one fails the case.
        for (auto& r : out.records)
            if (r.message == "HF_HOME already set to: /users/own") logged_debug = r.level == vlog::Level::Debug;
        return env("HF_HOME") == "/users/own" && env("HF_HUB_CACHE") == hub && logged_debug;
    })) << "user's HF_HOME kept, HF_HUB_CACHE still set";

    // The bytes 0xff and 0xfe occur in no valid UTF-8 text, so this value cannot be taken for a
    // readable path.
    EXPECT_EQ(0, in_child([&] {
        ::setenv("HF_HOME", "/bad/\xff\xfe", 1);
        app::prepare_application_filesystem(dir);
        return env("HF_HOME") == models;
    })) << "HF_HOME that is not UTF-8 is replaced";

    EXPECT_EQ(0, in_child([&] {
        // A folder where the probe file should go makes the write fail.
        auto tmp = home.root / "systmp";
        // Blocking the probe's name, rather than removing write permission, also makes the write
        // fail for root, who is not held back by permission bits.
        std::filesystem::create_directories(tmp / ".vorel_tmp_probe");
        ::setenv("TMPDIR", tmp.c_str(), 1);
        auto out = app::prepare_application_filesystem(dir);
        return !out.error && env("TMPDIR") == (dir / "tmp").string() && std::filesystem::is_directory(dir / "tmp");
    })) << "unwritable temporary folder";

    EXPECT_EQ(0, in_child([&] {
        auto tmp = home.root / "goodtmp";
        std::filesystem::create_directories(tmp);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        auto out = app::prepare_application_filesystem(dir);
        // Besides keeping TMPDIR, the call has to remove its probe file from the user's folder.
        return env("TMPDIR") == tmp.string() && !std::filesystem::exists(tmp / ".vorel_tmp_probe");
    })) << "writable TMPDIR kept; a second start finds the folders";

    EXPECT_EQ(0, in_child([&] {
        // A TMPDIR naming a missing folder is probed there, not silently swapped for /tmp.
        ::setenv("TMPDIR", (home.root / "no-such-folder").c_str(), 1);
        auto out = app::prepare_application_filesystem(dir);
        bool logged = false;
        for (auto& r : out.records)
            logged |= r.message == "TMPDIR redirected from " + app::debug_path(home.root / "no-such-folder") + " to " +
                                       app::debug_path(dir / "tmp") + " (original was not writable)";
        return !out.error && env("TMPDIR") == (dir / "tmp").string() && logged;
    })) << "TMPDIR naming a missing folder";
}

// Processes that start together probe the same file; none of them may take the
// other's deletion for an unwritable folder and move its temporary files.
TEST(FilesystemSetup, ProcessesProbingTogetherKeepTheirTemporaryFolder) {
    test::TempHome home;
    const auto dir = home.data_dir();
    auto tmp = home.root / "sharedtmp";
    std::filesystem::create_directories(tmp);
    std::vector<pid_t> children;
    // Four processes with up to 400 rounds each make as many as 1600 probes of one file, which
    // gives their creations and deletions many chances to overlap.
    for (int c = 0; c < 4; ++c) {
        pid_t pid = ::fork();
        if (pid == 0) {
            bool kept = true;
            for (int i = 0; i < 400 && kept; ++i) {
                ::setenv("TMPDIR", tmp.c_str(), 1);
                app::prepare_application_filesystem(dir);
                // A single redirect ends the loop, so the next round's setenv cannot hide it.
                kept = env("TMPDIR") == tmp.string();
            }
            ::_exit(kept ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a process moved TMPDIR";
    }
    // A redirect creates this folder, so its absence confirms from the disk what the exit statuses
    // say.
    EXPECT_FALSE(std::filesystem::exists(dir / "tmp"));
}

// Two fixtures in one process: the second round would fail if set-up ran just once per process.
TEST(FilesystemSetup, EveryHomeIsPreparedAtItsOwnSetUp) {
    for (int i = 0; i < 2; ++i) {
        test::AppFixture f;
        EXPECT_TRUE(std::filesystem::is_directory(f.home().data_dir() / "models" / "hub")) << i;
    }
}

TEST(FilesystemSetup, HubThatCannotBeCreatedFailsSetup) {
    test::TempHome home;
    // Only the data directory is made here, so that the next line can put a regular file where the
    // "models" folder belongs; "models/hub" then has no folder to go in.
    std::filesystem::create_directories(home.data_dir());
    { std::ofstream(home.data_dir() / "models") << "a file"; }
    auto out = app::prepare_application_filesystem(home.data_dir());
    ASSERT_TRUE(out.error);
    bool logged = false;
    for (auto& r : out.records)
        logged |= r.level == vlog::Level::Error && r.message.rfind("Failed to create model hub cache directory at ", 0) == 0;
    EXPECT_TRUE(logged);
}

}  // namespace
