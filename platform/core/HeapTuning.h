#pragma once
// glibc hands freed memory back to the system as soon as the top of the
// heap holds a little more than a small threshold, and serves blocks above
// a threshold that it keeps moving with mmap.  Reading one file after
// another (a tag body, a picture, their copies) then pays page faults and
// munmap for every file.  Fixed, larger thresholds keep that memory for
// the next file.  Call once at the start of main, before any thread.
void KeepHeapMemory();
