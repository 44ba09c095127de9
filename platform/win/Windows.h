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
// A hidden window bound to the calling thread and to proc.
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
