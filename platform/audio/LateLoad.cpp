#include "platform/audio/LateLoad.h"

#include "platform/audio/CurlDll.h"
#include "platform/audio/FFmpegDll.h"

#include <thread>

void StartLateLoads() {
  // FFmpeg first: every play needs it, only URLs need libcurl.
  std::thread([] {
    vvaudio::FFmpegLoad();
    CurlLoad();
  }).detach();
}
