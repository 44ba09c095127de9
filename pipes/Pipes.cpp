// Thread support, object windows, helpers, texts and the unit's start and
// end.  The framing is in PipesQueue.cpp, the worker in PipesWorker.cpp,
// the components in PipesServer.cpp and PipesClient.cpp.

#include "pipes/Pipes.h"

#include <cassert>

const QString resPipeWrongThread =
    QStringLiteral("The notify window and the component window do not exist in the same thread!");
const QString resPipeServerActive = QStringLiteral("Cannot change property while server is active!");
const QString resPipeClientConnected = QStringLiteral("Cannot change property when client is connected!");
const QString resPipeBadName = QStringLiteral("Invalid pipe name specified!");
const QString resPipeLocalPrefix = QStringLiteral("\\\\.\\pipe\\");
const QString resPipeRemotePrefix = QStringLiteral("\\\\%1\\pipe\\");
const QString resPipeDefaultName = QStringLiteral("PipeServer");

namespace {

// The unit's state: its lock and the sync manager.  Never freed: a thread
// that is still ending while the process exits may reach them.
struct TUnitState {
  TUnitState() {
    InitializeCriticalSection(&Lock);
    // A process without a window loop still gets a queue for its main
    // thread, so that messages to its hidden windows are not lost.
    EnsureMessageQueue();
  }
  CRITICAL_SECTION Lock;
  TSyncManager* Manager = nullptr;
};

TUnitState& Unit() {
  static TUnitState* const state = new TUnitState();
  return *state;
}

// Initialization of the unit: runs once, before main.  Its finalization
// destroys the remaining sync windows.
struct TUnitLife {
  TUnitLife() { Unit(); }
  ~TUnitLife() {
    TUnitState& u = Unit();
    EnterCriticalSection(&u.Lock);
    TSyncManager* manager = u.Manager;
    LeaveCriticalSection(&u.Lock);
    if (manager) manager->DestroyAll();
  }
} gUnitLife;

struct TLocked {
  explicit TLocked(CRITICAL_SECTION& cs) : FCs(cs) { EnterCriticalSection(&FCs); }
  ~TLocked() { LeaveCriticalSection(&FCs); }
  CRITICAL_SECTION& FCs;
};

}  // namespace

// --- TThreadSync / TSyncManager -------------------------------------------------

TThreadSync::TThreadSync() : FSyncBaseTID(GetCurrentThreadId()) { TSyncManager::Instance()->AddThread(this); }

TThreadSync::~TThreadSync() { TSyncManager::Instance()->RemoveThread(this); }

void TThreadSync::Synchronize(std::function<void()> Method) {
  FSyncRaise = nullptr;
  FMethod = std::move(Method);
  TSyncManager::Instance()->Synchronize(this);
  FMethod = nullptr;
  if (FSyncRaise) {
    std::exception_ptr e = std::move(FSyncRaise);
    FSyncRaise = nullptr;
    std::rethrow_exception(e);
  }
}

TSyncManager* TSyncManager::Instance() {
  TUnitState& u = Unit();
  TLocked guard(u.Lock);
  if (!u.Manager) u.Manager = new TSyncManager();  // lives as long as the process
  return u.Manager;
}

TSyncManager::~TSyncManager() { DestroyAll(); }

void TSyncManager::DestroyAll() {
  TLocked guard(FThreadLock);
  while (!FList.empty()) {
    TSyncInfo* info = FList.back().get();
    if (info->FThreadWindow == 0) {
      FList.pop_back();
      continue;
    }
    DestroySyncInfo(info);
  }
}

TSyncInfo* TSyncManager::FindSyncInfo(DWORD BaseTID) {
  for (auto& info : FList)
    if (info->FSyncBaseTID == BaseTID) return info.get();
  return nullptr;
}

HWND TSyncManager::SyncWindow(DWORD BaseTID) {
  TLocked guard(FThreadLock);
  TSyncInfo* info = FindSyncInfo(BaseTID);
  return info ? info->FThreadWindow : 0;
}

void TSyncManager::AddThread(TThreadSync* ThreadSync) {
  TLocked guard(FThreadLock);
  TSyncInfo* info = FindSyncInfo(ThreadSync->FSyncBaseTID);
  if (!info) {
    FList.push_back(std::make_unique<TSyncInfo>());
    info = FList.back().get();
    info->FSyncBaseTID = ThreadSync->FSyncBaseTID;
  }
  if (info->FThreadCount == 0) CreateSyncWindow(info);
  // Without its window the thread could never run a method for another.
  if (info->FThreadWindow == 0) throw EOSError(ERROR_NOT_ENOUGH_MEMORY);
  ++info->FThreadCount;
}

void TSyncManager::RemoveThread(TThreadSync* ThreadSync) {
  TLocked guard(FThreadLock);
  // The release runs in the base thread, later: this usually runs in the
  // ending worker thread.
  if (TSyncInfo* info = FindSyncInfo(ThreadSync->FSyncBaseTID))
    PostMessage(info->FThreadWindow, SyncMsgRelease, 0, reinterpret_cast<LPARAM>(info));
}

void TSyncManager::Synchronize(TThreadSync* ThreadSync) {
  HWND window = 0;
  {
    // Only the lookup is locked: the caller's own TThreadSync keeps the
    // info's count above 0 while the base thread runs the method.
    TLocked guard(FThreadLock);
    if (TSyncInfo* info = FindSyncInfo(ThreadSync->FSyncBaseTID)) window = info->FThreadWindow;
  }
  if (window) SendMessage(window, SyncMsgRun, 0, reinterpret_cast<LPARAM>(ThreadSync));
}

// The "ThreadSyncWindow" of the calling (base) thread.
void TSyncManager::CreateSyncWindow(TSyncInfo* Info) {
  Info->FThreadWindow = CreateMessageWindow(
      [this](HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) { return SyncWindowProc(Wnd, Msg, WParam, LParam); });
}

LRESULT TSyncManager::SyncWindowProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  switch (Msg) {
    case SyncMsgRelease:
      ReleaseSyncInfo(reinterpret_cast<TSyncInfo*>(LParam));
      return 0;
    case SyncMsgRun: {
      auto* sync = reinterpret_cast<TThreadSync*>(LParam);
      sync->FSyncRaise = nullptr;
      try {
        if (sync->FMethod) sync->FMethod();
      } catch (...) {
        sync->FSyncRaise = std::current_exception();  // raised again in the calling thread
      }
      return 0;
    }
    default:
      return DefWindowProc(Wnd, Msg, WParam, LParam);
  }
}

void TSyncManager::ReleaseSyncInfo(TSyncInfo* Info) {
  TLocked guard(FThreadLock);
  bool known = false;
  for (auto& info : FList) known = known || info.get() == Info;
  if (!known) return;
  if (Info->FThreadCount > 0) --Info->FThreadCount;
  if (Info->FThreadCount == 0) DestroySyncInfo(Info);
}

void TSyncManager::DestroySyncInfo(TSyncInfo* Info) {
  if (Info->FThreadWindow == 0) return;
  DestroyWindow(Info->FThreadWindow);
  for (auto it = FList.begin(); it != FList.end(); ++it) {
    if (it->get() == Info) {
      FList.erase(it);
      break;
    }
  }
}

// --- TThreadEx -----------------------------------------------------------------

TThreadEx::TThreadEx(bool CreateSuspended) : FSync(std::make_unique<TThreadSync>()) {
  FHandle = CreateThread(nullptr, 0, [this] { return ThreadProc(); }, CREATE_SUSPENDED, &FThreadID);
  if (FHandle == 0) RaiseLastOSError();
  (void)CreateSuspended;  // every user starts the thread with Run
}

TThreadEx::~TThreadEx() {
  // A thread its creator keeps is ended and waited for before it goes.
  // One never started stays so: it must not run on an object going away.
  DWORD code = 0;
  if (!FSelf && FStarted && GetCurrentThreadId() != FThreadID && GetExitCodeThread(FHandle, &code) &&
      code == STILL_ACTIVE && WaitForSingleObject(FHandle, 0) == WAIT_TIMEOUT) {
    Terminate();
    WaitForSingleObject(FHandle, INFINITE);
  }
  FSync.reset();
  CloseHandle(FHandle);
}

void TThreadEx::Run() {
  if (ResumeThread(FHandle) == static_cast<DWORD>(-1)) RaiseLastOSError();
  FStarted = true;
}

void TThreadEx::StartOwned(std::unique_ptr<TThreadEx> Self) {
  FSelf = std::move(Self);
  if (ResumeThread(FHandle) == static_cast<DWORD>(-1)) {
    std::unique_ptr<TThreadEx> back = std::move(FSelf);
    RaiseLastOSError();
  }
}

DWORD TThreadEx::ThreadProc() {
  if (!Terminated()) {
    try {
      Execute();
    } catch (...) {
      ReportApplicationException(std::current_exception());
    }
  }
  try {
    DoTerminate();  // an exception of OnTerminate arrives here, in the ending thread
  } catch (...) {
    ReportApplicationException(std::current_exception());
  }
  std::unique_ptr<TThreadEx> self = std::move(FSelf);  // frees the object now
  return 0;
}

void TThreadEx::DoTerminate() {
  if (!OnTerminate) return;
  FSync->Synchronize([this] {
    if (OnTerminate) OnTerminate(this);
  });
}

void TThreadEx::Wait() {
  // The object may free itself while this pumps: pin the handle, and never
  // touch the object after the first pump.
  HANDLE h = 0;
  if (!DuplicateHandle(GetCurrentProcess(), FHandle, GetCurrentProcess(), &h, 0, FALSE, 0)) return;
  if (GetCurrentThreadId() == FSync->SyncBaseTID()) {
    for (;;) {
      if (MsgWaitForMultipleObjects(1, &h, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0 + 1) break;
      ProcessPendingMessages();
      DWORD code = 0;
      if (!GetExitCodeThread(h, &code) || code != STILL_ACTIVE) break;
    }
  } else {
    WaitForSingleObject(h, INFINITE);
  }
  CloseHandle(h);
}

// --- TThreadCounter --------------------------------------------------------------

TThreadCounter::TThreadCounter() {
  InitializeCriticalSection(&FLock);
  FEmpty = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  if (FEmpty == 0) RaiseLastOSError();
}

TThreadCounter::~TThreadCounter() {
  CloseHandleAndReset(FEmpty);
  DeleteCriticalSection(&FLock);
}

void TThreadCounter::Increment() {
  TLocked guard(FLock);
  ++FCount;
  ResetEvent(FEmpty);
}

void TThreadCounter::Decrement() {
  TLocked guard(FLock);
  if (FCount > 0) --FCount;
  if (FCount == 0) SetEvent(FEmpty);
}

int32_t TThreadCounter::Count() {
  TLocked guard(FLock);
  return FCount;
}

void TThreadCounter::WaitForEmpty() {
  while (MsgWaitForMultipleObjects(1, &FEmpty, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1)
    ProcessPendingMessages();
}

// --- object windows and helpers -----------------------------------------------------

HWND AllocateObjectWindow(TWndMethod Method) {
  TLocked guard(Unit().Lock);
  if (!Method) return CreateMessageWindow(nullptr);
  return CreateMessageWindow([Method = std::move(Method)](HWND, UINT Msg, WPARAM WParam, LPARAM LParam) {
    TMessage m{Msg, WParam, LParam, 0};
    Method(m);
    return m.Result;
  });
}

void DeallocateObjectWindow(HWND Wnd) {
  TLocked guard(Unit().Lock);
  DestroyWindow(Wnd);
}

void CloseHandleAndReset(HANDLE& Handle) {
  if (IsHandleValid(Handle)) CloseHandle(Handle);
  Handle = INVALID_HANDLE_VALUE;
}

void InitSecurityAttributes(SECURITY_ATTRIBUTES& SA) {
  SA = SECURITY_ATTRIBUTES{};
  SA.nLength = sizeof(SECURITY_ATTRIBUTES);
  SA.bInheritHandle = FALSE;  // children get nothing of ours
}

void FinalizeSecurityAttributes(SECURITY_ATTRIBUTES& SA) { SA.lpSecurityDescriptor = nullptr; }

void CheckPipeName(const QString& Name) {
  if (Name.contains(QLatin1Char('\\')) || Name.size() > 256 || Name.isEmpty()) throw EPipeException(resPipeBadName);
}

// --- TPipeComponent -------------------------------------------------------------------

TPipeComponent::TPipeComponent() : FBaseThread(GetCurrentThreadId()) {
  FHwnd = AllocateObjectWindow([this](TMessage& Message) { Dispatch(Message); });
  if (FHwnd == 0) RaiseLastOSError();
}

TPipeComponent::~TPipeComponent() {
  WaitEnded();
  DeallocateWindow();
}

void TPipeComponent::KeepEnded(TThreadEx* Thread) {
  std::erase_if(FEnded, [](HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0 && CloseHandle(h); });
  HANDLE h = 0;
  if (DuplicateHandle(GetCurrentProcess(), Thread->Handle(), GetCurrentProcess(), &h, 0, FALSE, 0))
    FEnded.push_back(h);
}

void TPipeComponent::WaitEnded() {
  for (HANDLE h : FEnded) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
  FEnded.clear();
}

void TPipeComponent::DeallocateWindow() {
  if (FHwnd) DeallocateObjectWindow(FHwnd);
  FHwnd = 0;
}

void TPipeComponent::Dispatch(TMessage& Message) {
  if (Message.Msg == PipeMsgRelease) {
    FReleasePending = false;
    Release();  // runs from the loop now, unless still inside a sent message
    return;
  }
  struct TDepth {
    int& D;
    explicit TDepth(int& d) : D(d) { ++D; }
    ~TDepth() { --D; }
  } depth(FHandlerDepth);
  HandleNotifyMessage(Message);
}

void TPipeComponent::Release() {
  assert(GetCurrentThreadId() == FBaseThread);
  if (FHandlerDepth > 0 || InSendMessage()) {
    // Freeing now would pull the component away under a running handler,
    // or wait for a worker blocked in the very message being handled.
    if (!FReleasePending) FReleasePending = PostMessage(FHwnd, PipeMsgRelease, 0, 0) != FALSE;
    return;
  }
  std::unique_ptr<TPipeComponent> self(this);
}
