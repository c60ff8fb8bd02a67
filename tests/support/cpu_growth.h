// Test helper: how the processor time of some work grows as its input doubles, to
// tell linear work from quadratic work without gating on an absolute speed.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>

#include "support/thread_cpu.h"

namespace testsupport {

// The processor time `work()` takes on the calling thread, the fastest of three runs.
template <class Work>
std::chrono::nanoseconds fastest_cpu(Work work) {
    std::chrono::nanoseconds best = std::chrono::nanoseconds::max();
    for (int i = 0; i < 3; ++i) {
        const auto start = thread_cpu_time();
        work();
        best = std::min(best, thread_cpu_time() - start);
    }
    return best;
}

struct Growth {
    std::size_t reached = 0;  // the largest size timed
    // The factor per doubling from the first size to `reached`, averaged over the range:
    // caches make single doublings uneven. Linear work about 2, quadratic work 4 or more.
    double per_doubling = 0;
};

// Times `work(prepare(n))` on the calling thread for n = first, 2 first, ... up to
// `last`, the fastest of three runs each (preparing is not timed). It stops early once
// the runs have taken `budget` of processor time, so that work growing much faster
// than its input fails in seconds rather than hours.
template <class Prepare, class Work>
Growth cpu_growth(std::size_t first, std::size_t last, std::chrono::seconds budget, Prepare prepare, Work work) {
    Growth out;
    std::chrono::nanoseconds spent{0}, at_first{0}, latest{0};
    int doublings = 0;
    for (std::size_t n = first; n <= last && spent < budget; n *= 2) {
        auto input = prepare(n);
        const auto before = thread_cpu_time();
        const auto best = fastest_cpu([&] { work(input); });
        spent += thread_cpu_time() - before;
        if (n == first) at_first = std::max(best, std::chrono::nanoseconds(1));
        else ++doublings;
        latest = best;
        out.reached = n;
    }
    if (doublings > 0)
        out.per_doubling = std::pow(static_cast<double>(latest.count()) / static_cast<double>(at_first.count()),
                                    1.0 / doublings);
    return out;
}

}  // namespace testsupport
