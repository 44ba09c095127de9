// Its own program: the runtime module is loaded once per process.
#include "containers/WMATagLibrary.h"

#include "test_wma_fixtures.h"

#include <gtest/gtest.h>

TEST(WMANoRuntime, EveryLoadAndSaveGives2) {
  WMFSetRuntimeAvailable(false);
  const wavwma::TWmaFixtures& f = wavwma::WmaFixtures();
  ASSERT_TRUE(f.Ok);
  TWMATag tag;
  EXPECT_EQ(tag.LoadFromFile(f.Plain), 2);
  EXPECT_EQ(tag.Count(), 0);
  EXPECT_FALSE(tag.Loaded);
  // A missing file still gives 1, so that check comes ahead of the runtime's.
  EXPECT_EQ(tag.LoadFromFile("/nonexistent/x.wma"), 1);
  tag.SetTextFrameText("Title", "x");
  // The shared fixture is itself the save target, so its bytes are kept to compare afterwards.
  const QByteArray before = wavwma::ReadAll(f.Plain);
  EXPECT_EQ(tag.SaveToFile(f.Plain), 2);
  EXPECT_EQ(wavwma::ReadAll(f.Plain), before);
}
