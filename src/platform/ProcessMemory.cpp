#include "platform/ProcessMemory.h"

// Says which C library this is.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ProcessMemory {

void keepLargeBlocksOutOfHeap()
{
#if defined(__GLIBC__)
    // glibc's own starting value; setting it turns the raising off.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

void releaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}
