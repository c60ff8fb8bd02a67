// Limits for the C allocator in this process.
#pragma once

namespace runtime {

// The most allocation arenas the C allocator keeps in this process.
inline constexpr int kMallocArenas = 4;

// Above this size a block gets pages of its own, handed back to the system when freed.
inline constexpr int kMallocMapFrom = 256 << 10;

// Free memory at the top of an arena beyond this much goes back to the system.
inline constexpr int kMallocTrimFrom = 1 << 20;

// Sets the C allocator's limits for this process. Call it first in main, before any
// thread starts.
// - At most kMallocArenas arenas. Left alone, the allocator gives each new thread an
//   arena of its own (up to eight per processor) and each arena keeps what its thread
//   freed: with the runtime's two dozen threads, a long streamed chat reply left about
//   15 MiB more in the window's arenas than before it (3 MiB with the cap). Threads
//   then share arenas; their own small-block caches keep that cheap.
// - Fixed thresholds for mapping and trimming. Left alone, freeing one large block
//   (an event batch of a long reply is megabytes) raises both to that block's size,
//   up to 32 and 64 MiB; from then on blocks of that size come from the arenas and
//   the free space at an arena's top is never given back, and malloc_trim does not
//   reach the top of a thread's arena: after four long replies the window's arenas
//   held 56 MB free out of 69.
void configure_allocator();

// How long after the last call to release_free_memory_soon the allocator is trimmed.
inline constexpr unsigned kReleaseDelayMs = 2000;

// Hands the memory the C allocator holds freed (in every arena) back to the system,
// once, kReleaseDelayMs after the last of a burst of calls, on a worker thread. For
// the moments a large piece of work has just let go of what it used (a streamed
// reply's turn end, a new conversation); never per message. Left alone, the
// allocator keeps such memory for reuse and the process stays at its high mark.
void release_free_memory_soon();

}  // namespace runtime
