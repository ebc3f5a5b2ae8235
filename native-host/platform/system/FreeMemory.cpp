// SPDX-License-Identifier: MIT
#include "FreeMemory.h"

#include <malloc.h>

namespace vexlo {

// Wraps two glibc allocator calls; built against another C library, both functions do nothing.
void releaseFreeMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void keepOneAllocatorArena()
{
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 1);
#endif
}

} // namespace vexlo
