#include "platform/audio/CurlDll.h"

#include <QtGlobal>

#include "platform/audio/LateLoad.h"

namespace {

TCurlApi gApi;
bool gLoaded = false;  // written by the load thread before it reports

void Load() {
  // The soname of the build pkg-config named at configure time.
  void* lib = OpenLateLibrary("libcurl", "VELVANNE_CURL_LIB", VV_CURL_SONAME);
  if (!lib) return;
  TCurlApi a;
  bool ok = true;
#define VV_CURL_FIND(fn)                                                        \
  a.fn = reinterpret_cast<decltype(a.fn)>(FindLateSymbol("libcurl", lib, #fn)); \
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

bool CurlLoad() { return WaitForLateLoads() && gLoaded; }
bool CurlLoad(const std::atomic<bool>* stop) { return WaitForLateLoads(stop) && gLoaded; }

bool CurlLoadOnce() {
  Load();
  return gLoaded;
}

const TCurlApi& Curl() { return gApi; }
