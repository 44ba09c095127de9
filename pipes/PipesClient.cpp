// The pipe client component.

#include "pipes/Pipes.h"

// Runs the client end of a named pipe: it opens the pipe, hands it to a worker thread and talks to
// that worker through a shared write queue and a kill event. Writes and streams become blocks in
// the queue, while the worker's notifications come back as window messages that
// HandleNotifyMessage turns into event calls. Handlers can therefore run inside any call that
// waits here, and may call back into the component. FStreaming, FDisconnecting and InSendMessage
// guard against that re-entry.
TPipeComponentPtr<TPipeClient> TPipeClient::CreateUnowned() { return TPipeComponentPtr<TPipeClient>(new TPipeClient()); }

TPipeClient::TPipeClient() : FPipeName(resPipeDefaultName), FWriteQueue(std::make_unique<TWriteQueue>()) {
  InitSecurityAttributes(FSA);
  FKillEv = CreateEvent(&FSA, TRUE, FALSE, nullptr);
  if (FKillEv == 0) RaiseLastOSError();
}

TPipeClient::~TPipeClient() {
  // Set before Disconnect, so that WorkerTerminated does not call OnPipeDisconnect on an object
  // being destroyed.
  FDestroying = true;
  Disconnect();
  CloseHandleAndReset(FKillEv);
  WaitEnded();  // the worker may still be finishing; it uses the queue no more
  FWriteQueue.reset();
  FinalizeSecurityAttributes(FSA);
  DeallocateWindow();
}

// Tells whether the worker thread still runs, not whether a pipe is open: after Connect with Start
// false this stays false although FPipe is valid.
bool TPipeClient::Connected() const {
  DWORD code = 0;
  return FWorker && GetExitCodeThread(FWorker->Handle(), &code) && code == STILL_ACTIVE;
}

QString TPipeClient::GetLocalComputerName() {
  wchar_t buffer[261];
  DWORD size = 261;
  if (!GetComputerName(buffer, &size)) return QString();
  return QString::fromWCharArray(buffer, static_cast<qsizetype>(size));
}

bool TPipeClient::Connect(uint32_t WaitTime, bool Start) {
  if (Connected()) return true;
  if (!IsHandleValid(FPipe)) {
    // An empty name or this computer's own name, in any case, takes the local prefix. If the
    // computer name can't be read it is empty, so a named server counts as remote.
    const bool local =
        FServerName.isEmpty() || FServerName.compare(GetLocalComputerName(), Qt::CaseInsensitive) == 0;
    const QString path = (local ? resPipeLocalPrefix : resPipeRemotePrefix.arg(FServerName)) + FPipeName;
    const std::wstring name = path.toStdWString();
    if (WaitNamedPipe(name.c_str(), WaitTime)) {
      FPipe = CreateFile(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &FSA, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, 0);
      if (IsHandleValid(FPipe)) {
        DWORD mode = PIPE_READMODE_MESSAGE;
        SetNamedPipeHandleState(FPipe, &mode, nullptr, nullptr);
        if (Start) StartWorker();
      } else {
        FPipe = INVALID_HANDLE_VALUE;
      }
    }
  } else if (!FWorker && Start) {
    // An earlier call opened the pipe with Start false; only the worker is missing.
    StartWorker();
  }
  return Connected() || IsHandleValid(FPipe);
}

bool TPipeClient::StartWorker() {
  try {
    auto worker = std::make_unique<TPipeThread>(false, FHwnd, FBaseThread, FWriteQueue.get(), nullptr, FPipe, FKillEv);
    worker->OnTerminate = [this](TThreadEx* Sender) { WorkerTerminated(Sender); };
    worker->SkipUnhandled(OnPipeSent.AssignedFlag(), nullptr);  // 1128 always: WaitForReply counts it
    // The raw pointer is taken before Run receives ownership; WorkerTerminated clears it when the
    // thread ends.
    FWorker = worker.get();
    TThreadEx::Run(std::move(worker));
    return true;
  } catch (...) {
    FWorker = nullptr;
    // Without a worker the pipe is closed too, so Connect reports failure.
    CloseHandleAndReset(FPipe);
    return false;
  }
}

void TPipeClient::WorkerTerminated(TThreadEx* Sender) {
  KeepEnded(Sender);
  // Cleared before the handler runs, so Connected is already false there, while FPipe still holds
  // the old handle to pass on.
  FWorker = nullptr;
  if (!FDestroying && OnPipeDisconnect) OnPipeDisconnect(this, FPipe);
  FWriteQueue->Clear();  // unsent data is dropped
  FPipe = INVALID_HANDLE_VALUE;
}

void TPipeClient::Disconnect() {
  if (Connected()) {
    // A handler run during the Wait below may call Disconnect again; it returns at once instead of
    // waiting a second time.
    if (FDisconnecting) return;
    if (InSendMessage()) {
      // The worker waits in this very message: disconnect later, from the loop.
      PostMessage(FHwnd, PipeMsgShutdown, 0, 0);
      return;
    }
    FDisconnecting = true;
    SetEvent(FKillEv);
    FWorker->Wait();  // the worker's last notifications and OnTerminate run in here
    FPipe = INVALID_HANDLE_VALUE;
    FDisconnecting = false;
  } else if (IsHandleValid(FPipe)) {
    // The pipe was opened but no worker runs, so there is no thread to stop first.
    CloseHandleAndReset(FPipe);
  }
}

bool TPipeClient::QueueBlock(PPipeWrite Block) {
  // A throttle of 0 means no limit. Otherwise a queue above the limit is drained first, which may
  // run handlers or lose the connection, hence the second check.
  if (FThrottle != 0 && FWriteQueue->DataSize() > FThrottle && Connected()) FlushPipeBuffers();
  if (!Connected()) return false;
  FWriteQueue->Enqueue(std::move(Block));
  return true;
}

bool TPipeClient::Write(const void* Buffer, int32_t Count) {
  return Write(nullptr, 0, Buffer, Count);
}

bool TPipeClient::Write(const void* Prefix, int32_t PrefixCount, const void* Buffer, int32_t Count) {
  if (FStreaming > 0) {
    // A handler writes while a stream is being queued: it follows the end
    // packet instead of landing inside the stream.
    if (!Connected()) return false;
    FHeld.push_back({NewPrefixedPipeWrite(Prefix, PrefixCount, Buffer, Count), false});
    return true;
  }
  return QueueBlock(NewPrefixedPipeWrite(Prefix, PrefixCount, Buffer, Count));
}

void TPipeClient::EnqueueStream(TStream* Stream, bool& Ok) {
  FWriteQueue->EnqueueStartPacket();
  try {
    auto buffer = std::make_unique<char[]>(PipeChunkSize);
    Stream->SetPosition(0);
    for (;;) {
      const int64_t n = Stream->Read(buffer.get(), PipeChunkSize);
      if (n <= 0) break;
      if (!QueueBlock(NewPipeWrite(buffer.get(), static_cast<int32_t>(n)))) {
        Ok = false;
        break;
      }
    }
  } catch (...) {
    // The end packet goes out even on failure, or the receiver would wait for a message that never
    // ends.
    FWriteQueue->EnqueueEndPacket();
    throw;
  }
  FWriteQueue->EnqueueEndPacket();
}

bool TPipeClient::SendStream(TStream* Stream) {
  if (!Stream || !Connected()) return false;
  if (FStreaming > 0) {
    // Sent from a handler during another stream: it follows that one.
    Stream->SetPosition(0);
    const QByteArray bytes = Stream->ReadBytes(Stream->Size());
    // The bytes are copied now, so the held block does not depend on the caller's stream later.
    FHeld.push_back({NewPipeWrite(bytes.constData(), static_cast<int32_t>(bytes.size())), true});
    return true;
  }
  bool ok = true;
  ++FStreaming;
  try {
    EnqueueStream(Stream, ok);
  } catch (...) {
    --FStreaming;
    throw;
  }
  --FStreaming;
  // Blocks held back by handlers follow in their original order, now that the end packet is
  // queued. They are enqueued directly, without the throttle, so no handler runs between them.
  std::vector<THeldWrite> held = std::move(FHeld);
  FHeld.clear();
  for (auto& h : held) {
    if (!Connected()) break;
    if (!h.AsStream) {
      FWriteQueue->Enqueue(std::move(h.Block));
      continue;
    }
    FWriteQueue->EnqueueStartPacket();
    // Cuts the copy into chunks: a block of two and a half chunks gives two full ones and a half
    // one.
    for (int32_t at = 0; at < h.Block->Count; at += PipeChunkSize)
      FWriteQueue->Enqueue(NewPipeWrite(h.Block->Buffer + at, std::min(PipeChunkSize, h.Block->Count - at)));
    FWriteQueue->EnqueueEndPacket();
  }
  FlushPipeBuffers();
  return ok;
}

void TPipeClient::FlushPipeBuffers() {
  if (InSendMessage()) return;  // the worker waits on this very thread
  while (Connected()) {
    const HANDLE empty = FWriteQueue->EmptyEvent();
    // Wakes for the empty event or for a sent message. Messages must be served here, since the
    // worker may be blocked in one and could not empty the queue. Any other result, a failure
    // included, ends the wait.
    if (MsgWaitForMultipleObjects(1, &empty, FALSE, INFINITE, QS_SENDMESSAGE) != WAIT_OBJECT_0 + 1) return;
    ProcessPendingMessages();
  }
}

bool TPipeClient::WaitForReply(uint32_t TimeOut) {
  // Only a message that arrives during this call counts as the reply.
  FReply = false;
  if (InSendMessage()) return FReply;
  const DWORD start = GetTickCount();
  while (!FReply && Connected()) {
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives 32
    // ms. With a TimeOut of 500 and 120 passed, the sleep below lasts at most 380.
    const DWORD passed = GetTickCount() - start;
    if (TimeOut != INFINITE && passed >= TimeOut) break;
    MSG msg;
    // Taking a notification also delivers every sent one.
    if (PeekMessage(&msg, 0, PipeMsgListenerError, WM_USER + 106, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
      continue;
    }
    // Looking also delivered the sent notifications; when none of them
    // ended the wait, sleep until the next one comes rather than spin.
    if (FReply || !Connected()) break;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, TimeOut == INFINITE ? INFINITE : TimeOut - passed, QS_SENDMESSAGE);
  }
  return FReply;
}

void TPipeClient::SetPipeName(const QString& Value) {
  if (Connected() || IsHandleValid(FPipe)) throw EPipeException(resPipeClientConnected);
  CheckPipeName(Value);
  FPipeName = Value;
}

void TPipeClient::SetServerName(const QString& Value) {
  if (Connected() || IsHandleValid(FPipe)) throw EPipeException(resPipeClientConnected);
  FServerName = Value;
}

void TPipeClient::HandleNotifyMessage(TMessage& Message) {
  const HPIPE pipe = static_cast<HPIPE>(Message.WParam);
  switch (Message.Msg) {
    case PipeMsgWorkerError:
      if (OnPipeError) OnPipeError(this, pipe, pcWorker, static_cast<int32_t>(Message.LParam));
      break;
    case PipeMsgSent:
      if (OnPipeSent) OnPipeSent(this, pipe, static_cast<uint32_t>(Message.LParam));
      break;
    case PipeMsgReceived:
      // Set before the handler and even without one, so WaitForReply ends either way.
      FReply = true;
      if (OnPipeMessage) OnPipeMessage(this, pipe, reinterpret_cast<TStream*>(Message.LParam));
      break;
    case PipeMsgWrongThread:
      throw EPipeException(resPipeWrongThread);
    case PipeMsgShutdown:
      // Posted by Disconnect when it was called inside a sent message; here the worker no longer
      // waits on this thread.
      Disconnect();
      break;
    default:
      Message.Result = DefWindowProc(FHwnd, Message.Msg, Message.WParam, Message.LParam);
  }
}
