#include "platform/audio/FFmpegDll.h"

#include <QtGlobal>

#include "platform/audio/LateLoad.h"

namespace vvaudio {
namespace {

TFFmpegApi gApi;
bool gLoaded = false;  // written by the load thread before it reports

#define VV_STR2(x) #x
#define VV_STR(x) VV_STR2(x)

// The sonames of the major versions the headers describe, so that the
// structures we read match the libraries'.
void* Open(const char* envName, const char* soname) { return OpenLateLibrary("FFmpeg", envName, soname); }

void Load() {
  void* util = Open("VELVANNE_AVUTIL_LIB", "libavutil.so." VV_STR(LIBAVUTIL_VERSION_MAJOR));
  void* swr = Open("VELVANNE_SWRESAMPLE_LIB", "libswresample.so." VV_STR(LIBSWRESAMPLE_VERSION_MAJOR));
  void* codec = Open("VELVANNE_AVCODEC_LIB", "libavcodec.so." VV_STR(LIBAVCODEC_VERSION_MAJOR));
  void* format = Open("VELVANNE_AVFORMAT_LIB", "libavformat.so." VV_STR(LIBAVFORMAT_VERSION_MAJOR));
  TFFmpegApi a;
  bool ok = util && swr && codec && format;
#define VV_FFMPEG_FIND(lib, name)                                                    \
  a.name = reinterpret_cast<decltype(a.name)>(FindLateSymbol("FFmpeg", lib, #name)); \
  ok = ok && a.name;
#define VV_AVUTIL_FIND(name) VV_FFMPEG_FIND(util, name)
#define VV_SWRESAMPLE_FIND(name) VV_FFMPEG_FIND(swr, name)
#define VV_AVCODEC_FIND(name) VV_FFMPEG_FIND(codec, name)
#define VV_AVFORMAT_FIND(name) VV_FFMPEG_FIND(format, name)
  VV_AVUTIL_FUNCS(VV_AVUTIL_FIND)
  VV_SWRESAMPLE_FUNCS(VV_SWRESAMPLE_FIND)
  VV_AVCODEC_FUNCS(VV_AVCODEC_FIND)
  VV_AVFORMAT_FUNCS(VV_AVFORMAT_FIND)
#undef VV_FFMPEG_FIND
  if (!ok) return;
  a.av_log_set_level(AV_LOG_FATAL);
  gApi = a;
  gLoaded = true;
  // The libraries stay loaded for the life of the process.
}

}  // namespace

bool FFmpegLoad() { return WaitForLateLoads() && gLoaded; }

bool FFmpegLoadOnce() {
  Load();
  return gLoaded;
}

const TFFmpegApi& Av() { return gApi; }

}  // namespace vvaudio
