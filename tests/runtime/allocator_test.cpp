#include "runtime/allocator.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sched.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The arenas the C allocator has made so far in this process, from its own report.
int arena_count() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    if (!out) return -1;
    malloc_info(0, out);
    std::fclose(out);
    std::string report(text, size);
    std::free(text);
    int count = 0;
    for (auto at = report.find("<heap nr="); at != std::string::npos; at = report.find("<heap nr=", at + 1)) ++count;
    return count;
}

// Sixteen threads allocating at the same time, each holding its block until all have
// one. The blocks are written and kept past the threads, so no allocation can be left out.
void allocate_side_by_side() {
    constexpr int kThreads = 16;
    std::barrier all(kThreads);
    std::vector<void*> blocks(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&all, &blocks, i] {
            blocks[i] = std::malloc(4096);
            if (blocks[i]) std::memset(blocks[i], i, 4096);
            all.arrive_and_wait();
        });
    for (auto& t : threads) t.join();
    for (void* block : blocks) std::free(block);
}

// On a thread of its own (so in an arena of its own, not the main one): one large block
// freed, then a dozen blocks of 2 MiB used and freed, as a long reply's event batches
// are. Answers the bytes the arenas hold free afterwards.
std::size_t free_after_large_blocks() {
    std::size_t held = 0;
    std::thread([&held] {
        // Kept where the compiler must assume it is read, so the block is really made.
        [[maybe_unused]] static void* volatile seen;
        void* big = std::malloc(std::size_t{16} << 20);
        seen = big;
        std::memset(big, 1, std::size_t{16} << 20);
        std::free(big);
        std::vector<void*> blocks;
        for (int i = 0; i < 12; ++i) {
            blocks.push_back(std::malloc(std::size_t{2} << 20));
            std::memset(blocks.back(), i, std::size_t{2} << 20);
        }
        for (void* block : blocks) std::free(block);
        held = mallinfo2().fordblks;
    }).join();
    return held;
}

// The allocator's settings are process-wide and cannot be undone, and the arenas a
// thread made stay: each check runs in a fresh copy of this program (a death test in
// the style that re-executes the binary), so the tests hold in any order and in one process.
template <class Check>
void in_fresh_process(Check check) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(check() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(MallocArenas, ThreadsShareAtMostTheCappedNumber) {
    in_fresh_process([] {
        runtime::configure_allocator();
        allocate_side_by_side();
        int arenas = arena_count();
        return arenas > 0 && arenas <= runtime::kMallocArenas;
    });
}

TEST(MallocArenas, UncappedEachThreadGetsItsOwn) {
    // What the cap prevents, so the test above cannot pass by accident. The allocator
    // makes an arena for a thread that finds the others busy: on a process held to a few
    // processors the threads rarely allocate side by side, and two cores gave two to four
    // arenas without any cap.
    cpu_set_t cpus;
    if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) < 2 * runtime::kMallocArenas)
        GTEST_SKIP() << "only " << CPU_COUNT(&cpus) << " processors for this process";
    in_fresh_process([] {
        allocate_side_by_side();
        return arena_count() > runtime::kMallocArenas;
    });
}

TEST(MallocThresholds, LargeBlocksGoBackWhenFreed) {
    in_fresh_process([] {
        runtime::configure_allocator();
        return free_after_large_blocks() < (std::size_t{4} << 20);
    });
}

TEST(MallocThresholds, UntunedTheArenaKeepsThem) {
    // What the fixed thresholds prevent: the large block freed first teaches the
    // allocator to serve 2 MiB blocks from the arena and to keep its top.
    in_fresh_process([] { return free_after_large_blocks() > (std::size_t{16} << 20); });
}

}  // namespace
