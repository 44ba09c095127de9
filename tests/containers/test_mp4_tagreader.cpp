// The MP4 slot of the tag reader's chain, on real ffmpeg and mutagen files.
#include "metadata/UnitTagReader.h"
#include "test_mp4_fixtures.h"

#include <gtest/gtest.h>

using namespace Mp4Fixtures;

namespace {

// Checks what the general tag reader returns for MP4 files: entries with named fields, the cover
// picture and a flat list of tags. ReadTags fills title, artist and album and leaves the genre
// empty, while ReadTagsForWendrakeList fills more fields. One TTagReader serves several reads in a
// row, so its picture and tag type belong to the latest file.
TEST(MP4TagReader, TitleArtistAlbumAndTheFullerEntry) {
  TTagReader reader;
  const auto item = reader.ReadTags(Fixture("faststart.m4a"));
  EXPECT_EQ(item->Title(), "Fixture Title");
  EXPECT_EQ(item->Artist(), "Fixture Artist");
  EXPECT_EQ(item->Album(), "Fixture Album");
  EXPECT_EQ(item->Genre(), "");
  const auto more = reader.ReadTagsForWendrakeList(Fixture("moovlast.m4a"));
  EXPECT_EQ(more->Title(), "Fixture Title");
  EXPECT_EQ(more->Genre(), "Ambient");
  EXPECT_EQ(more->Track(), "3");
  EXPECT_EQ(more->Comment(), "Fixture comment");
  EXPECT_EQ(more->Date(), "2021");
  EXPECT_EQ(more->AlbumArtist(), "");
  EXPECT_EQ(reader.ReadTagsForWendrakeList(Fixture("cover.m4a"))->Track(), "0");
}

TEST(MP4TagReader, CoverAndNoCover) {
  TTagReader reader;
  reader.ReadArtwork(Fixture("cover.m4a"));
  EXPECT_EQ(reader.PicType(), TCoverArtType::png);
  // The stream is handed over rewound, so a caller can decode the picture without seeking.
  EXPECT_EQ(reader.PicStream().Position(), 0);
  const QByteArray png = ReadAll(Dir() + "/cover.png");
  EXPECT_EQ(reader.PicStream().Data(), png);
  reader.ReadArtwork(Fixture("faststart.m4a"));
  EXPECT_EQ(reader.PicType(), TCoverArtType::none);
  // The reader still held the PNG from the file before; a file without a cover must clear it.
  EXPECT_EQ(reader.PicStream().Size(), 0);
}

TEST(MP4TagReader, ListingSkipsFreeformAndCovers) {
  TTagReader reader;
  const TGeneralTagList list = reader.ReadTags2(Fixture("mutagen.m4a"));
  EXPECT_EQ(reader.TagType(), 6);
  QStringList names;
  for (const auto& tag : list) names << tag->Tag;
  EXPECT_FALSE(names.contains("----"));
  EXPECT_TRUE(names.contains(QString(QChar(0xA9)) + "nam"));
  EXPECT_TRUE(names.contains("tmpo"));
  for (const auto& tag : list) {
    if (tag->Tag == "tmpo") {
      // Numeric items are listed as decimal text.
      EXPECT_EQ(tag->Value, "120");
    }
  }
  // Guards the loop below, which would pass on an empty list without checking anything.
  EXPECT_FALSE(reader.ReadTags2(Fixture("cover.m4a")).empty());
  for (const auto& tag : reader.ReadTags2(Fixture("cover.m4a"))) EXPECT_NE(tag->Tag, "covr");
}

TEST(MP4TagReader, AdtsStreamNamedM4aHasNoTags) {
  TTagReader reader;
  const auto item = reader.ReadTags(Fixture("adts.m4a"));
  EXPECT_EQ(item->Title(), "");
  reader.ReadArtwork(Fixture("adts.m4a"));
  EXPECT_EQ(reader.PicType(), TCoverArtType::none);
}

}  // namespace
