#include "platform/audio/FFmpegDll.h"

#include <QtGlobal>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>

namespace vvaudio {
namespace {

TFFmpegApi gApi;
bool gLoaded = false;
std::once_flag gOnce;

#define VV_STR2(x) #x
#define VV_STR(x) VV_STR2(x)

// The soname of the major version the headers describe, so that the
// structures we read match the library's.
void* Open(const char* envName, const char* soname) {
  const char* name = std::getenv(envName);
  if (!name || !*name) name = soname;
  void* lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!lib) qWarning("FFmpeg: cannot load %s: %s", name, ::dlerror());
  return lib;
}

void* Find(void* lib, const char* name) {
  void* f = lib ? ::dlsym(lib, name) : nullptr;
  if (lib && !f) qWarning("FFmpeg: %s not found", name);
  return f;
}

void Load() {
  void* util = Open("VELVANNE_AVUTIL_LIB", "libavutil.so." VV_STR(LIBAVUTIL_VERSION_MAJOR));
  void* swr = Open("VELVANNE_SWRESAMPLE_LIB", "libswresample.so." VV_STR(LIBSWRESAMPLE_VERSION_MAJOR));
  void* codec = Open("VELVANNE_AVCODEC_LIB", "libavcodec.so." VV_STR(LIBAVCODEC_VERSION_MAJOR));
  void* format = Open("VELVANNE_AVFORMAT_LIB", "libavformat.so." VV_STR(LIBAVFORMAT_VERSION_MAJOR));
  TFFmpegApi a;
  bool ok = util && swr && codec && format;
#define VV_FFMPEG_FIND(lib, name)                                \
  a.name = reinterpret_cast<decltype(a.name)>(Find(lib, #name)); \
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

bool FFmpegLoad() {
  std::call_once(gOnce, Load);
  return gLoaded;
}

const TFFmpegApi& Av() { return gApi; }

}  // namespace vvaudio
