/*
 * Runs real programs to check how children are started, talked to and ended. Most tests start a
 * Child inside a coroutine driven by await_sync and then inspect its process group from the
 * outside; the group number equals the child's pid, so it stays usable after the Child object is
 * gone. The descriptor limit test uses spawn directly, and so has to read the pipe and collect the
 * process itself.
 */
#include "process/child.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "async_test.h"
#include "proc_support.h"
#include "process/spawn.h"
#include "sys/descriptor_limit.h"

using namespace std::chrono_literals;
using process::Child;
using process::Command;
using process::Stdio;
using testsupport::await_sync;

namespace {

// Returns the stat fields from the state onwards. The program name before them is in parentheses
// and may itself hold spaces or a ')', so the split is at the last ')', and the 2 skips it and the
// space after it. The pid must still have a stat entry.
std::string stat_fields(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    std::getline(in, s);
    return s.substr(s.rfind(')') + 2);
}

}  // namespace

TEST(Child, LeadsItsOwnSessionAndTalksThroughPipes) {
    auto r = await_sync([]() -> asio::awaitable<std::string> {
        auto ex = co_await asio::this_coro::executor;
        Command c{.program = "cat", .in = Stdio::Pipe, .out = Stdio::Pipe, .err = Stdio::Inherit};
        auto child = Child::start(ex, c);
        EXPECT_TRUE(child);
        // state ppid pgrp session
        std::istringstream f(stat_fields(child->pid()));
        char state;
        pid_t ppid, pgrp, session;
        f >> state >> ppid >> pgrp >> session;
        EXPECT_EQ(pgrp, child->pid());
        EXPECT_EQ(session, child->pid());
        std::string msg = "hello\n";
        co_await asio::async_write(child->in(), asio::buffer(msg), asio::use_awaitable);
        // cat ends when its input does, so without this close the wait below would not finish.
        child->in().close();
        // async_read completes once the buffer is full, so the size must match the 6 bytes of
        // "hello\n".
        std::string got(6, '\0');
        co_await asio::async_read(child->out(), asio::buffer(got), asio::use_awaitable);
        auto st = co_await child->wait();
        EXPECT_EQ(st.describe(), "exit code 0");
        co_return got;
    });
    EXPECT_EQ(r, "hello\n");
}

TEST(Child, EndingStopsTheWholeGroupEvenWhenMembersIgnoreTerm) {
    pid_t group = 0;
    auto st = await_sync([&]() -> asio::awaitable<process::ExitStatus> {
        auto ex = co_await asio::this_coro::executor;
        // The grandchild ignores SIGTERM and must still go.
        Command c{.program = "sh", .args = {"-c", "sh -c 'trap \"\" TERM; sleep 100' & sleep 100"}};
        auto child = Child::start(ex, c);
        group = child->pid();
        // Both shells and both sleeps: the inner shell starts its sleep only once its
        // trap is set. A loaded machine can take a while to get there.
        for (int i = 0; i < 500 && process::live_group_members(group).size() < 4; ++i) {
            asio::steady_timer t(ex, 20ms);
            co_await t.async_wait(asio::use_awaitable);
        }
        EXPECT_EQ(process::live_group_members(group).size(), 4u);
        auto start = std::chrono::steady_clock::now();
        // The outer shell dies of the SIGTERM, which gives the status checked below. The inner
        // shell and its sleep ignore that signal, as an ignored signal stays ignored across exec,
        // so they must be killed by other means. The bound of 2s is far below the 100s the sleeps
        // would last.
        auto status = co_await child->end(300ms);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        co_return status;
    }, 2);
    EXPECT_EQ(st.describe(), "killed by SIGTERM");
    EXPECT_TRUE(process::live_group_members(group).empty());
}

TEST(Child, DroppingAChildKillsItsGroup) {
    pid_t group = 0;
    await_sync([&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        auto child = Child::start(ex, Command{.program = "sh", .args = {"-c", "sleep 100 & sleep 100"}});
        group = child->pid();
        // Gives the shell time to start its sleeps, so that there is a group to kill. The child is
        // dropped when this coroutine ends.
        asio::steady_timer t(ex, 50ms);
        co_await t.async_wait(asio::use_awaitable);
    });
    // The killed processes may take a moment to disappear, so this polls for about a second at
    // most.
    for (int i = 0; i < 100 && !process::live_group_members(group).empty(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(process::live_group_members(group).empty());
}

TEST(Child, StartFailuresCarryTheSystemText) {
    auto r = await_sync([]() -> asio::awaitable<std::vector<std::string>> {
        auto ex = co_await asio::this_coro::executor;
        std::vector<std::string> errors;
        // In order: a name not found on the path, a missing absolute path, a file without execute
        // permission, and a good program with a missing working folder. The last must also fail at
        // the start, not show up later as an exit code.
        for (const auto& c : {Command{.program = "vorel-no-such-program"}, Command{.program = "/nonexistent/x"},
                              Command{.program = "/etc/passwd"},
                              Command{.program = "true", .cwd = "/nonexistent"}}) {
            auto child = Child::start(ex, c);
            errors.push_back(child ? "started" : child.error());
        }
        co_return errors;
    });
    EXPECT_EQ(r, (std::vector<std::string>{"No such file or directory (os error 2)",
                                            "No such file or directory (os error 2)",
                                            "Permission denied (os error 13)",
                                            "No such file or directory (os error 2)"}));
}

// The raised limit is this process's own: a child starts with the soft limit found
// before the raise, whatever this process has since.
TEST(Child, StartsWithTheDescriptorLimitFoundBeforeTheRaise) {
    // Limits belong to the whole process, so the original is kept and put back at the end for the
    // tests that follow.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    ASSERT_GE(before.rlim_max, 2u) << "the hard descriptor limit leaves no room to raise";
    rlimit low = before;
    // Keeps the soft limit strictly below the hard one, so that there is something to raise: a
    // hard limit of 4096 gives 1024, one of 512 gives 511.
    low.rlim_cur = before.rlim_max > 1024 ? 1024 : before.rlim_max - 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    auto raised = sys::raise_descriptor_limit();
    ASSERT_TRUE(raised) << raised.error();
    ASSERT_GT(*raised, low.rlim_cur);
    // The value remembered is the one the raise found, here the limit lowered just above.
    EXPECT_EQ(sys::soft_descriptor_limit_at_start(), low.rlim_cur);

    // "ulimit -n" prints the shell's own soft limit, which shows what the child really received.
    auto child = process::spawn(Command{.program = "sh", .args = {"-c", "ulimit -n"}, .out = Stdio::Pipe});
    ASSERT_TRUE(child) << child.error();
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(child->out.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    int status = 0;
    ::waitpid(child->pid, &status, 0);
    EXPECT_EQ(out, std::to_string(low.rlim_cur) + "\n");
    // Handing the child the lower limit must leave this process with the raised one.
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, *raised);
    ::setrlimit(RLIMIT_NOFILE, &before);
}
