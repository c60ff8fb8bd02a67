/*
 * Drives task groups through spawning, waiting and cancelling, mostly on an io_context that the
 * test itself turns with poll, so that each step happens at a known point. The sleeping tasks
 * count how they ended in integers owned by the test, and those counts show whether a cancel
 * reached them. One case moves the loop to a second thread to wake a blocked waiter, and the last
 * uses the process-wide runtime and its background group.
 */
#include "runtime/task_group.h"

#include <atomic>

#include <gtest/gtest.h>

#include <asio/redirect_error.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>

#include "runtime/asio_runtime.h"
#include "runtime/background.h"

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Sleeps far longer than any test runs, so only cancellation ends it; records how it ended.
asio::awaitable<void> sleep_long(int& aborted, int& finished) {
    asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
    asio::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // Counted apart from finished, so a timer that ran out or failed otherwise would show as a
    // difference between the two.
    if (ec == asio::error::operation_aborted) ++aborted;
    ++finished;
}

asio::awaitable<void> wait_then_mark(runtime::TaskGroup& group, bool& woke) {
    auto emptied = group.wait();
    co_await std::move(emptied);
    woke = true;
}

TEST(TaskGroup, CancelReachesEveryRunningTaskAndWaitResumesWhenTheLastEnds) {
    asio::io_context io;
    runtime::TaskGroup group;
    int aborted = 0, finished = 0;
    for (int i = 0; i < 3; ++i) group.spawn(io, sleep_long(aborted, finished));
    // A task that ends by itself leaves the group without anyone cancelling it.
    bool quick_ran = false;
    auto quick = [&]() -> asio::awaitable<void> {
        quick_ran = true;
        co_return;
    };
    group.spawn(io, quick());
    // Runs whatever is ready and returns without waiting for the one-hour timers. Afterwards the
    // quick task has left the group and the three sleepers remain.
    io.poll();
    EXPECT_TRUE(quick_ran);
    EXPECT_EQ(group.size(), 3u);

    bool woke = false;
    asio::co_spawn(io, wait_then_mark(group, woke), asio::detached);
    io.poll();
    EXPECT_FALSE(woke) << "the wait must hold while tasks run";

    // The poll that follows delivers the aborted waits, and the last task to end also resumes the
    // waiting coroutine within that same poll.
    group.cancel();
    io.poll();
    EXPECT_EQ(aborted, 3);
    EXPECT_EQ(finished, 3);
    EXPECT_EQ(group.size(), 0u);
    EXPECT_TRUE(woke);
}

TEST(TaskGroup, WaitOnAnEmptyGroupReturnsAtOnce) {
    asio::io_context io;
    runtime::TaskGroup group;
    bool woke = false;
    asio::co_spawn(io, wait_then_mark(group, woke), asio::detached);
    io.poll();
    EXPECT_TRUE(woke);
    // A zero bound still answers true here, since an empty group needs no waiting.
    EXPECT_TRUE(group.wait_blocking(0ms));
}

TEST(TaskGroup, CancelSkipsTasksStartedAfterItAndTasksOnStrandsFromOtherThreads) {
    asio::io_context io;
    auto strand = asio::make_strand(io);
    runtime::TaskGroup group;
    int aborted = 0, finished = 0;
    group.spawn(strand, sleep_long(aborted, finished));
    io.poll();
    group.cancel();
    // Started after the cancel, so it must keep sleeping: one task is aborted and one is left in
    // the group.
    group.spawn(strand, sleep_long(aborted, finished));
    io.poll();
    EXPECT_EQ(aborted, 1);
    EXPECT_EQ(group.size(), 1u);
    // Nobody turns the loop during this wait, so the remaining task cannot end and the bound runs
    // out.
    EXPECT_FALSE(group.wait_blocking(10ms));

    // Cancelled from another thread while the loop runs: the group empties and a
    // blocked waiter outside the loop wakes.
    io.restart();
    std::thread loop([&] {
        // Keeps the context from stopping when its last task ends, so run_one_for waits for work
        // instead of returning at once.
        auto work = asio::make_work_guard(io);
        while (!group.wait_blocking(0ms)) io.run_one_for(50ms);
    });
    group.cancel();
    EXPECT_TRUE(group.wait_blocking(60s));
    // The counters are plain integers written on the loop thread, so they are read only after the
    // join.
    loop.join();
    EXPECT_EQ(aborted, 2);
    EXPECT_EQ(finished, 2);
}

TEST(TaskGroup, AWaitRacedAgainstABoundEndsWhenTheBoundDoes) {
    asio::io_context io;
    runtime::TaskGroup group;
    int aborted = 0, finished = 0;
    group.spawn(io, sleep_long(aborted, finished));
    bool bounded = false;
    auto race = [&]() -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer bound(co_await asio::this_coro::executor, 1ms);
        auto emptied = group.wait();
        auto v = co_await (std::move(emptied) || bound.async_wait(asio::use_awaitable));
        // Index 1 is the timer, the second operand of the race. The group's wait loses because its
        // task sleeps for an hour.
        bounded = v.index() == 1;
    };
    asio::co_spawn(io, race(), asio::detached);
    // Ends as soon as the bound fires, and gives up after 1000 turns of at most 10 ms, about ten
    // seconds.
    for (int i = 0; i < 1000 && !bounded; ++i) io.run_one_for(10ms);
    EXPECT_TRUE(bounded);
    // Giving up the wait leaves the task itself running; only the cancel below ends it.
    EXPECT_EQ(finished, 0);
    group.cancel();
    io.poll();
    EXPECT_EQ(aborted, 1);
}

TEST(TaskGroup, TheApplicationsEndCancelsItsBackgroundTasksAndWaitsForThem) {
    runtime::Runtime::instance();
    // Atomic because the task sets them on a runtime thread while this thread reads them.
    std::atomic<bool> started{false}, ended{false};
    auto task = [&]() -> asio::awaitable<void> {
        started = true;
        asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
        asio::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        ended = ec == asio::error::operation_aborted;
    };
    runtime::background_tasks().spawn(asio::make_strand(runtime::io_context()), task());
    for (int i = 0; i < 10000 && !started; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(started);
    EXPECT_TRUE(runtime::end_background_tasks(60s));
    EXPECT_TRUE(ended);
}

}  // namespace
