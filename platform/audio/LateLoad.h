// FFmpeg and libcurl are loaded on first use, on one background thread that
// starts no other: dlopen holds the loader's lock while it maps a library
// and its dependencies, and every thread creation of the process waits for
// that lock.  StartLateLoads() begins the load ahead of the first use, once
// the main thread first waits for events after it was called (the window has
// painted and the command line's files have been added), so that the window
// creates no threads during the load; an add of thousands of files begins it
// once its own threads are made (StartLateLoadsNow), so that a play during
// the add finds it done.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

// What the load found: each flag true when that part is there.
struct TLateLoadReport {
  bool FFmpeg = false;  // every FFmpeg function we call
  bool Aac = false;     // FFmpeg's decoders of the plug-in formats
  bool Wma = false;
  bool Tak = false;
  bool Curl = false;  // every libcurl function we call, set up
};

// Starts the load when the calling (main) thread next waits for events.
void StartLateLoads();

// Starts the load at once when nothing has begun it, unless the program is
// closing: for a caller that has made its threads and whose work will soon
// need the libraries.
void StartLateLoadsNow();

// The window is closing: no load begins from now on, whoever waits for one
// (a thread the close gave up on could otherwise begin it while exit()
// tears the libraries down under it).
void CancelPendingLateLoads();
// A window opens: loads may begin (again, where one process opens several
// windows in turn, as the tests do).
void AllowLateLoads();

// Runs done on context's thread once the load has finished (at once, queued,
// when it has); dropped when context is gone by then.  Main thread only.
// From then on another thread's first use waits up to kLateLoadDeferMs for
// the main thread to start the load before it starts it itself.
constexpr int kLateLoadDeferMs = 2000;
void OnLateLoadsDone(QObject* context, std::function<void(const TLateLoadReport&)> done);

// The main thread will not start the load any more (the sound layer is
// released): another thread's first use starts it at once.
void EndLateLoadDeferral();

// Starts the load now when it has not started and waits for it to finish.
// The main thread keeps handling events (user input aside) while it waits
// and gives up when the application quits; another thread gives up then
// too, or after kLateLoadWaitMs.  False when it gave up.
constexpr int kLateLoadWaitMs = 10000;
bool WaitForLateLoads();
// The same on a thread other than the main one, giving up too once stop
// (when given) is set: a close's stop ends the wait for a load that the
// closing window will not start.
bool WaitForLateLoads(const std::atomic<bool>* stop);

// A thread that runs in the late-loaded libraries (a stream's download or
// its decoding, which a stopped open or a close does not wait for) counts
// itself from before its start to its end.
void BeginLateLibraryThread();
void EndLateLibraryThread();

// A thread of the program's own while it is in those libraries (a stream's
// open, which a close may give up on).
class TInLateLibraries {
 public:
  TInLateLibraries() { BeginLateLibraryThread(); }
  ~TInLateLibraries() { EndLateLibraryThread(); }
  TInLateLibraries(const TInLateLibraries&) = delete;
  TInLateLibraries& operator=(const TInLateLibraries&) = delete;
};

// A detached thread of that kind, counted until its callable and all that
// it holds are gone.
struct TLateLibraryThread {
  template <class F>
  static void Start(F f) {
    BeginLateLibraryThread();
    try {
      std::thread([f = std::move(f)]() mutable {
        {
          F body = std::move(f);
          body();
        }
        EndLateLibraryThread();
      }).detach();
    } catch (...) {
      EndLateLibraryThread();
      throw;
    }
  }
};

// Before the program ends with status: a load still running, or a thread
// still in those libraries, would race their exit handlers and destructors,
// so this waits for them up to kLateLoadExitWaitMs (a load takes about a
// tenth of a second, a stopped transfer ends at once), and past that ends
// the program at once without them.
constexpr int kLateLoadExitWaitMs = 300;
void FinishLateLoadsBeforeExit(int status);

// The report once the load has finished, without waiting.
std::optional<TLateLoadReport> LateLoadReport();

// dlopen of the file that the environment variable envName names (a test
// seam), else of soname; logs under what and returns null on failure.
void* OpenLateLibrary(const char* what, const char* envName, const char* soname);

// dlsym that logs a missing function under what.
void* FindLateSymbol(const char* what, void* lib, const char* name);
