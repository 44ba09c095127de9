// The worker of one connection.

#include "pipes/Pipes.h"

#include <cstring>

namespace {

constexpr int64_t kKeptReceiveMemory = 0x40000;  // bytes the receive stream keeps between messages

void ClearOverlapped(OVERLAPPED& Ov) {
  const HANDLE event = Ov.hEvent;
  Ov = OVERLAPPED{};
  Ov.hEvent = event;
}

bool IsControlPacket(const char* Data, int64_t Size, uint32_t& Kind) {
  if (Size != PipeControlSize) return false;
  uint32_t v[4];
  std::memcpy(v, Data, sizeof v);
  Kind = v[2];
  return v[0] == static_cast<uint32_t>(PipeControlSize) && v[1] == PipeMagic && v[3] == PipeMagic;
}

}  // namespace

TPipeThread::TPipeThread(bool Server, HWND NotifyWindow, DWORD NotifyThread, TWriteQueue* WriteQueue,
                         std::shared_ptr<TThreadCounter> Counter, HPIPE Pipe, HANDLE KillEvent)
    : TThreadEx(true),
      FServer(Server),
      FNotify(NotifyWindow),
      FNotifyThread(NotifyThread),
      FPipe(Pipe),
      FCounter(std::move(Counter)),
      FWriteQueue(WriteQueue),
      FRcvBuffer(PipeChunkSize),
      FRcvAlloc(PipeChunkSize),
      FRcvSize(PipeChunkSize) {
  FRcvStream = std::make_unique<TFastMemStream>();
  FOlapRead.hEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  FOlapWrite.hEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  if (FOlapRead.hEvent == 0 || FOlapWrite.hEvent == 0) {
    // Out of descriptors: a worker that could never be woken is no worker.
    const DWORD error = GetLastError();
    CloseHandleAndReset(FOlapRead.hEvent);
    CloseHandleAndReset(FOlapWrite.hEvent);
    throw EOSError(error);
  }
  // Counted only once it can run: the destructor is what counts it out.
  if (FCounter) FCounter->Increment();
  ResetEvent(KillEvent);
  FEvents[0] = KillEvent;
  FEvents[1] = FOlapRead.hEvent;
  FEvents[2] = FOlapWrite.hEvent;
  FEvents[3] = FWriteQueue->DataEvent();
  SetPriority(THREAD_PRIORITY_BELOW_NORMAL);
}

TPipeThread::~TPipeThread() {
  DisposePipeWrite(FPipeWrite);
  FRcvStream.reset();
  FRcvBuffer.Resize(0);
  FMultiMsg.reset();
  CloseHandleAndReset(FOlapRead.hEvent);
  CloseHandleAndReset(FOlapWrite.hEvent);
  // Last: a counter reaches 0 only after every counted OnTerminate ran.
  if (FCounter) FCounter->Decrement();
}

LRESULT TPipeThread::SendNotify(UINT Message, WPARAM WParam, LPARAM LParam) {
  if (!IsWindow(FNotify)) return 0;
  return SendMessage(FNotify, Message, WParam, LParam);
}

void TPipeThread::Execute() {
  if (Sync()->SyncBaseTID() != FNotifyThread) {
    PostMessage(FNotify, PipeMsgWrongThread, 0, 0);
  } else {
    if (FServer) SendNotify(PipeMsgConnect, FPipe, 0);
    while (!Terminated()) {
      bool ok = StartRead();
      if (ok) ok = StartWrite();
      Sleep(0);
      if (ok) {
        // While a write is pending the queue's data event stays out, so that
        // queued data does not wake the loop while nothing can be written.
        const DWORD r = WaitForMultipleObjects(FPendingWrite ? 3 : 4, FEvents, FALSE, INFINITE);
        switch (r) {
          case WAIT_OBJECT_0:  // killed: let a write or read just finishing end properly
            if (FPendingWrite && WaitForSingleObject(FOlapWrite.hEvent, 100) == WAIT_OBJECT_0) CompleteWrite();
            if (FPendingRead && WaitForSingleObject(FOlapRead.hEvent, 100) == WAIT_OBJECT_0) CompleteRead();
            Terminate();
            break;
          case WAIT_OBJECT_0 + 1: ok = CompleteRead(); break;
          case WAIT_OBJECT_0 + 2: ok = CompleteWrite(); break;
          case WAIT_OBJECT_0 + 3: break;  // data queued: the next pass writes
          default:
            FErrorCode = GetLastError();
            ok = false;
        }
      }
      if (!ok) {
        // The peer closing its end is no error.
        if (FErrorCode == ERROR_BROKEN_PIPE)
          ReadUntilHangUp();
        else
          SendNotify(PipeMsgWorkerError, FPipe, static_cast<LPARAM>(FErrorCode));
        Terminate();
      }
    }
  }
  ClosePipe(FPipe, FServer, FEvents[0]);
  CloseHandleAndReset(FOlapRead.hEvent);
  CloseHandleAndReset(FOlapWrite.hEvent);
  // Freed before OnTerminate, so that the component can hand the memory
  // back to the system once its client is gone.
  FMultiMsg.reset();
  FRcvStream.reset();
  FRcvBuffer.Resize(0);
  EndPipeWrite();  // a block cut off by the end is no longer in flight
}

bool TPipeThread::StartRead() {
  if (FPendingRead) return true;
  FRcvSize = FRcvAlloc;
  for (;;) {
    // A peer that writes without pause must not keep the worker from its
    // kill event: the wait sees it next.
    if (WaitForSingleObject(FEvents[0], 0) == WAIT_OBJECT_0) return true;
    ClearOverlapped(FOlapRead);
    if (ReadFile(FPipe, FRcvBuffer.Data(), FRcvSize, &FRcvRead, &FOlapRead)) {
      ResetEvent(FOlapRead.hEvent);
      Received(FRcvRead);
      FRcvSize = FRcvAlloc;
      continue;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_MORE_DATA) {
      // The buffer is full and the message goes on: read the rest at once.
      FRcvStream->WriteBuffer(FRcvBuffer.Data(), FRcvSize);
      ResetEvent(FOlapRead.hEvent);
      DWORD left = 0;
      if (!PeekNamedPipe(FPipe, nullptr, 0, nullptr, nullptr, &left)) {
        FErrorCode = GetLastError();
        return false;
      }
      FRcvSize = left;
      if (FRcvSize > FRcvAlloc) {
        FRcvBuffer.Resize(FRcvSize);
        FRcvAlloc = FRcvSize;
      }
      continue;
    }
    if (error == ERROR_IO_PENDING) {
      FPendingRead = true;
      return true;
    }
    FErrorCode = error;
    return false;
  }
}

// The peer has hung up, found by a write or a flush: what it sent before is
// still to be read.  Its reads end at once now, with data or the hang-up.
void TPipeThread::ReadUntilHangUp() {
  constexpr DWORD kPendingReadEnds = 1000;  // ms; the poller ends it at once
  // The kill event (first) ends this as it ends the loop.
  while (StartRead() && FPendingRead &&
         WaitForMultipleObjects(2, FEvents, FALSE, kPendingReadEnds) == WAIT_OBJECT_0 + 1 && CompleteRead()) {
  }
  FErrorCode = ERROR_BROKEN_PIPE;
}

// After ERROR_MORE_DATA on a read that was pending: the rest of the message.
bool TPipeThread::ReadRest() {
  FRcvStream->WriteBuffer(FRcvBuffer.Data(), FRcvSize);
  DWORD left = 0;
  if (!PeekNamedPipe(FPipe, nullptr, 0, nullptr, nullptr, &left)) {
    FErrorCode = GetLastError();
    return false;
  }
  FRcvSize = left;
  if (FRcvSize > FRcvAlloc) {
    FRcvBuffer.Resize(FRcvSize);
    FRcvAlloc = FRcvSize;
  }
  ClearOverlapped(FOlapRead);
  if (ReadFile(FPipe, FRcvBuffer.Data(), FRcvSize, &FRcvRead, &FOlapRead)) {
    ResetEvent(FOlapRead.hEvent);
    Received(FRcvRead);
    return true;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_IO_PENDING) {
    FPendingRead = true;
    return true;
  }
  if (error == ERROR_MORE_DATA) {
    // Only when the peek was short of the truth; go on with what is left.
    ResetEvent(FOlapRead.hEvent);
    return ReadRest();
  }
  FErrorCode = error;
  return false;
}

bool TPipeThread::CompleteRead() {
  ResetEvent(FOlapRead.hEvent);
  FPendingRead = false;
  if (GetOverlappedResult(FPipe, &FOlapRead, &FRcvRead, TRUE)) {
    Received(FRcvRead);
    return true;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_MORE_DATA) return ReadRest();
  FErrorCode = error;
  return false;
}

// The last read ended a message with Count bytes of the buffer.
void TPipeThread::Received(DWORD Count) {
  // A packet read whole that is a control packet or goes into a split
  // message is taken from the buffer itself: no copy into the stream.
  if (FRcvStream->Size() == 0 && (FMultiMsg || Count == PipeControlSize)) {
    HandlePacket(FRcvBuffer.Data(), Count);
    if (FRcvStream->Size() != 0) FRcvStream->Empty();  // a 16-byte data message went through it
    return;
  }
  FRcvStream->WriteBuffer(FRcvBuffer.Data(), Count);
  HandleReceived();
}

void TPipeThread::HandleReceived() {
  FRcvStream->SetPosition(0);
  HandlePacket(FRcvStream->Memory(), FRcvStream->Size());
  // The memory stays for the next message, unless an unusually long one
  // grew it: freeing and zero-filling it again for every packet was the
  // biggest cost of long messages.
  if (FRcvStream->Capacity() > kKeptReceiveMemory)
    FRcvStream->Clear();
  else
    FRcvStream->Empty();
}

// One complete pipe message: Data is the buffer or the stream's memory.
void TPipeThread::HandlePacket(const char* Data, int64_t Size) {
  uint32_t kind = 0;
  if (IsControlPacket(Data, Size, kind)) {
    if (kind == PipeKindStart) {
      FMultiMsg = std::make_unique<TPipeMultiMsg>();  // an unfinished one is dropped
    } else if (kind == PipeKindEnd) {
      if (FMultiMsg) {
        FMultiMsg->Stream()->SetPosition(0);
        if (!FReceivedHandled || FReceivedHandled->load())
          SendNotify(PipeMsgReceived, FPipe, reinterpret_cast<LPARAM>(FMultiMsg->Stream()));
        FMultiMsg.reset();
      }
    } else {
      FMultiMsg.reset();
    }
  } else if (FMultiMsg) {
    FMultiMsg->Stream()->WriteBuffer(Data, Size);
  } else if (!FReceivedHandled || FReceivedHandled->load()) {
    if (Data != FRcvStream->Memory()) {
      FRcvStream->WriteBuffer(Data, Size);
      FRcvStream->SetPosition(0);
    }
    SendNotify(PipeMsgReceived, FPipe, reinterpret_cast<LPARAM>(static_cast<TStream*>(FRcvStream.get())));
  }
}

bool TPipeThread::WriteDone(DWORD Written) {
  // The peer has read it (or is gone, or this worker is being ended).  What
  // the peer sends meanwhile is read: a peer that reads only once its own
  // writes are done, or one waiting here too, would otherwise wait for this
  // end for good, each with the other's data unread.
  bool readOk = true;
  while (readOk && !FlushFileBuffers(FPipe, FEvents[0], FPendingRead ? FOlapRead.hEvent : 0) &&
         GetLastError() == ERROR_IO_PENDING)
    readOk = CompleteRead() && StartRead();
  if (!FSentHandled || FSentHandled->load()) SendNotify(PipeMsgSent, FPipe, static_cast<LPARAM>(Written));
  // A read that failed here (the peer gone) ends the worker as in its loop:
  // its hang-up has been taken and would not come again.
  return readOk;
}

// The block taken from the queue is done with: written and read, failed,
// or cut off.
void TPipeThread::EndPipeWrite() {
  DisposePipeWrite(FPipeWrite);
  FWriteQueue->WriteEnded();
}

bool TPipeThread::StartWrite() {
  // The data event is set exactly while the queue holds a block, and the
  // snapshot costs no system call.
  if (FPendingWrite || FWriteQueue->Empty()) return true;
  FPipeWrite = FWriteQueue->Dequeue();
  if (!FPipeWrite) return true;
  ClearOverlapped(FOlapWrite);
  if (WriteFile(FPipe, FPipeWrite->Buffer, static_cast<DWORD>(FPipeWrite->Count), &FWrite, &FOlapWrite)) {
    const bool ok = WriteDone(FWrite);
    EndPipeWrite();
    ResetEvent(FOlapWrite.hEvent);
    return ok;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_IO_PENDING) {
    FPendingWrite = true;
    return true;
  }
  FErrorCode = error;  // the block stays for the destructor
  return false;
}

bool TPipeThread::CompleteWrite() {
  ResetEvent(FOlapWrite.hEvent);
  bool ok = GetOverlappedResult(FPipe, &FOlapWrite, &FWrite, TRUE) != FALSE;
  if (ok)
    ok = WriteDone(FWrite);
  else
    FErrorCode = GetLastError();
  EndPipeWrite();
  FPendingWrite = false;
  return ok;
}

void ClosePipe(HPIPE Pipe, bool Server, HANDLE KillEvent) {
  if (!IsHandleValid(Pipe)) return;
  CancelIo(Pipe);
  // Once the kill event is set nobody waits for a peer that does not read.
  FlushFileBuffers(Pipe, KillEvent);
  if (Server) DisconnectNamedPipe(Pipe);
  CloseHandle(Pipe);
}
