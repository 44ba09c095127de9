#pragma once
// Windows messages, message windows, events and waits, built on C++ threads
// and eventfds.  Every thread that touches this layer gets its own message
// queue (a FIFO of posted messages and one of messages sent to it by other
// threads).  On a thread that runs a Qt event loop, AttachQtEventLoop()
// makes that loop deliver the queue, so modal dialogs deliver messages too.
//
// Every file descriptor behind a handle is close-on-exec: nothing of this
// layer is inherited by a child process.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

using BOOL = int32_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
// Handles are non-zero 32-bit values, not reused for a long time.
using HANDLE = uint32_t;
using HWND = uint32_t;

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;
constexpr HANDLE INVALID_HANDLE_VALUE = 0xFFFFFFFFu;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_USER = 0x0400;

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

constexpr UINT PM_NOREMOVE = 0;
constexpr UINT PM_REMOVE = 1;
constexpr DWORD QS_POSTMESSAGE = 0x0008;
constexpr DWORD QS_SENDMESSAGE = 0x0040;
constexpr DWORD QS_ALLINPUT = 0x04FF;

// Error codes (GetLastError).
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_BAD_NETPATH = 53;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
constexpr DWORD ERROR_SEM_TIMEOUT = 121;
constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_PIPE_BUSY = 231;
constexpr DWORD ERROR_NO_DATA = 232;
constexpr DWORD ERROR_PIPE_NOT_CONNECTED = 233;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_PIPE_CONNECTED = 535;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_IO_INCOMPLETE = 996;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;

struct MSG {
  HWND hwnd = 0;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// A window procedure.  An exception it throws is caught by the receiver,
// reported through the application's exception report, and the sender
// gets 0.
using WNDPROC = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// The application's standard error report for exceptions that no caller can
// take (window procedures, thread functions).  The default writes the
// exception's text to standard error.  Any thread may call the handler.
using TExceptionReport = std::function<void(std::exception_ptr)>;
void SetApplicationExceptionReport(TExceptionReport report);
void ReportApplicationException(std::exception_ptr error);

// Thread-local last error.
DWORD GetLastError();
void SetLastError(DWORD code);

// The run-time library's error for a failed system call.
class EOSError : public std::runtime_error {
 public:
  explicit EOSError(DWORD code);
  DWORD ErrorCode;
};
// Throws EOSError with GetLastError().
[[noreturn]] void RaiseLastOSError();

// Ids are never reused within a process.
DWORD GetCurrentThreadId();
DWORD GetTickCount();
uint64_t GetTickCount64();
void Sleep(DWORD ms);  // Sleep(0) yields

// --- threads ----------------------------------------------------------------
// The thread runs start(); its return value is the exit code.  An exception
// escaping start() is reported and gives exit code 1.  GetExitCodeThread
// gives STILL_ACTIVE until start() has returned; the handle is signalled at
// the very end, after the thread's queue and windows are gone.
constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
HANDLE CreateThread(void* securityAttributes, size_t stackSize, std::function<DWORD()> start,
                    DWORD creationFlags, DWORD* threadId);
// Starts a suspended thread; returns the previous suspend count (1), 0 when
// it was running, (DWORD)-1 on failure.
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
DWORD GetThreadId(HANDLE thread);
// Best effort: a lower priority is one nice step per level; raising above
// the process' own level is not attempted.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);

// --- message windows ----------------------------------------------------
// A hidden window bound to the calling thread and to proc; 0 when the
// thread has no usable queue (no descriptor left to make one).
HWND CreateMessageWindow(WNDPROC proc);
// Releases senders still waiting on the window with result 0 and drops the
// messages posted to it.  A thread's windows are destroyed when it ends.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
DWORD GetWindowThreadId(HWND hwnd);  // 0 for a dead window
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Same thread: a direct call.  Another thread: blocks until the owner has
// handled it, while the sender goes on handling messages sent to its own
// thread.  A dead window, or one destroyed during the wait, gives 0 at once.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// hwnd 0 posts to the calling thread's own queue (a thread message).
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// First handles every pending sent message, whatever the filter, then looks
// for a posted message in [filterMin, filterMax] (0, 0 = any) for hwnd
// (0 = any window of this thread).
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// Waits until a posted message is there (handling sent ones meanwhile);
// FALSE for WM_QUIT.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
// True while this thread is inside the handling of a message sent by
// another thread (nested pumps included).
BOOL InSendMessage();
// Handles every pending sent and posted message of this thread; on a Qt
// thread also lets Qt process its events.
void ProcessPendingMessages();
// While one lives on a thread, that thread's pumps handle its queue's
// messages only, not Qt's events: the teardown of a window still answers
// the threads that send to it without running its timers or queued calls.
class TQtEventsHeld {
 public:
  TQtEventsHeld();
  ~TQtEventsHeld();
  TQtEventsHeld(const TQtEventsHeld&) = delete;
  TQtEventsHeld& operator=(const TQtEventsHeld&) = delete;
  static bool Active();
};
// Makes sure this thread has a queue.
void EnsureMessageQueue();
// Connects this thread's queue to the running Qt event loop of the thread
// (call once, on a thread with a QCoreApplication / QThread event loop).
// FALSE when the thread has no Qt event dispatcher.
BOOL AttachQtEventLoop();

// --- events and waits -----------------------------------------------------
// Waitable objects are eventfds, so that sockets can join the same poll.
HANDLE CreateEvent(void* securityAttributes, BOOL manualReset, BOOL initialState, const wchar_t* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// A running wait keeps its own reference to the object.
BOOL CloseHandle(HANDLE handle);
// A second handle to the same object (the process arguments are ignored:
// there is only this process), which keeps it alive when the first closes.
inline HANDLE GetCurrentProcess() { return INVALID_HANDLE_VALUE; }
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target, DWORD access,
                     BOOL inheritHandle, DWORD options);
// The lowest signalled index wins.  Wait-all is not supported (fails).
DWORD WaitForSingleObject(HANDLE handle, DWORD ms);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms);
// Also returns WAIT_OBJECT_0 + count when the thread's queue holds input of
// the mask's kind.  On a thread attached to Qt, a mask beyond
// QS_SENDMESSAGE also reports input every 10 ms or so, so that the caller's
// ProcessPendingMessages lets Qt run its own events.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, DWORD wakeMask);
// The fd behind a waitable handle, -1 for none (for the layers built on this).
int HandleFd(HANDLE handle);

// --- system memory -------------------------------------------------------------
// A buffer straight from the system, given back the moment it goes however
// the heap is tuned: the heap arena of a thread keeps what the thread once
// held, so large buffers of short-lived threads live here.  Zero-filled
// when made or grown; only the pages touched are resident.
class TSystemMemory {
 public:
  TSystemMemory() = default;
  explicit TSystemMemory(size_t size) { Resize(size); }
  ~TSystemMemory();
  TSystemMemory(TSystemMemory&& other) noexcept;
  TSystemMemory& operator=(TSystemMemory&& other) noexcept;
  TSystemMemory(const TSystemMemory&) = delete;
  TSystemMemory& operator=(const TSystemMemory&) = delete;
  char* Data() const { return FData; }
  size_t Size() const { return FSize; }
  // Keeps the bytes below the smaller size; 0 gives everything back.
  // std::bad_alloc when the system has no room (the buffer is unchanged).
  void Resize(size_t size);

 private:
  char* FData = nullptr;
  size_t FSize = 0;    // bytes asked for
  size_t FMapped = 0;  // bytes mapped: whole pages
};

// --- critical sections ----------------------------------------------------
// Re-entrant, as on Windows.
struct CRITICAL_SECTION {
  std::recursive_mutex Lock;
};
inline void InitializeCriticalSection(CRITICAL_SECTION*) {}
inline void DeleteCriticalSection(CRITICAL_SECTION*) {}
inline void EnterCriticalSection(CRITICAL_SECTION* cs) { cs->Lock.lock(); }
inline BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) { return cs->Lock.try_lock() ? TRUE : FALSE; }
inline void LeaveCriticalSection(CRITICAL_SECTION* cs) { cs->Lock.unlock(); }

// --- named pipes ------------------------------------------------------------
// "\\.\pipe\NAME" is a Unix socket of type SOCK_SEQPACKET (one write is one
// message, as in a message-mode pipe) in a folder of the user's runtime
// directory that only the user may enter; both ends check that folder, and
// each end checks the other's user (SO_PEERCRED): a stranger is dropped
// before a server sees it, a client refuses a server of another user.
// Names ignore case.  Another server than "." does not exist here.
// Overlapped operations progress in the background (one process-wide poll
// thread), also while the issuing thread is blocked elsewhere.

struct SECURITY_ATTRIBUTES {
  DWORD nLength = 0;
  void* lpSecurityDescriptor = nullptr;
  BOOL bInheritHandle = FALSE;  // ignored: no handle is ever inherited
};

// Internal holds the status (a Win32 error code; STATUS_PENDING while the
// operation runs), InternalHigh the bytes transferred.
struct OVERLAPPED {
  uintptr_t Internal = 0;
  uintptr_t InternalHigh = 0;
  DWORD Offset = 0;
  DWORD OffsetHigh = 0;
  HANDLE hEvent = 0;
};
constexpr uintptr_t STATUS_PENDING = 0x103;

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
constexpr DWORD PIPE_ACCESS_DUPLEX = 0x3;
constexpr DWORD PIPE_TYPE_MESSAGE = 0x4;
constexpr DWORD PIPE_READMODE_MESSAGE = 0x2;
constexpr DWORD PIPE_WAIT = 0x0;
constexpr DWORD PIPE_REJECT_REMOTE_CLIENTS = 0x8;
constexpr DWORD PIPE_UNLIMITED_INSTANCES = 255;
constexpr DWORD NMPWAIT_USE_DEFAULT_WAIT = 0;
constexpr DWORD NMPWAIT_WAIT_FOREVER = 0xFFFFFFFFu;

// A server instance.  The first instance of a name binds and listens; the
// others share that listening socket, which goes (with the file) when the
// last instance closes.  Fails with ERROR_PIPE_BUSY when a live server of
// another process holds the name, ERROR_ACCESS_DENIED when the folder is
// not the user's own.
HANDLE CreateNamedPipe(const wchar_t* name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                       DWORD inBufferSize, DWORD defaultTimeOut, SECURITY_ATTRIBUTES* securityAttributes);
// FALSE with ERROR_PIPE_CONNECTED when a client was already waiting, else
// ERROR_IO_PENDING; the event is set once a client of this user has come.
BOOL ConnectNamedPipe(HANDLE pipe, OVERLAPPED* overlapped);
BOOL DisconnectNamedPipe(HANDLE pipe);
// Fails at once with ERROR_FILE_NOT_FOUND when no server listens, with
// ERROR_BAD_NETPATH for a remote server; a full backlog is retried until
// timeOut ms have passed.  The connection it found is kept for the next
// CreateFile of the same name by this thread.
BOOL WaitNamedPipe(const wchar_t* name, DWORD timeOut);
// The client end: INVALID_HANDLE_VALUE and GetLastError() on failure
// (ERROR_ACCESS_DENIED when the server runs as another user).
HANDLE CreateFile(const wchar_t* name, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES* securityAttributes,
                  DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL SetNamedPipeHandleState(HANDLE pipe, DWORD* mode, DWORD* maxCollectionCount, DWORD* collectDataTimeout);
// With an OVERLAPPED: its event is reset at the start and set on
// completion, also on an immediate one (TRUE, or FALSE with
// ERROR_MORE_DATA when the message goes on; the next read gives the rest).
// Pending: FALSE with ERROR_IO_PENDING.  The peer closing is
// ERROR_BROKEN_PIPE.  The buffer must stay valid until completion.
BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, OVERLAPPED* overlapped);
BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL wait);
// Pending operations of the handle complete with ERROR_OPERATION_ABORTED.
BOOL CancelIo(HANDLE file);
// bytesLeftThisMessage: what is left of a message partly read, else the
// size of the next message (0 when none is there).
BOOL PeekNamedPipe(HANDLE pipe, void* buffer, DWORD bufferSize, DWORD* bytesRead, DWORD* totalBytesAvail,
                   DWORD* bytesLeftThisMessage);
// Returns when the peer has read everything written (TRUE), or has hung up
// (FALSE, ERROR_BROKEN_PIPE); with an abort event also when that event is
// set (FALSE, ERROR_OPERATION_ABORTED).
BOOL FlushFileBuffers(HANDLE file);
BOOL FlushFileBuffers(HANDLE file, HANDLE abortEvent);
// As above, and ends with ERROR_IO_PENDING, not flushed, once readDone is
// set: a reader that must go on reading while its own data waits.
BOOL FlushFileBuffers(HANDLE file, HANDLE abortEvent, HANDLE readDone);
// The host name; size in characters, without the terminator.
BOOL GetComputerName(wchar_t* buffer, DWORD* size);

// Where the pipes of this user live, and the socket file of a pipe name
// ("" when the name is not a local pipe name).
std::string NamedPipeFolder();
std::string NamedPipeSocketPath(const wchar_t* name);
