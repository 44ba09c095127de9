#include "platform/core/HeapTuning.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {
// 32 MiB is the largest mmap threshold glibc accepts on 64-bit; blocks
// below it come from the heap and are reused.
constexpr int kMmapThreshold = 32 << 20;
// Free memory at the top of a heap is kept up to this much.
constexpr int kTrimThreshold = 64 << 20;
// Each growth of a heap asks for this much more, so that small growths do
// not each cost a system call.
constexpr int kTopPad = 4 << 20;
// One heap for every thread: the trim threshold holds for each heap, and a
// heap per worker kept up to 64 MB apiece (250 MB resident after an add of
// 60 files with 8 MB covers, against 150 MB with one heap and 195 MB with
// glibc's own settings, whose adds were slower).
constexpr int kArenas = 1;
}  // namespace

void KeepHeapMemory() {
  // Setting any of these also stops glibc from moving the thresholds.
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  mallopt(M_TOP_PAD, kTopPad);
  mallopt(M_ARENA_MAX, kArenas);
}

void PrepareHeap(size_t bytes) {
  // Pieces below the mmap threshold come from the heap and stay there once
  // freed, merged into its free top.
  constexpr size_t kPiece = 16 << 20;
  // A free top above the trim threshold goes back to the system at once,
  // and with it all the room made here; a huge or damaged file would only
  // cost its size in memory for nothing.
  bytes = std::min(bytes, size_t(kTrimThreshold) - kPiece);
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  std::vector<void*> pieces;
  for (size_t done = 0; done < bytes; done += kPiece) {
    void* p = std::malloc(kPiece);
    if (!p) break;
    pieces.push_back(p);
    const uintptr_t begin = (uintptr_t(p) + page - 1) & ~(page - 1);
    const uintptr_t end = (uintptr_t(p) + kPiece) & ~(page - 1);
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    if (madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) != 0)
      for (uintptr_t a = begin; a < end; a += page) *reinterpret_cast<volatile char*>(a) = 0;
  }
  for (void* p : pieces) std::free(p);
}
