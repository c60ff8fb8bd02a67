// Limits for the C allocator in this process.
#pragma once

namespace runtime {

// The most allocation arenas the C allocator keeps in this process.
inline constexpr int kMallocArenas = 4;

// Caps the C allocator at kMallocArenas arenas. Call it first in main, before any
// thread starts. Left alone, the allocator gives each new thread an arena of its own
// (up to eight per processor) and each arena keeps what its thread freed: with the
// runtime's two dozen threads, a long streamed chat reply left about 15 MiB more in
// the window's arenas than before it (3 MiB with the cap). Threads then share arenas;
// their own small-block caches keep that cheap.
void cap_malloc_arenas();

}  // namespace runtime
