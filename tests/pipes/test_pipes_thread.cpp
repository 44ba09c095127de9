// Thread support: sync windows, OnTerminate in the creating thread, Wait,
// the thread counter and object windows.

#include "PipeTestUtil.h"

#include <future>
#include <thread>

namespace {

class TTestThread : public TThreadEx {
 public:
  explicit TTestThread(std::function<void()> Body = nullptr) : TThreadEx(true), FBody(std::move(Body)) {}

 protected:
  void Execute() override {
    if (FBody) FBody();
  }

 private:
  std::function<void()> FBody;
};

// A handle that outlives the self-freeing thread object.
HANDLE Pin(TThreadEx* t) {
  // The caller owns the returned handle and must close it. Pin has to be called before Run,
  // because afterwards the thread object may free itself and t must no longer be touched.
  HANDLE h = 0;
  DuplicateHandle(GetCurrentProcess(), t->Handle(), GetCurrentProcess(), &h, 0, FALSE, 0);
  return h;
}

using ThreadSupport = PipeTest;

TEST_F(ThreadSupport, OneSyncWindowPerBaseThreadGoesAfterBothReleases) {
  const DWORD me = GetCurrentThreadId();
  // Releases still queued from earlier work would keep this thread's sync window alive, so they
  // are handled first; the next line then demands a start without a window.
  ProcessPendingMessages();
  ASSERT_EQ(TSyncManager::Instance()->SyncWindow(me), 0u);
  auto a = std::make_unique<TTestThread>();
  const HWND window = TSyncManager::Instance()->SyncWindow(me);
  ASSERT_NE(window, 0u);
  auto b = std::make_unique<TTestThread>();
  // The second thread object must find the window made for the first one and share it, not make
  // its own.
  EXPECT_EQ(TSyncManager::Instance()->SyncWindow(me), window);
  HANDLE ha = Pin(a.get()), hb = Pin(b.get());
  TThreadEx::Run(std::move(a));
  TThreadEx::Run(std::move(b));
  // Both are gone (their handles signal last) without this thread pumping:
  // the releases wait in the queue, and so does the window.
  ASSERT_EQ(WaitForSingleObject(ha, 5000), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(hb, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(IsWindow(window));
  MSG m;
  // The filter takes one release message at a time, so the count can be watched: two users, then
  // one with the window still there, then none with the window destroyed and its entry cleared.
  ASSERT_TRUE(PeekMessage(&m, window, SyncMsgRelease, SyncMsgRelease, PM_REMOVE));
  DispatchMessage(&m);
  EXPECT_TRUE(IsWindow(window));
  ASSERT_TRUE(PeekMessage(&m, window, SyncMsgRelease, SyncMsgRelease, PM_REMOVE));
  DispatchMessage(&m);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(TSyncManager::Instance()->SyncWindow(me), 0u);
  CloseHandle(ha);
  CloseHandle(hb);
}

// OnTerminate runs in the creating thread: the main thread that waits, or
// another thread that runs its own message loop.
TEST_F(ThreadSupport, OnTerminateRunsInTheCreatingThread) {
  for (const bool ownLoop : {false, true}) {
    SCOPED_TRACE(ownLoop ? "base thread with its own loop" : "main thread in Wait");
    std::atomic<DWORD> ranIn{0}, workerId{0}, baseId{0};
    auto body = [&] {
      baseId = GetCurrentThreadId();
      auto t = std::make_unique<TTestThread>([&] { workerId = GetCurrentThreadId(); });
      t->OnTerminate = [&](TThreadEx*) {
        ranIn = GetCurrentThreadId();
        // The quit message goes to the thread that calls this. The loop below therefore ends only
        // if OnTerminate really runs in the base thread; run in the worker, it would leave the
        // loop waiting.
        if (ownLoop) PostQuitMessage(0);
      };
      TThreadEx* raw = TThreadEx::Run(std::move(t));
      if (ownLoop) {
        MSG m;
        while (GetMessage(&m, 0, 0, 0)) DispatchMessage(&m);
      } else {
        raw->Wait();
      }
    };
    // Joining at once keeps the atomics, which body captures by reference, alive for as long as
    // the other thread uses them.
    if (ownLoop)
      std::thread(body).join();
    else
      body();
    EXPECT_EQ(ranIn, baseId);
    EXPECT_NE(ranIn, workerId);
  }
}

TEST_F(ThreadSupport, OnTerminateExceptionArrivesInTheEndingThread) {
  std::atomic<DWORD> reportedIn{0};
  std::string what;
  SetApplicationExceptionReport([&](std::exception_ptr e) {
    reportedIn = GetCurrentThreadId();
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      what = ex.what();
    }
  });
  auto t = std::make_unique<TTestThread>();
  // Read before Run, which takes over the ownership of t.
  const DWORD worker = t->ThreadID();
  DWORD handlerIn = 0;
  t->OnTerminate = [&](TThreadEx*) {
    handlerIn = GetCurrentThreadId();
    throw std::runtime_error("from OnTerminate");
  };
  TThreadEx::Run(std::move(t))->Wait();
  // The report function refers to locals of this test, so it must be taken out before they go
  // away.
  SetApplicationExceptionReport(nullptr);
  // Two threads take part: the handler ran and threw here, in the creating thread, while the
  // report was made in the worker that was ending.
  EXPECT_EQ(handlerIn, GetCurrentThreadId());
  EXPECT_EQ(reportedIn, worker);
  EXPECT_EQ(what, "from OnTerminate");
}

// Wait pumps in the creating thread only.
TEST_F(ThreadSupport, WaitPumpsOnlyInTheCreatingThread) {
  std::atomic<int> handled{0};
  const HWND mine = CreateMessageWindow([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++handled; });
  // A send to another thread's window blocks until that thread handles it. If Wait did not pump,
  // the worker would hang in SendMessage and Wait would hang on the worker.
  auto t = std::make_unique<TTestThread>([&] { SendMessage(mine, WM_USER, 0, 0); });
  TThreadEx::Run(std::move(t))->Wait();  // the send is handled inside Wait
  EXPECT_EQ(handled, 1);

  // Another thread waits: nothing posted to its window runs meanwhile.
  std::promise<HWND> made;
  // The two promises fix the order: the other thread makes its window, the worker gets that
  // window's handle and is started, and only then does the other thread wait for it.
  std::promise<TThreadEx*> started;
  std::thread other([&] {
    int seen = 0;
    made.set_value(CreateMessageWindow([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++seen; }));
    started.get_future().get()->Wait();
    // The worker has ended by now, so its message is surely posted. A count still at 0 shows that
    // Wait left it in the queue, and the pump after it brings the count to 1.
    EXPECT_EQ(seen, 0);
    ProcessPendingMessages();
    EXPECT_EQ(seen, 1);
  });
  const HWND theirs = made.get_future().get();
  // This thread object lives on the stack and stays owned by the test; the join below comes before
  // it is destroyed, so the pointer handed to the other thread stays valid.
  TTestThread kept([&] { PostMessage(theirs, WM_USER, 0, 0); });
  kept.Run();
  started.set_value(&kept);
  other.join();
  DestroyWindow(mine);
}

TEST_F(ThreadSupport, SynchronizeCarriesTheExceptionBack) {
  TThreadSync sync;  // base: this thread
  std::atomic<DWORD> ranIn{0};
  std::string caught;
  std::thread caller([&] {
    try {
      sync.Synchronize([&] {
        ranIn = GetCurrentThreadId();
        throw EPipeException(QStringLiteral("in the base thread"));
      });
    } catch (const EPipeException& e) {
      caught = e.Message().toStdString();
    }
  });
  EXPECT_TRUE(Pump([&] { return ranIn != 0u; }));
  // ranIn changes before the exception has travelled back, so the end of Pump does not mean that
  // caught is set. The join does.
  caller.join();
  EXPECT_EQ(ranIn, GetCurrentThreadId());
  EXPECT_EQ(caught, "in the base thread");
}

TEST_F(ThreadSupport, CounterEmptyEventAndPumping) {
  TThreadCounter counter;
  const DWORD t0 = GetTickCount();
  counter.WaitForEmpty();  // 0: at once
  EXPECT_LT(GetTickCount() - t0, 100u);
  // A decrement at 0 must leave no debt behind: the two increments that follow have to give 2, not
  // 1.
  counter.Decrement();  // never below 0
  EXPECT_EQ(counter.Count(), 0);
  counter.Increment();
  counter.Increment();
  EXPECT_EQ(counter.Count(), 2);
  // The counted threads' sends are handled while the wait goes on.
  std::atomic<int> handled{0};
  const HWND w = CreateMessageWindow([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++handled; });
  std::thread worker([&] {
    for (int i = 0; i < 2; ++i) {
      // Each send comes before its decrement, so the count can go from 2 to 0 only if WaitForEmpty
      // handles the messages; otherwise the worker would block in the first send.
      SendMessage(w, WM_USER, 0, 0);
      counter.Decrement();
    }
  });
  counter.WaitForEmpty();
  worker.join();
  EXPECT_EQ(handled, 2);
  EXPECT_EQ(counter.Count(), 0);
  DestroyWindow(w);
}

TEST_F(ThreadSupport, ObjectWindowsReachTheirHandler) {
  std::vector<UINT> seen;
  const HWND w = AllocateObjectWindow([&](TMessage& m) {
    seen.push_back(m.Msg);
    // The result lets the sender check both parameters: 2 + 3 comes back as 5, and 4 + 5 as 9 from
    // the other thread.
    m.Result = static_cast<LRESULT>(m.WParam + m.LParam);
  });
  EXPECT_EQ(SendMessage(w, WM_USER + 7, 2, 3), 5);
  LRESULT fromThread = 0;
  std::thread sender([&] { fromThread = SendMessage(w, WM_USER + 8, 4, 5); });
  EXPECT_TRUE(Pump([&] { return seen.size() == 2; }));
  // The handler adds to seen before the sender has its answer, so fromThread may be read only
  // after the join.
  sender.join();
  EXPECT_EQ(fromThread, 9);
  DeallocateObjectWindow(w);
  EXPECT_FALSE(IsWindow(w));
  HANDLE h = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  CloseHandleAndReset(h);
  // A closed handle is reset to INVALID_HANDLE_VALUE, and both that value and 0 count as not
  // valid.
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(IsHandleValid(h));
  EXPECT_FALSE(IsHandleValid(0));
}

}  // namespace
