/*
 * Binds MediaInfo's C functions at run time and wraps them for callers that use QString.
 * MediaInfoDLL_Load fills one shared table of function pointers at most once, and every wrapper
 * checks that table before it calls through it. Until a load succeeds the wrappers return neutral
 * values, so a caller can run without the library. A handle comes from MediaInfo_New, may open and
 * close several files in turn, and ends with MediaInfo_Delete.
 */
#include "platform/core/MediaInfoDll.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <langinfo.h>
#include <mutex>
#include <string>

namespace {

using NewFn = void* (*)();
using OpenFn = size_t (*)(void*, const wchar_t*);
using OptionFn = const wchar_t* (*)(void*, const wchar_t*, const wchar_t*);
using InformFn = const wchar_t* (*)(void*, size_t);
using GetFn = const wchar_t* (*)(void*, int, size_t, const wchar_t*, int, int);
using CloseFn = void (*)(void*);
using DeleteFn = void (*)(void*);
using BufferInitFn = size_t (*)(void*, uint64_t, uint64_t);
using BufferContinueFn = size_t (*)(void*, uint8_t*, size_t);
using BufferGoToFn = uint64_t (*)(void*);
using BufferFinalizeFn = size_t (*)(void*);

// The last four pointers may stay null in a loaded table; MediaInfo_HasBufferInterface tests them
// separately.
struct Api {
  bool loaded = false;
  NewFn newFn = nullptr;
  OpenFn open = nullptr;
  OptionFn option = nullptr;
  InformFn inform = nullptr;
  GetFn get = nullptr;
  CloseFn close = nullptr;
  DeleteFn del = nullptr;
  BufferInitFn bufferInit = nullptr;
  BufferContinueFn bufferContinue = nullptr;
  BufferGoToFn bufferGoTo = nullptr;
  BufferFinalizeFn bufferFinalize = nullptr;
};

Api gApi;
std::once_flag gOnce;

// The temporary string lives until the end of the full expression, so a c_str() taken from it in a
// call's arguments stays valid during that call.
std::wstring ToWide(const QString& s) { return s.toStdWString(); }

// Copies the characters, so the result does not depend on how long the library keeps its own
// buffer.
QString FromWide(const wchar_t* w) { return w ? QString::fromWCharArray(w) : QString(); }

void Load() {
  const char* name = std::getenv("VELVANNE_MEDIAINFO_LIB");
  // Lazy binding: the library and its own libraries (curl, TLS, Kerberos)
  // import thousands of functions it never calls for a local file; binding
  // them all up front took several milliseconds of every start.  The entry
  // points below are checked all the same.
  void* lib = ::dlopen(name && *name ? name : "libmediainfo.so.0", RTLD_LAZY | RTLD_LOCAL);
  // Returning normally still uses up gOnce, so a failed load is not tried again.
  if (!lib) return;
  Api a;
  a.newFn = reinterpret_cast<NewFn>(::dlsym(lib, "MediaInfo_New"));
  a.open = reinterpret_cast<OpenFn>(::dlsym(lib, "MediaInfo_Open"));
  a.option = reinterpret_cast<OptionFn>(::dlsym(lib, "MediaInfo_Option"));
  a.inform = reinterpret_cast<InformFn>(::dlsym(lib, "MediaInfo_Inform"));
  a.get = reinterpret_cast<GetFn>(::dlsym(lib, "MediaInfo_Get"));
  a.close = reinterpret_cast<CloseFn>(::dlsym(lib, "MediaInfo_Close"));
  a.del = reinterpret_cast<DeleteFn>(::dlsym(lib, "MediaInfo_Delete"));
  a.bufferInit = reinterpret_cast<BufferInitFn>(::dlsym(lib, "MediaInfo_Open_Buffer_Init"));
  a.bufferContinue = reinterpret_cast<BufferContinueFn>(::dlsym(lib, "MediaInfo_Open_Buffer_Continue"));
  a.bufferGoTo = reinterpret_cast<BufferGoToFn>(::dlsym(lib, "MediaInfo_Open_Buffer_Continue_GoTo_Get"));
  a.bufferFinalize = reinterpret_cast<BufferFinalizeFn>(::dlsym(lib, "MediaInfo_Open_Buffer_Finalize"));
  // The buffer functions are left out on purpose: a library without them still serves
  // MediaInfo_Open.
  a.loaded = a.newFn && a.open && a.option && a.inform && a.get && a.close && a.del;
  // Copied only when complete, so after a missing function gApi stays all null instead of half
  // filled.
  if (a.loaded) gApi = a;
  // The library stays loaded for the life of the process.
}

}  // namespace

bool MediaInfoDLL_Load() {
  std::call_once(gOnce, Load);
  return gApi.loaded;
}

// Only reports; it never starts the load, so it is false until MediaInfoDLL_Load has succeeded.
bool MediaInfoDLL_Loaded() { return gApi.loaded; }

MediaInfoHandle MediaInfo_New() { return gApi.loaded ? gApi.newFn() : nullptr; }

size_t MediaInfo_Open(MediaInfoHandle handle, const QString& fileName) {
  if (!gApi.loaded || !handle) return 0;
  return gApi.open(handle, ToWide(fileName).c_str());
}

// A null handle is passed on, unlike in the other wrappers: ServeMediaInfoRequests sets options
// for the whole process that way.
QString MediaInfo_Option(MediaInfoHandle handle, const QString& option, const QString& value) {
  if (!gApi.loaded) return {};
  return FromWide(gApi.option(handle, ToWide(option).c_str(), ToWide(value).c_str()));
}

QString MediaInfo_Inform(MediaInfoHandle handle, size_t reserved) {
  if (!gApi.loaded || !handle) return {};
  return FromWide(gApi.inform(handle, reserved));
}

QString MediaInfo_Get(MediaInfoHandle handle, MediaInfo_stream_C streamKind, size_t streamNumber,
                      const QString& parameter, MediaInfo_info_C infoKind, MediaInfo_info_C searchKind) {
  if (!gApi.loaded || !handle) return {};
  return FromWide(gApi.get(handle, streamKind, streamNumber, ToWide(parameter).c_str(), infoKind, searchKind));
}

// Ends the file but not the handle, which can open the next one.
void MediaInfo_Close(MediaInfoHandle handle) {
  if (gApi.loaded && handle) gApi.close(handle);
}

void MediaInfo_Delete(MediaInfoHandle handle) {
  if (gApi.loaded && handle) gApi.del(handle);
}

bool MediaInfo_HasBufferInterface() {
  return gApi.loaded && gApi.bufferInit && gApi.bufferContinue && gApi.bufferGoTo && gApi.bufferFinalize;
}

// Called again after each seek with the new offset. With a 2000-byte tag skipped in a 10000-byte
// file, fileSize is 8000, and a wish for offset 5000 means seeking the file to 7000 and passing
// 5000 here.
size_t MediaInfo_Open_Buffer_Init(MediaInfoHandle handle, uint64_t fileSize, uint64_t fileOffset) {
  if (!MediaInfo_HasBufferInterface() || !handle) return 0;
  return gApi.bufferInit(handle, fileSize, fileOffset);
}

size_t MediaInfo_Open_Buffer_Continue(MediaInfoHandle handle, const uint8_t* buffer, size_t size) {
  if (!MediaInfo_HasBufferInterface() || !handle) return 0;
  // The library takes a non-const pointer but only reads the bytes.
  return gApi.bufferContinue(handle, const_cast<uint8_t*>(buffer), size);
}

uint64_t MediaInfo_Open_Buffer_Continue_GoTo_Get(MediaInfoHandle handle) {
  // Zero would be a real offset and send the caller back to the start, so "no seek wanted" is the
  // largest value.
  if (!MediaInfo_HasBufferInterface() || !handle) return UINT64_MAX;
  return gApi.bufferGoTo(handle);
}

size_t MediaInfo_Open_Buffer_Finalize(MediaInfoHandle handle) {
  if (!MediaInfo_HasBufferInterface() || !handle) return 0;
  return gApi.bufferFinalize(handle);
}

void EnsureUtf8Locale() {
  std::setlocale(LC_CTYPE, "");
  // Reads the codeset of the locale just set, so it must follow setlocale. If the user's locale
  // could not be set, the \"C\" locale of the program's start is still in force, its codeset is
  // not UTF-8, and the fallback applies. Only LC_CTYPE changes; number formats stay as they were.
  const char* codeset = nl_langinfo(CODESET);
  if (!codeset || std::strcmp(codeset, "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}
