// The runtime's end: its threads are joined, within a bound that a step stuck on the
// blocking pool cannot stretch. Each case stops the process-wide runtime, so it runs
// in a process of its own.
#include "runtime/runtime.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Stops a runtime whose blocking pool runs one step that ends once `release` is set
// (at once, or never); the process's exit status says whether the threads were joined.
[[noreturn]] void stop_with_a_step(bool release_at_once) {
    auto& rt = runtime::Runtime::instance();
    std::atomic<bool> release{release_at_once};
    std::promise<void> started;
    rt.spawn_blocking([&] {
        started.set_value();
        while (!release) std::this_thread::sleep_for(5ms);
    });
    started.get_future().wait();
    const bool joined = rt.stop(release_at_once ? 60s : 300ms);
    std::_Exit(joined ? 0 : 3);
}

}  // namespace

TEST(RuntimeStop, JoinsItsThreadsUnlessAStepOutlastsTheBound) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(stop_with_a_step(true), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(stop_with_a_step(false), ::testing::ExitedWithCode(3), "");
}
