#include "process/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "async_test.h"
#include "proc_support.h"
#include "process/spawn.h"

using namespace std::chrono_literals;
using process::Command;
using process::RunOptions;
using process::RunResult;
using process::Stdio;
using testsupport::await_sync;

namespace {

RunResult run_sync(Command c, RunOptions o = {}, int threads = 1) {
    auto r = await_sync([&]() -> asio::awaitable<util::Expected<RunResult, std::string>> {
        co_return co_await process::run(c, o);
    }, threads);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : RunResult{};
}

Command sh(std::string script) { return Command{.program = "sh", .args = {"-c", std::move(script)}}; }

long rss_kib() {
    std::ifstream in("/proc/self/status");
    std::stringstream s;
    s << in.rdbuf();
    return std::stol(testsupport::status_field(s.str(), "VmRSS"));
}

}  // namespace

TEST(Run, ReportsOutputsAndHowTheProgramEnded) {
    struct Case {
        std::string script;
        std::string out, err, status;
    };
    const std::vector<Case> cases = {
        {"echo out; echo err >&2", "out\n", "err\n", "exit code 0"},
        {"printf x; exit 3", "x", "", "exit code 3"},
        {"kill -TERM $$", "", "", "killed by SIGTERM"},
        {"kill -SEGV $$", "", "", "killed by SIGSEGV"},
    };
    for (const auto& c : cases) {
        auto r = run_sync(sh(c.script), {}, 2);
        EXPECT_EQ(r.out, c.out) << c.script;
        EXPECT_EQ(r.err, c.err) << c.script;
        EXPECT_EQ(r.status.describe(), c.status) << c.script;
        EXPECT_FALSE(r.timed_out || r.cancelled || r.lingered) << c.script;
    }
}

TEST(Run, FeedsInputAndAppliesEnvironmentAndFolder) {
    ::setenv("VOREL_RUN_TEST_DROP", "1", 1);
    Command c = sh("cat; echo \"[$VOREL_ADDED][${VOREL_RUN_TEST_DROP-unset}]\"; pwd");
    c.in = Stdio::Pipe;
    c.env = {{"VOREL_ADDED", "a b"}};
    c.env_remove = {"VOREL_RUN_TEST_DROP"};
    c.cwd = "/usr";
    RunOptions o;
    o.out_limit = 1 << 20;
    o.input = std::string(200000, 'i');  // more than a pipe holds
    auto r = run_sync(c, o);
    EXPECT_EQ(r.out, std::string(200000, 'i') + "[a b][unset]\n/usr\n");
}

TEST(Run, ChildSeesOnlyItsThreeDescriptorsAndDefaultSignals) {
    int stray = ::open("/dev/null", O_RDONLY);  // inheritable on purpose
    ASSERT_GE(stray, 3);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    auto r = run_sync(sh("ls /proc/$$/fd; cat /proc/self/status"));
    pthread_sigmask(SIG_UNBLOCK, &block, nullptr);
    ::close(stray);
    EXPECT_EQ(r.out.substr(0, 6), "0\n1\n2\n");
    // The C library keeps its two internal real-time signals ignored across
    // posix_spawn; every standard signal is at its default.
    EXPECT_EQ(std::stoull(testsupport::status_field(r.out, "SigIgn"), nullptr, 16) & 0x7fffffffull, 0u);
    EXPECT_EQ(testsupport::status_field(r.out, "SigBlk"), "0000000000000000");
    // This process ignores SIGPIPE so that writes to a gone child fail instead.
    std::ifstream self("/proc/self/status");
    std::stringstream s;
    s << self.rdbuf();
    EXPECT_NE(std::stoull(testsupport::status_field(s.str(), "SigIgn"), nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u);
}

TEST(Run, TimeoutEndsTheGroupEvenWhenABackgroundChildHoldsThePipes) {
    RunOptions o;
    // Long enough for a loaded machine to start the shell and set its trap first.
    o.timeout = 1s;
    o.grace = 200ms;
    auto start = std::chrono::steady_clock::now();
    auto r = run_sync(sh("echo $$; sleep 100 & trap '' TERM; while :; do sleep 1; done"), o);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.status.describe(), "killed by SIGKILL");
    ASSERT_FALSE(r.out.empty());
    pid_t group = std::stoi(r.out);
    EXPECT_TRUE(process::live_group_members(group).empty());
}

TEST(Run, SilenceBeyondTheQuietLimitEndsTheGroup) {
    RunOptions o;
    // The quiet spell starts with the program, so it leaves a loaded machine time to
    // start the shell and print its id.
    o.quiet = 1s;
    o.grace = 200ms;
    auto r = run_sync(sh("echo $$; sleep 100 & sleep 100"), o);
    EXPECT_TRUE(r.stalled);
    EXPECT_FALSE(r.timed_out);
    ASSERT_FALSE(r.out.empty());
    pid_t group = std::stoi(r.out);
    EXPECT_TRUE(process::live_group_members(group).empty());

    // Output now and then keeps a program running past the limit; so does its exit.
    o.quiet = 2s;
    auto talking = run_sync(sh("for i in 1 2 3 4 5 6; do echo $i >&2; sleep 0.5; done"), o);
    EXPECT_FALSE(talking.stalled);
    EXPECT_EQ(talking.status.describe(), "exit code 0");
    EXPECT_EQ(talking.err, "1\n2\n3\n4\n5\n6\n");
}

TEST(Run, ExitedProgramWhoseDescendantHoldsThePipesAnswersAfterTheLinger) {
    RunOptions o;
    o.linger = 200ms;
    auto start = std::chrono::steady_clock::now();
    auto r = run_sync(sh("echo $$; sleep 100 & echo done"), o);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_TRUE(r.lingered);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status.describe(), "exit code 0");
    pid_t group = std::stoi(r.out);
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), "done\n");
    EXPECT_TRUE(process::live_group_members(group).empty());
}

TEST(Run, CancellingTheCallerEndsTheGroup) {
    using namespace asio::experimental::awaitable_operators;
    std::string pid_file = "/tmp/vorel-run-cancel-" + std::to_string(::getpid());
    auto start = std::chrono::steady_clock::now();
    await_sync([&]() -> asio::awaitable<void> {
        auto strand = asio::make_strand(co_await asio::this_coro::executor);
        co_await asio::co_spawn(strand, [&]() -> asio::awaitable<void> {
            // Long enough for a loaded machine to start the shell and write its id.
            asio::steady_timer t(co_await asio::this_coro::executor, 1s);
            auto which = co_await (process::run(sh("echo $$ > " + pid_file + "; sleep 100 & sleep 100")) ||
                                   t.async_wait(asio::use_awaitable));
            EXPECT_EQ(which.index(), 1u);
        }, asio::use_awaitable);
    }, 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    std::ifstream in(pid_file);
    pid_t group = 0;
    in >> group;
    ::unlink(pid_file.c_str());
    ASSERT_GT(group, 0);
    EXPECT_TRUE(process::live_group_members(group).empty());
}

TEST(Run, KeepsOnlyTheFirstBytesWhileDrainingEverything) {
    RunOptions o;
    o.timeout = 1500ms;
    o.out_limit = 32 * 1024;
    long before = rss_kib();
    auto r = run_sync(Command{.program = "yes"}, o);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.out.size(), 32u * 1024);
    EXPECT_EQ(r.out.substr(0, 4), "y\ny\n");
    EXPECT_TRUE(r.out_truncated);
    // Drained, not left blocked: a pipe nobody reads holds 64 KiB. A loaded machine
    // runs `yes` much slower than the tens of MiB it writes otherwise.
    EXPECT_GT(r.out_total, 1024u * 1024);
    EXPECT_LT(rss_kib() - before, 16 * 1024);
}

// A caller that needs the whole output or nothing: the group ends as soon as standard
// output passes the limit, long before any time bound, and `run_here` waits for it on
// the calling thread.
TEST(Run, EndsTheGroupPastTheOutputLimitWhenAsked) {
    RunOptions o;
    o.timeout = 60s;
    o.out_limit = 32 * 1024;
    o.end_past_out_limit = true;
    auto start = std::chrono::steady_clock::now();
    auto r = process::run_here(sh("echo $$ >&2; exec yes"), o);
    ASSERT_TRUE(r) << r.error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_FALSE(r->timed_out);
    EXPECT_TRUE(r->out_truncated);
    EXPECT_EQ(r->out.size(), 32u * 1024);
    EXPECT_FALSE(r->status.success());
    pid_t pid = std::stoi(r->err);
    EXPECT_NE(::kill(pid, 0), 0) << "the program still runs";
}

TEST(Run, KeepsTheLastStandardErrorLinesWhenAsked) {
    RunOptions o;
    o.err_limit = 8;
    o.err_keep = process::Capture::Keep::Tail;
    auto r = run_sync(sh("for i in 1 2 3 4 5 6; do echo line$i >&2; done; exit 128"), o);
    EXPECT_EQ(r.err, "5\nline6\n");
    EXPECT_EQ(r.status.describe(), "exit code 128");
}
