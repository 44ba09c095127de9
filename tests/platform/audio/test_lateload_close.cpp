// The libraries' late load once the window has begun to close: nothing may
// begin it any more, or a thread the close gave up on would start it while
// exit() tears the libraries down under it.

#include "platform/audio/LateLoad.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

TEST(LateLoad, NoLoadBeginsOnceTheWindowCloses) {
  CancelPendingLateLoads();
  // A radio thread's wait, without a stop of its own.
  bool loaded = true;
  std::thread radio([&] { loaded = WaitForLateLoads(nullptr); });
  radio.join();
  EXPECT_FALSE(loaded);
  EXPECT_FALSE(LateLoadReport().has_value()) << "a load ran after the close began";
  // The last step before exit() closes the door too, and finds nothing to wait for.
  FinishLateLoadsBeforeExit(0);
  EXPECT_FALSE(WaitForLateLoads(nullptr));
}

// A thread still in the libraries when the program ends: the end waits for
// one that ends soon, and ends the program without the libraries'
// destructors, keeping its status, when one does not.  Each case runs in a
// child, which ends by the step under test.
TEST(LateLoad, TheEndWaitsForAThreadInTheLibrariesOrEndsWithoutThem) {
  struct TCase {
    int SleepMs;
    bool Finishes;  // the thread's last step runs before the end
  };
  for (const TCase c : {TCase{50, true}, TCase{20000, false}}) {
    SCOPED_TRACE(c.SleepMs);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      const int out = fds[1];
      TLateLibraryThread::Start([out, ms = c.SleepMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        (void)!::write(out, "x", 1);
      });
      FinishLateLoadsBeforeExit(7);
      ::_exit(7);
    }
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    char got = 0;
    const bool wrote = ::read(fds[0], &got, 1) == 1;
    ::close(fds[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(wrote, c.Finishes);
  }
}
