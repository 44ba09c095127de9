// The pipe server component and its listener thread.

#include "pipes/Pipes.h"

#include <algorithm>

#include <malloc.h>

namespace {

constexpr DWORD kFirstPause = 100;  // ms after a failed instance or connection
constexpr DWORD kLongestPause = 2000;

}  // namespace

// --- TPipeServer -------------------------------------------------------------

TPipeComponentPtr<TPipeServer> TPipeServer::CreateUnowned() { return TPipeComponentPtr<TPipeServer>(new TPipeServer()); }

TPipeServer::TPipeServer() : FPipeName(resPipeDefaultName), FThreadCount(std::make_shared<TThreadCounter>()) {
  InitSecurityAttributes(FSA);
  FKillEv = CreateEvent(&FSA, TRUE, FALSE, nullptr);
  if (FKillEv == 0) RaiseLastOSError();
}

TPipeServer::~TPipeServer() {
  FDestroying = true;
  SetActive(false);  // stops and waits; no OnPipeDisconnect while destroying
  CloseHandleAndReset(FKillEv);
  FClients.clear();
  FThreadCount.reset();
  FinalizeSecurityAttributes(FSA);
  WaitEnded();
  DeallocateWindow();
}

void TPipeServer::Loaded() {
  FLoading = false;
  SetActive(FDeferActive);
}

void TPipeServer::SetActive(bool Value) {
  if (Value == FActive) return;
  if (FLoading) {
    FDeferActive = Value;
    return;
  }
  if (Value)
    StartListener();
  else
    StopListener();
}

void TPipeServer::SetPipeName(const QString& Value) {
  if (Value == FPipeName) return;
  if (FActive) throw EPipeException(resPipeServerActive);
  CheckPipeName(Value);
  FPipeName = Value;
}

HPIPE TPipeServer::GetClient(int32_t Index) const {
  return FClients.at(static_cast<size_t>(Index))->Pipe;
}

TPipeServer::TClientRecord* TPipeServer::FindClientRecord(HPIPE Pipe) {
  for (auto it = FClients.rbegin(); it != FClients.rend(); ++it)
    if ((*it)->Pipe == Pipe) return it->get();
  return nullptr;
}

void TPipeServer::AddClient(HPIPE Pipe) {
  auto record = std::make_unique<TClientRecord>();
  record->Pipe = Pipe;
  record->WriteQueue = std::make_unique<TWriteQueue>();  // first: the event would leak if this threw
  record->KillEvent = CreateEvent(&FSA, TRUE, FALSE, nullptr);
  if (record->KillEvent == 0) RaiseLastOSError();
  FClients.push_back(std::move(record));
}

void TPipeServer::RemoveClient(HPIPE Pipe, bool Notify) {
  for (auto it = FClients.end(); it != FClients.begin();) {
    --it;
    if ((*it)->Pipe != Pipe) continue;
    std::unique_ptr<TClientRecord> record = std::move(*it);
    FClients.erase(it);
    record->WriteQueue.reset();  // unsent blocks are dropped
    CloseHandleAndReset(record->KillEvent);
    record.reset();
    // What the workers took from the heap (read buffers, messages) stays
    // with their threads' arenas: give it back once a flood is over, and
    // now and then while one lasts.
    if (FClients.empty() || ++FRemovedSinceTrim >= PipeMaxClients) {
      FRemovedSinceTrim = 0;
      malloc_trim(0);
    }
    if (Notify && !FDestroying && OnPipeDisconnect) OnPipeDisconnect(this, Pipe);
    return;
  }
}

bool TPipeServer::Write(HPIPE Pipe, const void* Buffer, int32_t Count) {
  TClientRecord* record = FindClientRecord(Pipe);
  if (!record) return false;
  record->WriteQueue->Enqueue(NewPipeWrite(Buffer, Count));
  return true;
}

bool TPipeServer::Write(HPIPE Pipe, const void* Prefix, int32_t PrefixCount, const void* Buffer, int32_t Count) {
  TClientRecord* record = FindClientRecord(Pipe);
  if (!record) return false;
  record->WriteQueue->Enqueue(NewPrefixedPipeWrite(Prefix, PrefixCount, Buffer, Count));
  return true;
}

bool TPipeServer::Broadcast(const void* Buffer, int32_t Count) {
  size_t written = 0;
  for (size_t i = FClients.size(); i > 0; --i) {
    if (!Write(FClients[i - 1]->Pipe, Buffer, Count)) break;
    ++written;
  }
  return written == FClients.size();
}

bool TPipeServer::Broadcast(const void* Prefix, int32_t PrefixCount, const void* Buffer, int32_t Count) {
  size_t written = 0;
  for (size_t i = FClients.size(); i > 0; --i) {
    if (!Write(FClients[i - 1]->Pipe, Prefix, PrefixCount, Buffer, Count)) break;
    ++written;
  }
  return written == FClients.size();
}

bool TPipeServer::SendStream(HPIPE Pipe, TStream* Stream) {
  TClientRecord* record = Stream ? FindClientRecord(Pipe) : nullptr;
  if (!record) return false;
  TWriteQueue& queue = *record->WriteQueue;
  queue.EnqueueStartPacket();
  try {
    auto buffer = std::make_unique<char[]>(PipeChunkSize);
    Stream->SetPosition(0);
    for (;;) {
      const int64_t n = Stream->Read(buffer.get(), PipeChunkSize);
      if (n <= 0) break;
      queue.Enqueue(NewPipeWrite(buffer.get(), static_cast<int32_t>(n)));
    }
  } catch (...) {
    queue.EnqueueEndPacket();
    throw;
  }
  queue.EnqueueEndPacket();
  return true;
}

bool TPipeServer::Disconnect(HPIPE Pipe) {
  if (Pipe == 0) {
    for (auto it = FClients.rbegin(); it != FClients.rend(); ++it) SetEvent((*it)->KillEvent);
    return true;
  }
  TClientRecord* record = FindClientRecord(Pipe);
  if (!record) return false;
  SetEvent(record->KillEvent);
  return true;
}

void TPipeServer::StartListener() {
  if (FActive) return;
  ResetEvent(FKillEv);
  auto listener = std::make_unique<TPipeListenThread>(this, FKillEv);
  listener->OnTerminate = [this](TThreadEx* Sender) { ListenerTerminated(Sender); };
  FListener = listener.get();
  try {
    TThreadEx::Run(std::move(listener));
  } catch (...) {
    FListener = nullptr;
    throw;
  }
  FActive = true;
}

void TPipeServer::StopListener() {
  if (!FActive || FInShutDown) return;
  if (InSendMessage()) {
    // A worker waits in this very message: stop later, from the loop.
    PostMessage(FHwnd, PipeMsgShutdown, 0, 0);
    return;
  }
  FInShutDown = true;
  SetEvent(FKillEv);
  Disconnect(0);
  FThreadCount->WaitForEmpty();
  WaitEnded();
  FActive = false;
  FInShutDown = false;
}

void TPipeServer::ListenerTerminated(TThreadEx* Sender) {
  KeepEnded(Sender);
  FListener = nullptr;
  // Still counted: the listener itself, and no worker is left.
  if (!FInShutDown && FThreadCount->Count() == 1) FActive = false;
}

void TPipeServer::WorkerTerminated(TThreadEx* Sender) {
  KeepEnded(Sender);
  RemoveClient(static_cast<TPipeThread*>(Sender)->Pipe());
}

void TPipeServer::StartWorker(HPIPE Pipe) {
  if (FInShutDown || ClientCount() >= PipeMaxClients) {
    // A client that came while stopping gets no worker: its kill event
    // would never be set, and the stop would wait for it for ever.  One
    // beyond the cap is refused: each costs a thread and ten descriptors.
    ClosePipe(Pipe, true, FKillEv);
    return;
  }
  TPipeThread* started = nullptr;
  try {
    // The record comes first, so that OnPipeConnect can write to the client.
    AddClient(Pipe);
    TClientRecord* record = FClients.back().get();
    auto worker = std::make_unique<TPipeThread>(true, FHwnd, FBaseThread, record->WriteQueue.get(),
                                                FThreadCount, Pipe, record->KillEvent);
    worker->OnTerminate = [this](TThreadEx* Sender) { WorkerTerminated(Sender); };
    worker->SkipUnhandled(OnPipeSent.AssignedFlag(), OnPipeMessage.AssignedFlag());
    started = TThreadEx::Run(std::move(worker));
  } catch (...) {
    if (!started) {
      RemoveClient(Pipe, false);  // the client never showed: nothing to report
      ClosePipe(Pipe, true, FKillEv);
    }
  }
}

void TPipeServer::HandleNotifyMessage(TMessage& Message) {
  const HPIPE pipe = static_cast<HPIPE>(Message.WParam);
  switch (Message.Msg) {
    case PipeMsgListenerError:
      if (OnPipeError) OnPipeError(this, pipe, pcListener, static_cast<int32_t>(Message.LParam));
      break;
    case PipeMsgWorkerError:
      if (OnPipeError) OnPipeError(this, pipe, pcWorker, static_cast<int32_t>(Message.LParam));
      break;
    case PipeMsgConnect:
      if (OnPipeConnect) OnPipeConnect(this, pipe);
      break;
    case PipeMsgSent:
      if (OnPipeSent) OnPipeSent(this, pipe, static_cast<uint32_t>(Message.LParam));
      break;
    case PipeMsgReceived:
      if (OnPipeMessage) OnPipeMessage(this, pipe, reinterpret_cast<TStream*>(Message.LParam));
      break;
    case PipeMsgWrongThread:
      throw EPipeException(resPipeWrongThread);
    case PipeMsgShutdown:
      SetActive(false);
      break;
    default:
      Message.Result = DefWindowProc(FHwnd, Message.Msg, Message.WParam, Message.LParam);
  }
}

// --- TPipeListenThread --------------------------------------------------------------

TPipeListenThread::TPipeListenThread(TPipeServer* PipeServer, HANDLE KillEvent)
    : TThreadEx(true), FPipeServer(PipeServer), FCounter(PipeServer->FThreadCount) {
  SetPriority(THREAD_PRIORITY_BELOW_NORMAL);
  FNotifyThread = FPipeServer->FBaseThread;
  FPipeName = FPipeServer->FPipeName;
  FNotify = FPipeServer->FHwnd;
  InitSecurityAttributes(FSA);
  FOlapConnect.hEvent = CreateEvent(&FSA, TRUE, FALSE, nullptr);
  if (FOlapConnect.hEvent == 0) RaiseLastOSError();
  // Counted only once it can run: the destructor is what counts it out.
  FCounter->Increment();
  FEvents[0] = KillEvent;
  FEvents[1] = FOlapConnect.hEvent;
}

TPipeListenThread::~TPipeListenThread() {
  CloseHandleAndReset(FOlapConnect.hEvent);
  if (IsHandleValid(FPipe)) {
    if (FConnected)
      ClosePipe(FPipe, true, FEvents[0]);
    else
      CloseHandle(FPipe);
  }
  FinalizeSecurityAttributes(FSA);
  FCounter->Decrement();  // last: the server may be gone right after
}

LRESULT TPipeListenThread::SendNotify(UINT Message, WPARAM WParam, LPARAM LParam) {
  if (!IsWindow(FNotify)) return 0;
  return SendMessage(FNotify, Message, WParam, LParam);
}

bool TPipeListenThread::CreateServerPipe() {
  const std::wstring name = (resPipeLocalPrefix + FPipeName).toStdWString();
  FPipe = CreateNamedPipe(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                          PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                          PIPE_UNLIMITED_INSTANCES, 0, 0, 1000, &FSA);
  FErrorCode = IsHandleValid(FPipe) ? 0 : GetLastError();
  return IsHandleValid(FPipe);
}

// Runs in the server's thread.
void TPipeListenThread::HandOverPipe(HANDLE Pipe) { FPipeServer->StartWorker(Pipe); }

void TPipeListenThread::Execute() {
  if (Sync()->SyncBaseTID() != FNotifyThread) {
    PostMessage(FNotify, PipeMsgWrongThread, 0, 0);
    return;
  }
  DWORD pause = kFirstPause;
  while (!Terminated()) {
    FConnected = false;
    if (IsHandleValid(FPipe) || CreateServerPipe()) {
      FOlapConnect = OVERLAPPED{0, 0, 0, 0, FOlapConnect.hEvent};
      if (ConnectNamedPipe(FPipe, &FOlapConnect)) {
        FConnected = true;
      } else {
        const DWORD error = GetLastError();
        if (error == ERROR_PIPE_CONNECTED) {
          FConnected = true;
        } else if (error == ERROR_IO_PENDING) {
          switch (WaitForMultipleObjects(2, FEvents, FALSE, INFINITE)) {
            case WAIT_OBJECT_0: Terminate(); break;
            case WAIT_OBJECT_0 + 1: {
              DWORD unused = 0;
              FConnected = GetOverlappedResult(FPipe, &FOlapConnect, &unused, TRUE) != FALSE;
              if (!FConnected) FErrorCode = GetLastError();
              break;
            }
            default: FErrorCode = GetLastError();
          }
        } else {
          FErrorCode = error;
        }
      }
    }
    if (FConnected) {
      // The next instance is made before this one goes to its worker: were
      // the worker's client already gone, closing the only instance would
      // take the name away until the next one, and a client coming then
      // would find no server.
      const HANDLE connected = FPipe;
      FPipe = INVALID_HANDLE_VALUE;
      FConnected = false;
      CreateServerPipe();  // a failure is met at the top of the loop
      bool handed = false;
      SynchronizeMethod([this, connected, &handed] {
        HandOverPipe(connected);  // the instance now belongs to the worker
        handed = true;
      });
      if (!handed) ClosePipe(connected, true, FEvents[0]);
      pause = kFirstPause;
      continue;
    }
    const bool failed = !Terminated() && FErrorCode != ERROR_NO_DATA;
    if (failed) SendNotify(PipeMsgListenerError, FPipe, static_cast<LPARAM>(FErrorCode));
    CloseHandleAndReset(FPipe);
    if (failed) {
      // Creating or connecting keeps failing: do not spin, and stay
      // responsive to the kill event meanwhile.
      if (WaitForSingleObject(FEvents[0], pause) == WAIT_OBJECT_0) Terminate();
      pause = std::min(pause * 2, kLongestPause);
    }
  }
}
