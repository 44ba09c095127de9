// The tag reader's WMA and WAV slots on the ffmpeg and mutagen fixtures: a
// WAV file passes the WMA probe (which fails for anything that is not ASF)
// and is read by the WAV slot, the last of the chain.
#include "metadata/UnitTagReader.h"

#include "test_wav_fixtures.h"
#include "test_wma_fixtures.h"

#include <gtest/gtest.h>

using namespace wavwma;

namespace {

QStringList Keys(const TGeneralTagList& list) {
  QStringList keys;
  for (const auto& t : list) keys << t->Tag;
  return keys;
}

}  // namespace

TEST(TagReaderSlots, WMAFile) {
  const TWmaFixtures& f = WmaFixtures();
  ASSERT_TRUE(f.Ok);
  TTagReader reader;
  auto item = reader.ReadTags(f.Full);
  EXPECT_EQ(item->Title(), "Wma Title");
  EXPECT_EQ(item->Artist(), "Main Author");
  EXPECT_EQ(item->Album(), "Wma Album");
  auto more = reader.ReadTagsForWendrakeList(f.Full);
  EXPECT_EQ(more->Genre(), "Ambient");
  EXPECT_EQ(more->Track(), "7");
  EXPECT_EQ(more->Comment(), "Notes");
  reader.ReadArtwork(f.Full);
  EXPECT_EQ(reader.PicType(), TCoverArtType::png);
  EXPECT_EQ(reader.PicStream().Data(), f.SmallPicture);
  EXPECT_EQ(reader.PicStream().Position(), 0);
  const TGeneralTagList list = reader.ReadTags2(f.Full);
  EXPECT_EQ(reader.TagType(), 5);
  const QStringList keys = Keys(list);
  EXPECT_TRUE(keys.contains("Title") && keys.contains("WM/TrackNumber") && keys.contains("Duration"));
  EXPECT_FALSE(keys.contains("WM/Picture"));  // binary attributes are not listed
  EXPECT_FALSE(keys.contains("WM/Blob"));

  // Without pictures the kind stays none.
  reader.ReadArtwork(f.Plain);
  EXPECT_EQ(reader.PicType(), TCoverArtType::none);
}

TEST(TagReaderSlots, WAVFileGoesPastTheWMAProbe) {
  const TWavFixtures& f = WavFixtures();
  ASSERT_TRUE(f.Ok);
  TTagReader reader;
  auto item = reader.ReadTags(f.Info);
  EXPECT_EQ(item->Title(), "Tïtle");
  EXPECT_EQ(item->Artist(), "Артист");
  EXPECT_EQ(item->Album(), "Album");
  auto more = reader.ReadTagsForWendrakeList(f.Info);
  EXPECT_EQ(more->AlbumArtist(), "Артист");
  EXPECT_EQ(more->Genre(), "Jazz");
  EXPECT_EQ(more->Comment(), "odd");
  EXPECT_EQ(more->Date(), "1999");
  const TGeneralTagList list = reader.ReadTags2(f.Info);
  EXPECT_EQ(reader.TagType(), 8);
  EXPECT_TRUE(Keys(list).contains("INAM"));
  reader.ReadArtwork(f.Info);
  EXPECT_EQ(reader.PicType(), TCoverArtType::none);
  EXPECT_EQ(reader.PicStream().Size(), 0);

  // RF64 too; a WAV without INFO gives empty texts.
  EXPECT_EQ(reader.ReadTags(f.RF64)->Title(), "Big one");
  auto none = reader.ReadTags(f.Sox);
  EXPECT_TRUE(none->Title().isEmpty() && none->Artist().isEmpty() && none->Album().isEmpty());
}
