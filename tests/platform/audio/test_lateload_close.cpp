// The libraries' late load once the window has begun to close: nothing may
// begin it any more, or a thread the close gave up on would start it while
// exit() tears the libraries down under it.

#include "platform/audio/LateLoad.h"

#include <gtest/gtest.h>

#include <thread>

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
