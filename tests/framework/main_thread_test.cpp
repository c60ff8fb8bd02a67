#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/main_thread.h"

namespace {

// Runs the default context's ready work on this thread until `done` holds.
template <class Done>
void iterate_until(Done done) {
    for (int i = 0; i < 1000 && !done(); ++i) g_main_context_iteration(nullptr, FALSE);
}

// Work posted from a worker while no loop runs (before the window's loop starts,
// after it ends) waits for the window's thread instead of running on the worker;
// posted on the window's thread itself it runs at once.
TEST(MainThread, WorkFromAWorkerRunsOnTheWindowsThread) {
    framework::mark_main_thread();
    const std::thread::id window = std::this_thread::get_id();
    std::vector<std::thread::id> ran;
    std::atomic<int> count{0};
    auto post = [&] {
        framework::post_main([&] {
            ran.push_back(std::this_thread::get_id());
            ++count;
        });
    };
    for (int round = 0; round < 2; ++round) {
        std::thread worker([&] {
            EXPECT_FALSE(framework::on_main_thread());
            post();
        });
        worker.join();
        // Nothing ran on the worker, and nothing ran before this thread's loop turned.
        EXPECT_EQ(count.load(), round);
        iterate_until([&] { return count.load() == round + 1; });
        ASSERT_EQ(count.load(), round + 1);
        EXPECT_EQ(ran.back(), window);
    }
    post();
    EXPECT_EQ(count.load(), 3);
    EXPECT_EQ(ran.back(), window);
}

}  // namespace
