/*
 * Sets fixed malloc limits, and trims freed memory from a delayed timer on the runtime.
 */
#include "runtime/allocator.h"

#include <malloc.h>

#include <atomic>

#include "runtime/runtime.h"

namespace runtime {

void configure_allocator() {
    mallopt(M_ARENA_MAX, kMallocArenas);
    mallopt(M_MMAP_THRESHOLD, kMallocMapFrom);
    mallopt(M_TRIM_THRESHOLD, kMallocTrimFrom);
}

void release_free_memory_soon() {
    static std::atomic<unsigned> latest{0};
    const unsigned mine = ++latest;
    Runtime::instance().after(kReleaseDelayMs, [mine] {
        // After calls at 0 and 1500 ms, the first timer holds 1 but reads 2 and skips; the second
        // trims at about 3500 ms.
        if (latest.load() == mine) malloc_trim(0);
    });
}

}  // namespace runtime
