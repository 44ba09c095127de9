// libcurl, loaded on first use rather than at start-up, like FFmpeg
// (FFmpegDll.h).  Call CurlLoad() before anything else here; when it
// returns false no entry of Curl() may be called.
#pragma once

#include <atomic>
#include <curl/curl.h>

#define VV_CURL_FUNCS(X)                                                                                    \
  X(curl_global_init) X(curl_easy_init) X(curl_easy_setopt) X(curl_easy_perform) X(curl_easy_cleanup)        \
  X(curl_easy_strerror) X(curl_multi_init) X(curl_multi_add_handle) X(curl_multi_perform) X(curl_multi_poll) \
  X(curl_multi_info_read) X(curl_multi_remove_handle) X(curl_multi_cleanup) X(curl_slist_append)             \
  X(curl_slist_free_all)

struct TCurlApi {
#define VV_CURL_FIELD(name) decltype(&::name) name = nullptr;
  VV_CURL_FUNCS(VV_CURL_FIELD)
#undef VV_CURL_FIELD
};

// Waits for the late load (LateLoad.h); true when every function above was
// found and the library's global set-up succeeded.
bool CurlLoad();
// The same, giving up once stop is set (LateLoad.h).
bool CurlLoad(const std::atomic<bool>* stop);

// The load itself, run once by the late load's thread.
bool CurlLoadOnce();

// The table; filled only once CurlLoad() has returned true.
const TCurlApi& Curl();
