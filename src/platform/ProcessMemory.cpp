#include "platform/ProcessMemory.h"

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

}
