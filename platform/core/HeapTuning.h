#pragma once

#include <cstddef>

// glibc hands freed memory back to the system as soon as the top of the
// heap holds a little more than a small threshold, and serves blocks above
// a threshold that it keeps moving with mmap.  Reading one file after
// another (a tag body, a picture, their copies) then pays page faults and
// munmap for every file.  Fixed, larger thresholds keep that memory for
// the next file; all threads share one heap, so that what is kept is kept
// once.  Call once at the start of main, before any thread.
void KeepHeapMemory();

// Makes the heap room for a load of about this many bytes of small blocks
// in a few large steps, instead of one page fault for every page the load
// touches; at most as much as the heap keeps once it is freed.
void PrepareHeap(size_t bytes);
