#include "platform/audio/CurlDll.h"

#include <QtGlobal>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>

namespace {

TCurlApi gApi;
bool gLoaded = false;
std::once_flag gOnce;

void Load() {
  // The soname of the build pkg-config named at configure time.
  const char* file = std::getenv("VELVANNE_CURL_LIB");
  if (!file || !*file) file = VV_CURL_SONAME;
  void* lib = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    qWarning("libcurl: cannot load %s: %s", file, ::dlerror());
    return;
  }
  TCurlApi a;
  bool ok = true;
#define VV_CURL_FIND(fn)                                         \
  a.fn = reinterpret_cast<decltype(a.fn)>(::dlsym(lib, #fn));    \
  if (!a.fn) qWarning("libcurl: %s not found in %s", #fn, file); \
  ok = ok && a.fn;
  VV_CURL_FUNCS(VV_CURL_FIND)
#undef VV_CURL_FIND
  if (!ok) return;
  if (a.curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    qWarning("libcurl: global initialisation failed");
    return;
  }
  gApi = a;
  gLoaded = true;
  // The library stays loaded for the life of the process.
}

}  // namespace

bool CurlLoad() {
  std::call_once(gOnce, Load);
  return gLoaded;
}

const TCurlApi& Curl() { return gApi; }
