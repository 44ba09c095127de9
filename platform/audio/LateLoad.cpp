#include "platform/audio/LateLoad.h"

#include "platform/audio/CurlDll.h"
#include "platform/audio/FFmpegDll.h"

#include <QtGlobal>
#include <cstdlib>
#include <dlfcn.h>
#include <thread>

void StartLateLoads() {
  // FFmpeg first: every play needs it, only URLs need libcurl.
  std::thread([] {
    vvaudio::FFmpegLoad();
    CurlLoad();
  }).detach();
}

void* OpenLateLibrary(const char* what, const char* envName, const char* soname) {
  const char* name = std::getenv(envName);
  if (!name || !*name) name = soname;
  void* lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!lib) qWarning("%s: cannot load %s: %s", what, name, ::dlerror());
  return lib;
}

void* FindLateSymbol(const char* what, void* lib, const char* name) {
  void* f = lib ? ::dlsym(lib, name) : nullptr;
  if (lib && !f) qWarning("%s: %s not found", what, name);
  return f;
}
