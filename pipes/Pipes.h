#pragma once
// Messaging over a local named pipe, shared by both programs: the thread
// support that runs component events in the component's own thread, the
// write queue and the framing of long messages, the worker that serves one
// connection, the server component and the client component.
//
// Threads: a component lives in the thread that created it (its base
// thread), which must keep retrieving messages (a Qt event loop attached
// with AttachQtEventLoop, or its own pump).  Its listener and workers run
// on threads of their own and reach it only by messages sent to its hidden
// window, so every event handler runs in the base thread while the thread
// that raised it waits.
//
// Wire format: every write is one pipe message.  A message below 0xFFFF
// bytes travels as one data packet; a longer one, and every stream, as a
// start control packet, data packets of at most 0xFFFE bytes and an end
// control packet.  A control packet is 16 bytes, little-endian:
// {16, "MAGC", "STMB" or "ETMB", "MAGC"}.

#include "platform/core/Stream.h"
#include "platform/win/Windows.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

// --- shared types ------------------------------------------------------------

using HPIPE = uint32_t;
enum TPipeContext { pcListener, pcWorker };

class TPipeComponent;
using TOnPipeConnect = std::function<void(TPipeComponent* Sender, HPIPE Pipe)>;
using TOnPipeDisconnect = std::function<void(TPipeComponent* Sender, HPIPE Pipe)>;
// The stream belongs to the worker and is valid only during the handler.
using TOnPipeMessage = std::function<void(TPipeComponent* Sender, HPIPE Pipe, TStream* Stream)>;
using TOnPipeSent = std::function<void(TPipeComponent* Sender, HPIPE Pipe, uint32_t Size)>;
using TOnPipeError =
    std::function<void(TPipeComponent* Sender, HPIPE Pipe, TPipeContext PipeContext, int32_t ErrorCode)>;

// An event of a component: assigned and called like the std::function it
// holds, and its workers can see from their own thread whether it is
// assigned, so that they skip a notification nobody handles (they would
// wait for the component's thread only for it to do nothing).
template <class F>
class TPipeEvent {
 public:
  TPipeEvent() = default;
  TPipeEvent(const TPipeEvent&) = delete;
  TPipeEvent& operator=(const TPipeEvent&) = delete;
  template <class G>
  TPipeEvent& operator=(G&& Handler) {
    FHandler = F(std::forward<G>(Handler));
    FAssigned.store(static_cast<bool>(FHandler));
    return *this;
  }
  explicit operator bool() const { return static_cast<bool>(FHandler); }
  template <class... A>
  void operator()(A&&... Args) const {
    FHandler(std::forward<A>(Args)...);
  }
  const std::atomic<bool>* AssignedFlag() const { return &FAssigned; }

 private:
  F FHandler;
  std::atomic<bool> FAssigned{false};
};

class EPipeException : public std::runtime_error {
 public:
  explicit EPipeException(const QString& Message) : std::runtime_error(Message.toStdString()), FMessage(Message) {}
  const QString& Message() const { return FMessage; }

 private:
  QString FMessage;
};

// Window messages (values fixed; both programs use them).
constexpr UINT PipeMsgListenerError = WM_USER + 100;  // 1124, sent by the listener
constexpr UINT PipeMsgWorkerError = WM_USER + 101;    // 1125
constexpr UINT PipeMsgConnect = WM_USER + 102;        // 1126
constexpr UINT PipeMsgSent = WM_USER + 103;           // 1127
constexpr UINT PipeMsgReceived = WM_USER + 104;       // 1128
constexpr UINT PipeMsgWrongThread = WM_USER + 200;    // 1224, posted
constexpr UINT PipeMsgShutdown = WM_USER + 300;       // 1324, posted by a component to itself
constexpr UINT PipeMsgRelease = WM_USER + 301;        // a deferred release, posted to itself
constexpr UINT SyncMsgRelease = 36860;                // posted
constexpr UINT SyncMsgRun = 36861;                    // sent

// Framing.
constexpr int32_t PipeChunkSize = 0xFFFE;     // the most bytes of one data packet
constexpr int32_t PipeSingleLimit = 0xFFFF;   // from this size on a message is split
constexpr int32_t PipeControlSize = 16;
constexpr uint32_t PipeMagic = 0x4347414D;    // "MAGC"
constexpr uint32_t PipeKindStart = 0x424D5453;  // "STMB"
constexpr uint32_t PipeKindEnd = 0x424D5445;    // "ETMB"
constexpr int32_t PipeWriteOverhead = 28;     // counted per queued block in DataSize
constexpr uint32_t PipeDefaultThrottle = 10240000;
// Clients a server serves at once; one more is closed as it comes.
constexpr int32_t PipeMaxClients = 64;

// Texts.
extern const QString resPipeWrongThread;      // message 1224
extern const QString resPipeServerActive;     // PipeName set while active
extern const QString resPipeClientConnected;  // PipeName or ServerName set while connected
extern const QString resPipeBadName;          // CheckPipeName
extern const QString resPipeLocalPrefix;      // "\\.\pipe\"
extern const QString resPipeRemotePrefix;     // "\\%1\pipe\"
extern const QString resPipeDefaultName;      // "PipeServer"

// --- thread support ------------------------------------------------------------

class TSyncManager;

// Runs a method in the thread that created this object (its base thread).
class TThreadSync {
 public:
  TThreadSync();
  ~TThreadSync();
  TThreadSync(const TThreadSync&) = delete;
  TThreadSync& operator=(const TThreadSync&) = delete;

  // Returns when the base thread has run Method; an exception it raised is
  // raised again here.  Without a base thread record nothing runs.
  void Synchronize(std::function<void()> Method);
  DWORD SyncBaseTID() const { return FSyncBaseTID; }

 private:
  friend class TSyncManager;
  std::exception_ptr FSyncRaise;
  std::function<void()> FMethod;
  DWORD FSyncBaseTID;
};

// One record per base thread.
class TSyncInfo {
 public:
  DWORD FSyncBaseTID = 0;
  HWND FThreadWindow = 0;  // the thread's "ThreadSyncWindow", 0 until created
  int32_t FThreadCount = 0;  // TThreadSync objects whose release is not processed yet
};

class TSyncManager {
 public:
  static TSyncManager* Instance();
  ~TSyncManager();
  void AddThread(TThreadSync* ThreadSync);
  void RemoveThread(TThreadSync* ThreadSync);
  void Synchronize(TThreadSync* ThreadSync);
  // The sync window of a base thread, 0 when it has none.
  HWND SyncWindow(DWORD BaseTID);
  // Destroys every remaining sync window (the unit's end).
  void DestroyAll();

 private:
  TSyncManager() = default;
  TSyncInfo* FindSyncInfo(DWORD BaseTID);
  void CreateSyncWindow(TSyncInfo* Info);
  void ReleaseSyncInfo(TSyncInfo* Info);
  void DestroySyncInfo(TSyncInfo* Info);
  LRESULT SyncWindowProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);

  CRITICAL_SECTION FThreadLock;                   // FList and every FThreadCount
  std::vector<std::unique_ptr<TSyncInfo>> FList;  // in order of creation
};

// A thread whose OnTerminate runs in the thread that created the object.
class TThreadEx {
 public:
  // Always created suspended; Run starts it.
  explicit TThreadEx(bool CreateSuspended = true);
  virtual ~TThreadEx();
  TThreadEx(const TThreadEx&) = delete;
  TThreadEx& operator=(const TThreadEx&) = delete;

  // Starts a thread that frees itself when it ends: from here on the
  // running thread owns it.  The pointer stays valid until OnTerminate ran.
  template <class T>
  static T* Run(std::unique_ptr<T> Thread) {
    T* t = Thread.get();
    static_cast<TThreadEx*>(t)->StartOwned(std::move(Thread));
    return t;
  }
  // Starts a thread its creator keeps (and frees, which ends and waits for it).
  void Run();
  // Waits until the thread has ended; in the creating thread it keeps
  // handling messages meanwhile.  Safe while the object frees itself.
  void Wait();
  void Terminate() { FTerminated.store(true); }
  bool Terminated() const { return FTerminated.load(); }
  HANDLE Handle() const { return FHandle; }
  DWORD ThreadID() const { return FThreadID; }
  void SetPriority(int Priority) { SetThreadPriority(FHandle, Priority); }
  TThreadSync* Sync() const { return FSync.get(); }

  std::function<void(TThreadEx* Sender)> OnTerminate;

 protected:
  virtual void Execute() = 0;
  virtual void DoTerminate();
  void SynchronizeMethod(std::function<void()> Method) { FSync->Synchronize(std::move(Method)); }

 private:
  void StartOwned(std::unique_ptr<TThreadEx> Self);
  DWORD ThreadProc();

  std::unique_ptr<TThreadSync> FSync;
  HANDLE FHandle = 0;
  DWORD FThreadID = 0;
  std::atomic<bool> FTerminated{false};
  bool FStarted = false;             // by Run, in the creating thread
  std::unique_ptr<TThreadEx> FSelf;  // the running thread's ownership
};

// A count of running threads with an event signalled exactly while it is 0.
class TThreadCounter {
 public:
  TThreadCounter();
  ~TThreadCounter();
  TThreadCounter(const TThreadCounter&) = delete;
  TThreadCounter& operator=(const TThreadCounter&) = delete;
  void Increment();
  void Decrement();  // never below 0
  int32_t Count();
  // Waits for 0, handling messages sent to this thread meanwhile.
  void WaitForEmpty();

 private:
  CRITICAL_SECTION FLock;
  HANDLE FEmpty;
  int32_t FCount = 0;
};

// Hidden component windows: every message reaches Method in the window's
// thread as a TMessage whose Result the window answers.
struct TMessage {
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};
using TWndMethod = std::function<void(TMessage& Message)>;
HWND AllocateObjectWindow(TWndMethod Method);
void DeallocateObjectWindow(HWND Wnd);

inline bool IsHandleValid(HANDLE Handle) { return Handle != 0 && Handle != INVALID_HANDLE_VALUE; }
void CloseHandleAndReset(HANDLE& Handle);

// --- write queue and framing --------------------------------------------------------

// One block of bytes, written as one pipe message.  The chunks of a split
// block share its storage rather than copying it: outgoing data is copied
// once, when it is queued.
struct TPipeWrite {
  std::shared_ptr<char[]> Storage;  // owns the bytes
  char* Buffer = nullptr;           // this block's bytes, inside Storage
  int32_t Count = 0;
};
using PPipeWrite = std::unique_ptr<TPipeWrite>;
PPipeWrite NewPipeWrite(const void* Buffer, int32_t Count);
PPipeWrite NewPrefixedPipeWrite(const void* Prefix, int32_t PrefixCount, const void* Buffer, int32_t Count);
inline void DisposePipeWrite(PPipeWrite& PipeWrite) { PipeWrite.reset(); }

struct TWriteNode {
  PPipeWrite PipeWrite;
  std::unique_ptr<TWriteNode> NextNode;
};

// The outgoing blocks of one connection, first in first out.  The
// component's thread queues, the worker dequeues.
class TWriteQueue {
 public:
  TWriteQueue();  // EOSError when an event cannot be made
  ~TWriteQueue();
  TWriteQueue(const TWriteQueue&) = delete;
  TWriteQueue& operator=(const TWriteQueue&) = delete;

  // Takes the block; nothing happens for nullptr.  A block of 0xFFFF
  // bytes or more is split into start, chunks and end.
  void Enqueue(PPipeWrite PipeWrite);
  void EnqueueStartPacket() { EnqueueControlPacket(PipeKindStart); }
  void EnqueueEndPacket() { EnqueueControlPacket(PipeKindEnd); }
  PPipeWrite Dequeue();  // nullptr when empty; the block is in flight until WriteEnded
  void WriteEnded();      // the worker is done with the block it dequeued
  void Clear();

  HANDLE DataEvent() const { return FDataEv; }    // set exactly while a block is queued
  // Set exactly while nothing is queued or in flight: a block taken but not
  // yet read by the peer would be lost to a disconnect.
  HANDLE EmptyEvent() const { return FEmptyEv; }
  // Read without the lock, as a snapshot.
  uint32_t DataSize() const { return FDataSize.load(); }  // sum of Count + 28
  bool Empty() const { return FEmpty.load(); }

 private:
  void EnqueueControlPacket(uint32_t Kind);
  void EnqueueMultiPacket(PPipeWrite PipeWrite);
  void NewNode(PPipeWrite PipeWrite);
  void UpdateEvents();

  std::recursive_mutex FMutex;
  HANDLE FDataEv = 0;
  HANDLE FEmptyEv = 0;
  std::atomic<uint32_t> FDataSize{0};
  std::atomic<bool> FEmpty{true};
  std::unique_ptr<TWriteNode> FHead;
  TWriteNode* FTail = nullptr;
  bool FInFlight = false;         // under FMutex
  bool FEventsShowData = false;   // what the events say now, under FMutex
  bool FEventsShowEmpty = true;
};

// The memory behind a TFastMemStream: grows by at least 64 KiB, or by a
// quarter from 64 KiB on, so that a large message needs few reallocations.
class TFastMemDevice : public QIODevice {
 public:
  TFastMemDevice();
  ~TFastMemDevice() override;
  bool isSequential() const override { return false; }
  qint64 size() const override { return FSize; }
  // The capacity the stream keeps for a request (the growth rule applied).
  void SetCapacity(int64_t NewCapacity);
  int64_t Capacity() const { return FCapacity; }
  const char* Memory() const { return FMemory.Data(); }
  void Clear();
  void Empty();

 protected:
  qint64 readData(char* data, qint64 maxSize) override;
  qint64 writeData(const char* data, qint64 size) override;

 private:
  TSystemMemory FMemory;  // at least 64 KiB whenever it holds anything
  int64_t FCapacity = 0;
  int64_t FSize = 0;
};

class TFastMemStream : public TStream {
 public:
  TFastMemStream();
  // Size and position 0, memory freed.
  void Clear();
  // Size and position 0, the memory kept for the next message.
  void Empty();
  int64_t Capacity() const { return FMem.Capacity(); }
  const char* Memory() const { return FMem.Memory(); }
  void SetCapacity(int64_t NewCapacity) { FMem.SetCapacity(NewCapacity); }

 private:
  TFastMemDevice FMem;
};

// The store of one split message being received: an unnamed temporary file
// (gone when closed), or memory when no such file can be made.
class TPipeMultiMsg {
 public:
  TPipeMultiMsg();
  ~TPipeMultiMsg();
  TPipeMultiMsg(const TPipeMultiMsg&) = delete;
  TPipeMultiMsg& operator=(const TPipeMultiMsg&) = delete;
  TStream* Stream() const { return FStream.get(); }
  bool InMemory() const { return FHandle < 0; }

 private:
  void CreateTempStream();
  int FHandle = -1;  // the temporary file
  std::unique_ptr<QIODevice> FFile;
  std::unique_ptr<TStream> FStream;
};

// --- the worker ----------------------------------------------------------------

// Serves one open connection: reads and reassembles messages, writes the
// queue's blocks one by one, reports by messages sent to the notify window.
class TPipeThread : public TThreadEx {
 public:
  // The worker shares the counter: its last Decrement may be what lets the
  // component free its own reference.
  TPipeThread(bool Server, HWND NotifyWindow, DWORD NotifyThread, TWriteQueue* WriteQueue,
              std::shared_ptr<TThreadCounter> Counter, HPIPE Pipe, HANDLE KillEvent);
  ~TPipeThread() override;
  HPIPE Pipe() const { return FPipe; }
  // Flags of the component's handlers (nullptr: always notify); set
  // before Run.  1127 is skipped while nobody handles it, and so is 1128.
  void SkipUnhandled(const std::atomic<bool>* SentHandled, const std::atomic<bool>* ReceivedHandled) {
    FSentHandled = SentHandled;
    FReceivedHandled = ReceivedHandled;
  }

 protected:
  void Execute() override;

 private:
  LRESULT SendNotify(UINT Message, WPARAM WParam, LPARAM LParam);
  bool StartRead();
  bool CompleteRead();
  void ReadUntilHangUp();
  bool ReadRest();
  void Received(DWORD Count);
  void HandleReceived();
  void HandlePacket(const char* Data, int64_t Size);
  bool StartWrite();
  bool CompleteWrite();
  bool WriteDone(DWORD Written);
  void EndPipeWrite();

  bool FServer;
  HWND FNotify;
  DWORD FNotifyThread;
  HPIPE FPipe;
  DWORD FErrorCode = 0;
  std::shared_ptr<TThreadCounter> FCounter;
  DWORD FWrite = 0;
  TWriteQueue* FWriteQueue;
  PPipeWrite FPipeWrite;
  DWORD FRcvRead = 0;
  bool FPendingRead = false;
  bool FPendingWrite = false;
  std::unique_ptr<TPipeMultiMsg> FMultiMsg;
  std::unique_ptr<TFastMemStream> FRcvStream;
  TSystemMemory FRcvBuffer;  // the system's, not the heap's: the thread is short-lived
  DWORD FRcvAlloc;
  DWORD FRcvSize;
  HANDLE FEvents[4];  // kill, read, write, the queue's data event
  const std::atomic<bool>* FSentHandled = nullptr;
  const std::atomic<bool>* FReceivedHandled = nullptr;
  OVERLAPPED FOlapRead;
  OVERLAPPED FOlapWrite;
};

// Closes a pipe after its peer has read what was written (or hung up, or
// KillEvent is set); a server instance is disconnected first.
void ClosePipe(HPIPE Pipe, bool Server, HANDLE KillEvent = 0);

// Security attributes: holders only.  No handle is inheritable, and the
// pipe layer admits only this user (its folder, and the peer's user).
void InitSecurityAttributes(SECURITY_ATTRIBUTES& SA);
void FinalizeSecurityAttributes(SECURITY_ATTRIBUTES& SA);
// EPipeException "Invalid pipe name specified!" for "", more than 256
// characters, or a backslash.
void CheckPipeName(const QString& Name);

// --- components ------------------------------------------------------------------

// What the server and the client share: the hidden notify window in the
// creating thread, and a release that waits for the component's own
// handlers (and any sent message being handled) to finish.
class TPipeComponent {
 public:
  HWND WindowHandle() const { return FHwnd; }
  DWORD BaseThread() const { return FBaseThread; }
  // Frees the component: at once, or, inside one of its handlers or a
  // message sent by another thread, once that is over (from the loop).
  void Release();

 protected:
  TPipeComponent();
  virtual ~TPipeComponent();
  TPipeComponent(const TPipeComponent&) = delete;
  TPipeComponent& operator=(const TPipeComponent&) = delete;
  virtual void HandleNotifyMessage(TMessage& Message) = 0;
  void DeallocateWindow();
  // A thread whose OnTerminate has run is still finishing; these make sure
  // it is completely gone before the component goes (its last steps need
  // nothing of this thread, so the wait does not pump).
  void KeepEnded(TThreadEx* Thread);
  void WaitEnded();

  HWND FHwnd = 0;
  DWORD FBaseThread;
  bool FDestroying = false;

 private:
  friend struct std::default_delete<TPipeComponent>;
  void Dispatch(TMessage& Message);
  int FHandlerDepth = 0;
  bool FReleasePending = false;
  std::vector<HANDLE> FEnded;
};

struct TPipeComponentDeleter {
  void operator()(TPipeComponent* Component) const { Component->Release(); }
};
template <class T>
using TPipeComponentPtr = std::unique_ptr<T, TPipeComponentDeleter>;

class TPipeListenThread;

class TPipeServer : public TPipeComponent {
 public:
  static TPipeComponentPtr<TPipeServer> CreateUnowned();

  bool Active() const { return FActive; }
  void SetActive(bool Value);
  const QString& PipeName() const { return FPipeName; }
  void SetPipeName(const QString& Value);
  int32_t ClientCount() const { return static_cast<int32_t>(FClients.size()); }
  HPIPE Clients(int32_t Index) const { return GetClient(Index); }

  // Copies the bytes into the client's queue; false without a client record.
  bool Write(HPIPE Pipe, const void* Buffer, int32_t Count);
  bool Write(HPIPE Pipe, const void* Prefix, int32_t PrefixCount, const void* Buffer, int32_t Count);
  // To every client, last first; stops at the first failure.
  bool Broadcast(const void* Buffer, int32_t Count);
  bool Broadcast(const void* Prefix, int32_t PrefixCount, const void* Buffer, int32_t Count);
  bool SendStream(HPIPE Pipe, TStream* Stream);
  // Pipe 0: every client.
  bool Disconnect(HPIPE Pipe);

  // Property streaming: Active set between these takes effect at Loaded.
  void BeginLoading() { FLoading = true; }
  void Loaded();

  TPipeEvent<TOnPipeSent> OnPipeSent;
  TPipeEvent<TOnPipeConnect> OnPipeConnect;
  TPipeEvent<TOnPipeDisconnect> OnPipeDisconnect;
  TPipeEvent<TOnPipeMessage> OnPipeMessage;
  TPipeEvent<TOnPipeError> OnPipeError;

 protected:
  TPipeServer();
  ~TPipeServer() override;
  void HandleNotifyMessage(TMessage& Message) override;

 private:
  friend class TPipeListenThread;
  struct TClientRecord {
    HPIPE Pipe;
    HANDLE KillEvent;
    std::unique_ptr<TWriteQueue> WriteQueue;
  };
  HPIPE GetClient(int32_t Index) const;
  TClientRecord* FindClientRecord(HPIPE Pipe);
  void AddClient(HPIPE Pipe);
  void RemoveClient(HPIPE Pipe, bool Notify = true);
  void StartListener();
  void StopListener();
  void ListenerTerminated(TThreadEx* Sender);
  void WorkerTerminated(TThreadEx* Sender);
  void StartWorker(HPIPE Pipe);

  QString FPipeName;
  bool FDeferActive = false;
  bool FActive = false;
  bool FInShutDown = false;
  bool FLoading = false;
  HANDLE FKillEv = 0;
  std::vector<std::unique_ptr<TClientRecord>> FClients;  // in order of connection
  std::shared_ptr<TThreadCounter> FThreadCount;
  TPipeListenThread* FListener = nullptr;
  SECURITY_ATTRIBUTES FSA;
  int32_t FRemovedSinceTrim = 0;  // clients gone since the heap was last trimmed
};

// Creates one instance at a time, waits for a client and hands the
// connection over to the server's thread.
class TPipeListenThread : public TThreadEx {
 public:
  TPipeListenThread(TPipeServer* PipeServer, HANDLE KillEvent);
  ~TPipeListenThread() override;

 protected:
  void Execute() override;

 private:
  bool CreateServerPipe();
  LRESULT SendNotify(UINT Message, WPARAM WParam, LPARAM LParam);
  void HandOverPipe(HANDLE Pipe);

  HWND FNotify;
  DWORD FNotifyThread;
  DWORD FErrorCode = 0;
  HANDLE FPipe = INVALID_HANDLE_VALUE;
  QString FPipeName;
  bool FConnected = false;
  HANDLE FEvents[2];  // the server's kill event, the connect event
  OVERLAPPED FOlapConnect;
  TPipeServer* FPipeServer;
  std::shared_ptr<TThreadCounter> FCounter;  // the server's
  SECURITY_ATTRIBUTES FSA;
};

class TPipeClient : public TPipeComponent {
 public:
  static TPipeComponentPtr<TPipeClient> CreateUnowned();

  bool Connected() const;
  HPIPE Pipe() const { return FPipe; }
  // Opens the pipe (WaitTime ms at most for a free instance) and, with
  // Start, runs the worker.  Connected, or else whether a pipe is open.
  bool Connect(uint32_t WaitTime = NMPWAIT_USE_DEFAULT_WAIT, bool Start = true);
  void Disconnect();
  bool Write(const void* Buffer, int32_t Count);
  bool Write(const void* Prefix, int32_t PrefixCount, const void* Buffer, int32_t Count);
  // Sent as one split message; returns when the queue has drained.
  bool SendStream(TStream* Stream);
  // Waits until the queue has drained (not inside a sent message).
  void FlushPipeBuffers();
  // True once a message has been handled within TimeOut ms.
  bool WaitForReply(uint32_t TimeOut = INFINITE);

  uint32_t MemoryThrottle() const { return FThrottle; }
  void SetMemoryThrottle(uint32_t Value) { FThrottle = Value; }
  const QString& PipeName() const { return FPipeName; }
  void SetPipeName(const QString& Value);
  const QString& ServerName() const { return FServerName; }
  void SetServerName(const QString& Value);
  static QString GetLocalComputerName();

  TPipeEvent<TOnPipeDisconnect> OnPipeDisconnect;
  TPipeEvent<TOnPipeMessage> OnPipeMessage;
  TPipeEvent<TOnPipeSent> OnPipeSent;
  TPipeEvent<TOnPipeError> OnPipeError;

 protected:
  TPipeClient();
  ~TPipeClient() override;
  void HandleNotifyMessage(TMessage& Message) override;

 private:
  bool StartWorker();
  void WorkerTerminated(TThreadEx* Sender);
  bool QueueBlock(PPipeWrite Block);
  void EnqueueStream(TStream* Stream, bool& Ok);

  HPIPE FPipe = INVALID_HANDLE_VALUE;
  QString FPipeName;
  QString FServerName;
  bool FDisconnecting = false;
  bool FReply = false;
  uint32_t FThrottle = PipeDefaultThrottle;
  std::unique_ptr<TWriteQueue> FWriteQueue;
  TPipeThread* FWorker = nullptr;
  HANDLE FKillEv = 0;
  SECURITY_ATTRIBUTES FSA;
  // Writes made while a stream is being queued wait here for its end.
  struct THeldWrite {
    PPipeWrite Block;
    bool AsStream;
  };
  int FStreaming = 0;
  std::vector<THeldWrite> FHeld;
};
