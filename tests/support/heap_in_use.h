// The bytes the C allocator has handed out and not had back, over all its arenas
// (large blocks it maps on their own included): what the process holds live.
#pragma once

#include <malloc.h>

#include <cstddef>

namespace test {

inline std::size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

}  // namespace test
