#pragma once

// The process's own memory, as the C library keeps it.
namespace ProcessMemory {

// Every block over 128 KiB (a panel's first picture, a decoded image) gets pages of its own that
// go back to the system when it is freed. By default the C library raises that bound to the
// largest block freed so far, so start-up's large passing buffers would land in the heap and keep
// an idle Corvane at their high-water mark. Call first thing in main().
void keepLargeBlocksOutOfHeap();
// Gives the pages of freed blocks back to the system (start-up's passing work, say).
void releaseFreedMemory();

}
