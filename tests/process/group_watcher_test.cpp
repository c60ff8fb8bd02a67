// However the process that started groups ends, the groups end soon after, and no
// group that is not the one it recorded is touched.
#include "process/group_watcher.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "process/proc_stat.h"
#include "process/spawn.h"
#include "support/processes.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using process::Command;
using process::Stdio;

namespace {

// Generous: a loaded two-core machine may take a while to schedule anyone.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

bool running(pid_t pid) {
    auto stat = process::read_proc_stat(pid);
    return stat && stat->running();
}

std::size_t members(pid_t pgid) { return process::live_group_members(pgid).size(); }

Command shell(const std::string& text) {
    return {.program = "sh", .args = {"-c", text}, .out = Stdio::Null, .err = Stdio::Null};
}

// A child of the test leading a group of its own, killed with its group when dropped.
struct Started {
    explicit Started(const Command& c) {
        auto s = process::spawn(c);
        EXPECT_TRUE(s) << s.error();
        if (s) spawned = std::move(*s);
    }
    ~Started() {
        if (pid() <= 0) return;
        ::kill(-pid(), SIGKILL);
        ::waitpid(pid(), nullptr, 0);
    }
    pid_t pid() const { return spawned.pid; }
    process::Spawned spawned;
};

// The next line the starter prints, or "" when none comes within the bound.
std::string next_line(int fd, std::string& buffered) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (true) {
        if (auto nl = buffered.find('\n'); nl != std::string::npos) {
            std::string line = buffered.substr(0, nl);
            buffered.erase(0, nl + 1);
            return line;
        }
        if (std::chrono::steady_clock::now() > end) return {};
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return {};
        buffered.append(buf, static_cast<std::size_t>(n));
    }
}

pid_t number_after(const std::string& line, const std::string& word) {
    return line.rfind(word + " ", 0) == 0 ? std::stoi(line.substr(word.size() + 1)) : -1;
}

}  // namespace

// A starter killed outright leaves its groups to the watcher: a shell with a
// background and a foreground child, and a group whose leader has already ended and
// been collected, left with a member that ignores SIGTERM. A group of the test's own
// lives on. The watcher is the helper program where the starter has one beside it
// (as the application does), else the starter re-run.
class StarterKilled : public ::testing::TestWithParam<bool> {};

TEST_P(StarterKilled, ItsGroupsEndAndNoOtherDoes) {
    const bool beside_helper = GetParam();
    testsupport::ScopedTempDir dir("vorel-starter");
    std::string program = GROUP_STARTER;
    if (beside_helper) {
        program = (dir.path() / "starter").string();
        std::filesystem::copy_file(GROUP_STARTER, program);
        std::filesystem::copy_file(WATCHER_HELPER, dir.path() / "vorel-watcher");
    }
    Started bystander(shell("sleep 200"));
    Started starter({.program = program,
                     .args = {"sleep 200 & sleep 200", "trap '' TERM; sleep 200 & exit 0"},
                     .in = Stdio::Pipe,
                     .err = Stdio::Inherit});
    std::string buffered;
    const int out = starter.spawned.out.get();
    const pid_t both = number_after(next_line(out, buffered), "started");
    const pid_t left_behind = number_after(next_line(out, buffered), "started");
    const pid_t watcher = number_after(next_line(out, buffered), "watcher");
    ASSERT_GT(both, 0);
    ASSERT_GT(left_behind, 0);
    ASSERT_GT(watcher, 0);
    const std::string watcher_line = testsupport::proc_file("/proc/" + std::to_string(watcher) + "/cmdline");
    const std::string entry = beside_helper ? dir.path().filename().string() + "/vorel-watcher" : "--vorel-watcher";
    EXPECT_NE(watcher_line.find(entry), std::string::npos) << watcher_line;
    struct EndGroups {
        pid_t a, b;
        ~EndGroups() {
            ::kill(-a, SIGKILL);
            ::kill(-b, SIGKILL);
        }
    } end_groups{both, left_behind};
    EXPECT_EQ(number_after(next_line(out, buffered), "exited"), left_behind);
    ASSERT_TRUE(eventually([&] { return members(both) >= 2 && members(left_behind) == 1; }));

    ASSERT_EQ(::kill(starter.pid(), SIGKILL), 0);
    EXPECT_TRUE(eventually([&] { return members(both) == 0; })) << members(both) << " left in " << both;
    EXPECT_TRUE(eventually([&] { return members(left_behind) == 0; })) << "left in " << left_behind;
    // Its work done, the watcher ends too.
    EXPECT_TRUE(eventually([&] { return !running(watcher); }));
    EXPECT_TRUE(running(bystander.pid()));
}

INSTANTIATE_TEST_SUITE_P(Watchers, StarterKilled, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "HelperBeside" : "ReRun"; });

// At the end of its pipe the watcher ends what it was told of and nothing else: not
// a group it was told to forget, nor one whose number has been given to another
// leader since it was recorded.
TEST(GroupWatcher, EndsOnlyTheGroupsStillTheOnesRecorded) {
    Started ours(shell("sleep 200"));
    Started orphaned(shell("sleep 200 & exit 0"));
    Started forgotten(shell("sleep 200"));
    Started reused(shell("sleep 200"));
    const auto orphaned_group = process::record_group(orphaned.pid());
    ASSERT_EQ(::waitpid(orphaned.pid(), nullptr, 0), orphaned.pid());
    ASSERT_TRUE(eventually([&] { return members(orphaned.pid()) == 1; }));

    auto watcher = process::GroupWatcher::start();
    ASSERT_TRUE(watcher) << watcher.error();
    const pid_t pid = watcher->pid();
    auto earlier_leader = process::record_group(reused.pid());
    --earlier_leader.leader_start;
    for (const auto& g : {process::record_group(ours.pid()), orphaned_group, process::record_group(forgotten.pid()),
                          earlier_leader})
        ASSERT_TRUE(watcher->add(g));
    ASSERT_TRUE(watcher->remove(forgotten.pid()));
    // As when this process ends: the pipe closes.
    std::optional<process::GroupWatcher> drop(std::move(*watcher));
    drop.reset();

    EXPECT_TRUE(eventually([&] { return !running(pid); }));
    ::waitpid(pid, nullptr, WNOHANG);
    EXPECT_EQ(members(ours.pid()), 0u);
    EXPECT_EQ(members(orphaned.pid()), 0u);
    EXPECT_TRUE(running(forgotten.pid()));
    EXPECT_TRUE(running(reused.pid()));
}
