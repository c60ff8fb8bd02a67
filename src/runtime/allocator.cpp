#include "runtime/allocator.h"

#include <malloc.h>

namespace runtime {

void cap_malloc_arenas() { mallopt(M_ARENA_MAX, kMallocArenas); }

}  // namespace runtime
