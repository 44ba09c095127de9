// velvanne-mediainfo: reads files with MediaInfo for the player's add
// workers, one request at a time on its standard input and output.
#include "platform/core/HeapTuning.h"
#include "platform/core/MediaInfoWorker.h"

#include <csignal>
#include <sys/prctl.h>

int main() {
  // Ends with the thread that started it, even when that one is killed.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::signal(SIGPIPE, SIG_IGN);
  // MediaInfo allocates and frees a large buffer for every file: kept, it
  // costs no system calls and page faults each time.
  KeepHeapMemory();
  EnsureUtf8Locale();
  return ServeMediaInfoRequests(0, 1);
}
