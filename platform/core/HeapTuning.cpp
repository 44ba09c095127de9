#include "platform/core/HeapTuning.h"

#include <malloc.h>

namespace {
// 32 MiB is the largest mmap threshold glibc accepts on 64-bit; blocks
// below it come from the heap and are reused.
constexpr int kMmapThreshold = 32 << 20;
// Free memory at the top of a heap is kept up to this much.
constexpr int kTrimThreshold = 64 << 20;
// Each growth of a heap asks for this much more, so that small growths do
// not each cost a system call.
constexpr int kTopPad = 4 << 20;
}  // namespace

void KeepHeapMemory() {
  // Setting any of these also stops glibc from moving the thresholds.
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  mallopt(M_TOP_PAD, kTopPad);
}
