// Test helper: the calling thread's processor time, which other work on a loaded
// machine does not stretch; for bounds that tell linear work from quadratic work.
#pragma once

#include <time.h>

#include <chrono>

namespace testsupport {

inline std::chrono::nanoseconds thread_cpu_time() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace testsupport
