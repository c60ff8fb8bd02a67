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

// How long after the last call to release_free_memory_soon the allocator is trimmed.
inline constexpr unsigned kReleaseDelayMs = 2000;

// Hands the memory the C allocator holds freed (in every arena) back to the system,
// once, kReleaseDelayMs after the last of a burst of calls, on a worker thread. For
// the moments a large piece of work has just let go of what it used (a streamed
// reply's turn end, a new conversation); never per message. Left alone, the
// allocator keeps such memory for reuse and the process stays at its high mark.
void release_free_memory_soon();

}  // namespace runtime
