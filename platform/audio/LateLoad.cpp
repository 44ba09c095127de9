#include "platform/audio/LateLoad.h"

#include "platform/audio/CurlDll.h"
#include "platform/audio/FFmpegDll.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::mutex gLock;
std::condition_variable gFinishedCond;
bool gStarted = false;                // under gLock
bool gDeferred = false;               // under gLock: the main thread starts the load
std::condition_variable gStartedCond;
std::atomic<bool> gQuitting{false};  // the application quits: nobody waits any more
std::atomic<bool> gCancelled{false};  // the window closes: no load is begun for its waits
// How soon a waiting thread sees its stop.
constexpr auto kLateLoadStopSlice = std::chrono::milliseconds(20);
TLateLoadReport gReport;              // written before gFinished
std::atomic<bool> gFinished{false};
int gLibraryThreads = 0;              // under gLock; gFinishedCond tells of each end

// Main thread only.
struct TWaiting {
  QPointer<QObject> Context;
  std::function<void(const TLateLoadReport&)> Done;
};
std::vector<TWaiting>& Waiting() {
  static std::vector<TWaiting> w;
  return w;
}

bool OnMainThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

void DeliverReport() {
  std::vector<TWaiting> waiting;
  waiting.swap(Waiting());
  for (const TWaiting& w : waiting)
    if (w.Context) w.Done(gReport);
}

void PostDelivery() {
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, &DeliverReport, Qt::QueuedConnection);
}

void EndWithoutLibraryDestructors(int status, void*) { FinishLateLoadsBeforeExit(status); }

void RunLoads() {
  TLateLoadReport r;
  // FFmpeg first: every play needs it, only URLs need libcurl.
  r.FFmpeg = vvaudio::FFmpegLoadOnce();
  if (r.FFmpeg) {
    const auto has = [](AVCodecID id) { return vvaudio::Av().avcodec_find_decoder(id) != nullptr; };
    r.Aac = has(AV_CODEC_ID_AAC);
    r.Wma = has(AV_CODEC_ID_WMAV2);
    r.Tak = has(AV_CODEC_ID_TAK);
  }
  r.Curl = CurlLoadOnce();
  {
    std::lock_guard<std::mutex> lk(gLock);
    gReport = r;
    gFinished.store(true);
  }
  gFinishedCond.notify_all();
  PostDelivery();
}

// A thread made while the load maps libraries waits for the load to end.
// The raster engine starts the global pool's threads on demand while the
// window paints, so they are all made first (they idle until their expiry).
void MakePoolThreads() {
  QThreadPool* pool = QThreadPool::globalInstance();
  if (!pool) return;  // gone at the very end
  const int count = pool->maxThreadCount();
  // Each task holds its thread until all are started, so none is reused.
  auto go = std::make_shared<QSemaphore>();
  for (int i = 0; i < count; ++i) pool->start([go] { go->acquire(); });
  go->release(count);
}

// False when no load runs or ran, nor will.
bool StartNow() {
  {
    std::lock_guard<std::mutex> lk(gLock);
    if (gStarted) return true;
    // Once the window closes no load begins, whoever asks: a thread the
    // close gave up on could otherwise begin one while exit() tears the
    // libraries down under it.
    if (gCancelled.load()) return false;
    gStarted = true;
    ::on_exit(&EndWithoutLibraryDestructors, nullptr);
    MakePoolThreads();
    std::thread(&RunLoads).detach();
  }
  gStartedCond.notify_all();
  return true;
}

// Waits that other threads make end when the application quits: the close
// joins them, and a load that never ends must not hold it up.
void WatchQuit() {
  static bool watching = false;
  if (watching || !OnMainThread()) return;
  watching = true;
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] {
    {
      std::lock_guard<std::mutex> lk(gLock);
      gQuitting.store(true);
    }
    gFinishedCond.notify_all();
    gStartedCond.notify_all();
  });
}

}  // namespace

void StartLateLoads() {
  WatchQuit();
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  if (!dispatcher) {
    StartNow();
    return;
  }
  // The add loop only polls for events, so the first wait comes after it.
  auto once = std::make_shared<QMetaObject::Connection>();
  *once = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher, [once] {
    QObject::disconnect(*once);
    StartLateLoadsNow();
  });
}

void StartLateLoadsNow() {
  if (!gCancelled.load()) StartNow();
}

void CancelPendingLateLoads() {
  // Under the lock: a StartNow that has looked at the flag has also started.
  std::lock_guard<std::mutex> lk(gLock);
  gCancelled.store(true);
}

void AllowLateLoads() {
  std::lock_guard<std::mutex> lk(gLock);
  gCancelled.store(false);
}

void EndLateLoadDeferral() {
  {
    std::lock_guard<std::mutex> lk(gLock);
    if (!gDeferred) return;
    gDeferred = false;
  }
  gStartedCond.notify_all();
}

void OnLateLoadsDone(QObject* context, std::function<void(const TLateLoadReport&)> done) {
  WatchQuit();
  {
    std::lock_guard<std::mutex> lk(gLock);
    gDeferred = true;
  }
  Waiting().push_back({context, std::move(done)});
  if (gFinished.load()) PostDelivery();
}

bool WaitForLateLoads() { return WaitForLateLoads(nullptr); }

bool WaitForLateLoads(const std::atomic<bool>* stop) {
  if (gFinished.load()) return true;
  if (OnMainThread()) {
    if (!StartNow()) return false;
    // A load that never ends (a hung file system) must leave the window and
    // SIGTERM answered; QCoreApplication::exit() ends this loop too.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&loop] {
      if (gFinished.load()) loop.quit();
    });
    poll.start(5);
    if (!gFinished.load() && !gQuitting.load()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    return gFinished.load();
  }
  const auto stopped = [stop] { return stop && stop->load(); };
  // Waits for until in slices short enough to see the stop soon.
  const auto waitFor = [&](std::unique_lock<std::mutex>& lk, std::condition_variable& cv, int ms, auto until) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!until() && !stopped() && std::chrono::steady_clock::now() < end)
      cv.wait_for(lk, std::min<std::chrono::steady_clock::duration>(kLateLoadStopSlice,
                                                                    end - std::chrono::steady_clock::now()));
  };
  std::unique_lock<std::mutex> lk(gLock);
  // The window's own start of the load comes first when it is about to.
  if (gDeferred)
    waitFor(lk, gStartedCond, kLateLoadDeferMs, [] { return gStarted || !gDeferred || gQuitting.load(); });
  if (stopped()) return false;
  lk.unlock();
  if (!StartNow()) return false;
  lk.lock();
  waitFor(lk, gFinishedCond, kLateLoadWaitMs, [] { return gFinished.load() || gQuitting.load(); });
  return gFinished.load();
}

void BeginLateLibraryThread() {
  std::lock_guard<std::mutex> lk(gLock);
  ++gLibraryThreads;
}

void EndLateLibraryThread() {
  {
    std::lock_guard<std::mutex> lk(gLock);
    --gLibraryThreads;
  }
  gFinishedCond.notify_all();
}

// exit() runs the libraries' exit handlers and destructors (and takes the
// loader's lock for them) while the load may be initialising those same
// libraries: a load that ends soon is waited for; one that does not (a
// library on a hung file system) ends the program without them, its own
// files written by then.
void FinishLateLoadsBeforeExit(int status) {
  {
    std::unique_lock<std::mutex> lk(gLock);
    gCancelled.store(true);  // and none begins from here on
    const auto done = [] { return (!gStarted || gFinished.load()) && gLibraryThreads == 0; };
    if (done()) return;
    if (gFinishedCond.wait_for(lk, std::chrono::milliseconds(kLateLoadExitWaitMs), done)) return;
  }
  std::fflush(nullptr);
  ::_exit(status);
}

std::optional<TLateLoadReport> LateLoadReport() {
  if (!gFinished.load()) return std::nullopt;
  return gReport;
}

void* OpenLateLibrary(const char* what, const char* envName, const char* soname) {
  const char* name = std::getenv(envName);
  if (!name || !*name) name = soname;
  if (std::strchr(name, '/')) {
    // Opened here first: a FIFO, or a file on a hung mount, then blocks this
    // thread alone rather than the loader with its lock held.
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    const bool regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const int err = errno;
    if (fd >= 0) ::close(fd);
    if (!regular) {
      qWarning("%s: cannot load %s: %s", what, name, fd < 0 ? std::strerror(err) : "not a regular file");
      return nullptr;
    }
  }
  void* lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!lib) qWarning("%s: cannot load %s: %s", what, name, ::dlerror());
  return lib;
}

void* FindLateSymbol(const char* what, void* lib, const char* name) {
  void* f = lib ? ::dlsym(lib, name) : nullptr;
  if (lib && !f) qWarning("%s: %s not found", what, name);
  return f;
}
