#pragma once
// Windows messages, message windows, events and waits, built on C++ threads
// and eventfds.  Every thread that touches this layer gets its own message
// queue (a FIFO of posted messages and one of messages sent to it by other
// threads).  On a thread that runs a Qt event loop, AttachQtEventLoop()
// makes that loop deliver the queue, so modal dialogs deliver messages too.

#include <cstdint>
#include <functional>
#include <mutex>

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
constexpr UINT WM_USER = 0x0400;

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD STILL_ACTIVE = 259;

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
constexpr DWORD ERROR_BAD_NETPATH = 53;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BROKEN_PIPE = 109;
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
// reported on standard error, and the sender gets 0.
using WNDPROC = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// Thread-local last error.
DWORD GetLastError();
void SetLastError(DWORD code);

// Ids are never reused within a process.
DWORD GetCurrentThreadId();
DWORD GetTickCount();
uint64_t GetTickCount64();
void Sleep(DWORD ms);  // Sleep(0) yields

// --- message windows ----------------------------------------------------
// A hidden window bound to the calling thread and to proc.
HWND CreateMessageWindow(WNDPROC proc);
// Releases senders still waiting on the window with result 0.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
DWORD GetWindowThreadId(HWND hwnd);  // 0 for a dead window
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Same thread: a direct call.  Another thread: blocks until the owner has
// handled it, while the sender goes on handling messages sent to its own
// thread.  A dead window, or one destroyed during the wait, gives 0 at once.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// First handles every pending sent message, whatever the filter, then looks
// for a posted message in [filterMin, filterMax] (0, 0 = any) for hwnd
// (0 = any window of this thread).
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
// True while this thread is inside the handling of a message sent by
// another thread (nested pumps included).
BOOL InSendMessage();
// Handles every pending sent and posted message of this thread; on a Qt
// thread also lets Qt process its events.
void ProcessPendingMessages();
// Makes sure this thread has a queue.
void EnsureMessageQueue();
// Connects this thread's queue to the running Qt event loop of the thread
// (call once, on a thread with a QCoreApplication / QThread event loop).
void AttachQtEventLoop();

// --- events and waits -----------------------------------------------------
// Waitable objects are eventfds, so that sockets can join the same poll.
HANDLE CreateEvent(void* securityAttributes, BOOL manualReset, BOOL initialState, const wchar_t* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// A running wait keeps its own reference to the object.
BOOL CloseHandle(HANDLE handle);
// The lowest signalled index wins.  Wait-all is not supported (fails).
DWORD WaitForSingleObject(HANDLE handle, DWORD ms);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms);
// Also returns WAIT_OBJECT_0 + count when the thread's queue holds input of
// the mask's kind.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, DWORD wakeMask);
// The fd behind a waitable handle, -1 for none (for the layers built on this).
int HandleFd(HANDLE handle);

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
