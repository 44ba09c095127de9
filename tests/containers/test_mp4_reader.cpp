// Reading: hand-built byte layouts for the walk's rules and its damaged
// inputs, then real ffmpeg and mutagen files compared with mutagen.

#include "containers/MP4TagLibrary.h"
#include "test_mp4_fixtures.h"

#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace Mp4Fixtures;

namespace {

// Checks how TMP4Tag reads MP4 data. The small builders nest atoms into byte arrays, and Load
// passes these to LoadFromStream through a memory stream, so sizes and order can be bent one field
// at a time. The results seen here are 0 for items read, 1 for a walk that found none, 4 for a
// file that is missing, 5 for a bad atom size and 9 for data that does not start with "ftyp". The
// later tests read fixture files and take mutagen and ffprobe as the reference.
const QString kTitle = QString(QChar(0xA9)) + "nam";

QByteArray BE32(quint32 v) {
  QByteArray b(4, '\0');
  qToBigEndian(v, b.data());
  return b;
}

// The size field counts its own 8 header bytes, so an empty body gives 8. Damaged atoms are built
// by hand with BE32 instead, as this helper cannot state a wrong size.
QByteArray Box(const QByteArray& name, const QByteArray& body) { return BE32(quint32(body.size() + 8)) + name + body; }
QByteArray Ftyp() { return Box("ftyp", "M4A \0\0\0\0M4A mp42"); }
// The payload follows 4 bytes of type and 4 reserved ones, so a data atom is 16 bytes larger than
// its payload.
QByteArray Data(quint32 type, const QByteArray& payload) { return Box("data", BE32(type) + BE32(0) + payload); }
QByteArray TextItem(const QByteArray& name, const QByteArray& text) { return Box(name, Data(1, text)); }
// Unlike the other containers here, "meta" has 4 bytes of version and flags ahead of its children.
// A walk that did not skip them would read them as a child's size.
QByteArray Meta(const QByteArray& children, const QByteArray& versionFlags = QByteArray(4, '\0')) {
  return Box("meta", versionFlags + children);
}
QByteArray Ilst(const QByteArray& items) { return Box("ilst", items); }
QByteArray MoovWithItems(const QByteArray& items) { return Box("moov", Box("udta", Meta(Ilst(items)))); }
QByteArray Nam(const QByteArray& text) { return TextItem("\xA9nam", text); }

int Load(TMP4Tag& tag, const QByteArray& bytes) {
  TMemoryStream s(bytes);
  return tag.LoadFromStream(s);
}

// Items is the count expected after the load, and What names the case in a failure message.
struct TResultCase {
  const char* What;
  QByteArray File;
  int Result;
  int Items;
};

class LoadResults : public ::testing::TestWithParam<TResultCase> {};

// The item set beforehand must be gone whatever the result is; a load that kept it would give a
// count of 1 in the cases that expect 0.
TEST_P(LoadResults, ResultAndItemCount) {
  const TResultCase& c = GetParam();
  TMP4Tag tag;
  tag.SetText("stal", "from before");
  EXPECT_EQ(Load(tag, c.File), c.Result) << c.What;
  EXPECT_EQ(tag.Count(), c.Items) << c.What;
  EXPECT_EQ(tag.Loaded, c.Result == 0) << c.What;
}

// An empty item list gives 1, the same as no list at all. A bad size gives 5 if the walk meets it
// before the items, but does no harm after them, because reading ends with the list.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LoadResults,
    ::testing::Values(
        TResultCase{"no moov", Ftyp() + Box("mdat", "xxxx"), 1, 0},
        TResultCase{"not ftyp first", Box("moov", "") + Ftyp(), 9, 0},
        TResultCase{"empty stream", QByteArray(), 9, 0},
        TResultCase{"empty ilst", Ftyp() + MoovWithItems(""), 1, 0},
        TResultCase{"plain item list", Ftyp() + MoovWithItems(Nam("a") + TextItem("\xA9" "ART", "b")), 0, 2},
        TResultCase{"size 0 after ftyp", Ftyp() + BE32(0) + "moov" + MoovWithItems(Nam("a")), 5, 0},
        TResultCase{"size beyond the file", Ftyp() + BE32(100000) + "free" + MoovWithItems(Nam("a")), 5, 0},
        TResultCase{"damage after the items is never reached",
                    Ftyp() + MoovWithItems(Nam("a")) + BE32(3) + "junk", 0, 1},
        // The walk goes on past moov's end: a top-level udta is found.
        TResultCase{"udta after moov", Ftyp() + Box("moov", Box("mvhd", QByteArray(100, '\0'))) +
                                           Box("udta", Meta(Ilst(Nam("top")))),
                    0, 1},
        TResultCase{"meta with handler", Ftyp() + Box("moov", Box("udta", Meta(Box("hdlr", QByteArray(25, '\0')) +
                                                                              Ilst(Nam("x") + Nam("y"))))),
                    0, 2},
        TResultCase{"moov without udta", Ftyp() + Box("moov", Box("trak", "")), 1, 0}));

TEST(MP4Reader, MetaVersionAndFlagsAndFileOrder) {
  TMP4Tag tag;
  // The literal is split after \xA9 because "A" is a hex digit and would be taken into the escape.
  // "\xA9nam" needs no split.
  const QByteArray file = Ftyp() + Box("moov", Box("udta", Meta(Box("hdlr", QByteArray(25, '\0')) +
                                                                    Ilst(Nam("first") + TextItem("\xA9" "ART", "second") +
                                                                         Nam("third")),
                                                                "\x01\x02\x03\x04")));
  ASSERT_EQ(Load(tag, file), 0);
  EXPECT_EQ(tag.Version, 1);
  // The first of the four bytes is the version, and the other three form one big-endian number.
  EXPECT_EQ(tag.Flags, 0x020304u);
  ASSERT_EQ(tag.Count(), 3);
  EXPECT_EQ(tag.Atoms[0]->GetAsText(), "first");
  EXPECT_EQ(tag.Atoms[1]->GetAsText(), "second");
  EXPECT_EQ(tag.Atoms[2]->Index, 2);
  // With two titles in the list, the lookup by name returns the earlier one.
  EXPECT_EQ(tag.GetText(kTitle), "first");
  // 8 bytes of item header, 16 of data header and 5 for "first" make 29.
  EXPECT_EQ(tag.Atoms[0]->Size, 29u);
  EXPECT_EQ(tag.FileName, "");
}

TEST(MP4Reader, FreeformChildrenAndOtherChildren) {
  TMP4Tag tag;
  // "xtra" stands between the known children to show that an unknown one is stepped over by its
  // size and does not end the item.
  const QByteArray item = Box("----", Box("mean", QByteArray(4, '\0') + "com.apple.iTunes") +
                                          Box("name", QByteArray(4, '\0') + "MOOD") + Box("xtra", "skipme") +
                                          Data(1, "calm"));
  // A "name" child of size 8 adds nothing; no data child gives empty text.
  const QByteArray bare = Box("----", Box("name", "") + Box("mean", QByteArray(4, '\0') + "m"));
  ASSERT_EQ(Load(tag, Ftyp() + MoovWithItems(item + bare)), 0);
  ASSERT_EQ(tag.Count(), 2);
  QString name, mean;
  EXPECT_EQ(tag.Atoms[0]->GetAsCommonText(name, mean), "calm");
  EXPECT_EQ(name, "MOOD");
  EXPECT_EQ(mean, "com.apple.iTunes");
  // Count covers the data children; mean and name are kept apart from them.
  EXPECT_EQ(tag.Atoms[0]->Count(), 1);
  EXPECT_EQ(tag.GetCommon("MOOD", "com.apple.iTunes"), "calm");
  EXPECT_TRUE(tag.Atoms[1]->name->Data.Data().isEmpty());
  EXPECT_EQ(tag.Atoms[1]->GetAsText(), "");
  // Data children keep their type and the four reserved bytes as they were.
  TMP4Tag typed;
  ASSERT_EQ(Load(typed, Ftyp() + MoovWithItems(Box("covr", BE32(20) + "data" + BE32(13) + "\x01\x02\x03\x04" +
                                                               "\xFF\xD8\xFF\xE0"))),
            0);
  EXPECT_EQ(typed.CoverArtCount(), 1);
  EXPECT_EQ(typed.Atoms[0]->Datas[0]->DataType, 13u);
  TMemoryStream out;
  typed.Atoms[0]->Write(out);
  // The first 8 bytes are the "covr" header. What follows must equal the input, including the
  // reserved bytes, so that loading and saving do not alter them.
  EXPECT_EQ(out.Data().mid(8), BE32(20) + "data" + BE32(13) + "\x01\x02\x03\x04" + "\xFF\xD8\xFF\xE0");
}

TEST(MP4Reader, DamagedItemsNeitherHangNorAllocate) {
  struct TCase {
    const char* What;
    QByteArray Items;
  } cases[] = {
      // A child below 8 bytes ends its item.
      {"child size 3", Box("\xA9nam", BE32(3) + "abcd" + Data(1, "lost")) + Nam("next")},
      // Sizes far beyond the file: nothing is copied, nothing allocated.
      {"data claims 2 GB", Box("\xA9nam", BE32(0x7FFFFFF0) + "data" + BE32(1) + BE32(0) + "abc")},
      {"mean claims 4 GB", Box("----", BE32(0xFFFFFFF0) + "mean" + "xx")},
      {"item runs past the end", BE32(0x10000) + "\xA9nam" + Data(1, "cut")},
      {"zero-size items", QByteArray(64, '\0')},
      {"data of size 0", Box("\xA9nam", BE32(0) + "data" + BE32(1) + BE32(0))},
  };
  for (const TCase& c : cases) {
    TMP4Tag tag;
    const int result = Load(tag, Ftyp() + MoovWithItems(c.Items));
    // Either result is accepted, because some cases leave a usable item and others none. What
    // matters is that the load returns.
    EXPECT_TRUE(result == 0 || result == 1) << c.What;
    // The inputs hold far fewer than 100 payload bytes, so a larger buffer would mean that a
    // claimed size was believed.
    for (const auto& atom : tag.Atoms)
      for (const auto& data : atom->Datas) EXPECT_LT(data->Data.Data().size(), 100) << c.What;
  }
  // Either damage ends only its own item: the next one is read.
  for (const QByteArray& damaged : {Box("\xA9nam", BE32(3) + "abcd" + Data(1, "lost")),
                                    Box("\xA9nam", BE32(0) + "data" + BE32(1) + BE32(0) + "lost")}) {
    TMP4Tag tag;
    EXPECT_EQ(Load(tag, Ftyp() + MoovWithItems(damaged + TextItem("\xA9" "ART", "after"))), 0);
    // The item after the damage is found by stepping over the damaged one with the outer size,
    // which is intact. The damaged item itself is not kept, so the count is 1.
    EXPECT_EQ(tag.GetText(QString(QChar(0xA9)) + "ART"), "after");
    EXPECT_EQ(tag.Count(), 1);
  }
  // The ilst's size passes the check (no more than the file) but runs past
  // its end: the item walk stops at the end of the stream.
  QByteArray file = Ftyp() + Box("moov", Box("udta", Box("meta", QByteArray(4, '\0') + BE32(0) + "ilst" +
                                                                       Nam("only"))));
  // The size field lies in the 4 bytes before the name. It was built as 0 and is set here to the
  // length of the whole file, once that is known.
  const int ilst = file.indexOf("ilst") - 4;
  qToBigEndian<quint32>(quint32(file.size()), file.data() + ilst);
  TMP4Tag tag;
  EXPECT_EQ(Load(tag, file), 0);
  EXPECT_EQ(tag.GetText(kTitle), "only");
}

// 100000 empty items of 8 bytes take just 800 KB of input but would each become an object. The
// load keeps at most 65536 and still succeeds; the lower bound shows that the limit does not cut
// into ordinary lists.
TEST(MP4Reader, HostileItemCountsAreCapped) {
  QByteArray items;
  for (int k = 0; k < 100000; ++k) items += Box("abcd", "");
  TMP4Tag tag;
  EXPECT_EQ(Load(tag, Ftyp() + MoovWithItems(items)), 0);
  EXPECT_LE(tag.Count(), 65536);
  EXPECT_GT(tag.Count(), 1000);
}

// Version 0 layout: version and flags, two times, time scale and duration, then 80 bytes left at
// zero. The play time is duration / time scale.
QByteArray Mvhd(quint32 timeScale, quint32 duration) {
  return Box("mvhd", QByteArray(4, '\0') + BE32(0) + BE32(0) + BE32(timeScale) + BE32(duration) +
                         QByteArray(80, '\0'));
}

// The sample entry has 16 bytes before the channel count. The rate is a 16.16 fixed-point number,
// so the whole part goes in the upper two bytes and the last two stay zero: 44100 is AC 44 00 00.
QByteArray Mp4aTrack(quint16 channels, quint16 bits, quint16 rate) {
  QByteArray entry = QByteArray(16, '\0');
  entry += char(channels >> 8);
  entry += char(channels);
  entry += char(bits >> 8);
  entry += char(bits);
  entry += QByteArray(4, '\0');
  entry += char(rate >> 8);
  entry += char(rate);
  entry += QByteArray(2, '\0');
  const QByteArray stsd = Box("stsd", QByteArray(4, '\0') + BE32(1) + Box("mp4a", entry));
  return Box("trak", Box("mdia", Box("minf", Box("stbl", stsd))));
}

TEST(MP4Reader, AudioFacts) {
  TMP4Tag tag;
  QByteArray mdat = BE32(160000) + "mdat" + QByteArray(160000 - 8, '\0');
  const QByteArray moov = Box("moov", Mvhd(1000, 10000) + Mp4aTrack(2, 16, 44100) + Box("udta", Meta(Ilst(Nam("t")))));
  ASSERT_EQ(Load(tag, Ftyp() + mdat + moov), 0);
  // The 8 header bytes count towards the size.
  EXPECT_EQ(tag.mdatAtomSize, 160000u);
  EXPECT_DOUBLE_EQ(tag.Playtime, 10.0);
  // 160000 bytes * 8 / 10 seconds is 128000 bits per second, given as 128.
  EXPECT_EQ(tag.BitRate, 128);
  EXPECT_EQ(tag.ChannelCount, 2);
  EXPECT_EQ(tag.Resolution, 16);
  EXPECT_EQ(tag.SampleRate, 44100);
  // No play time, no bit rate; a tiny one cannot overflow it.
  ASSERT_EQ(Load(tag, Ftyp() + mdat + Box("moov", Mvhd(1000, 0))), 1);
  EXPECT_EQ(tag.BitRate, 0);
  EXPECT_EQ(tag.Playtime, 0);
  // The play time is about 0.23 nanoseconds. The plain formula would give some 5.5e12 kbit/s, more
  // than a 32-bit number can hold.
  ASSERT_EQ(Load(tag, Ftyp() + mdat + Box("moov", Mvhd(0xFFFFFFFF, 1))), 1);
  EXPECT_GT(tag.BitRate, 0);
  // A "free" ahead of mdat, and the 16-byte header of a large mdat.
  QByteArray wide = BE32(1) + "mdat" + QByteArray(4, '\0') + BE32(5000) + QByteArray(5000 - 16, '\0');
  ASSERT_EQ(Load(tag, Ftyp() + Box("free", "12") + wide + Box("moov", Mvhd(1, 1))), 1);
  EXPECT_EQ(tag.mdatAtomSize, 5000u);
  // 5000 bytes * 8 in one second is 40000 bits per second.
  EXPECT_EQ(tag.BitRate, 40);
  TMemoryStream s(Ftyp() + Box("free", "12") + wide);
  // The position is that of the mdat header, not of its data: past ftyp and the 10-byte "free".
  EXPECT_EQ(GetMdatPosition(s), Ftyp().size() + 10);
  TMemoryStream none(Ftyp() + Box("free", "12"));
  EXPECT_EQ(GetMdatPosition(none), -1);
}

TEST(MP4Reader, FilesAndObjectReuse) {
  QTemporaryDir dir;
  TMP4Tag tag;
  EXPECT_EQ(tag.LoadFromFile(dir.filePath("missing.m4a")), 4);
  EXPECT_FALSE(tag.Loaded);
  const QString path = dir.filePath("x.m4a");
  WriteAll(path, Ftyp() + MoovWithItems(Nam("title")));
  ASSERT_EQ(tag.LoadFromFile(path), 0);
  // Loading does not set FileName.
  EXPECT_EQ(tag.FileName, "");
  EXPECT_EQ(tag.GetText(kTitle), "title");
  WriteAll(path, "not an mp4 file at all");
  EXPECT_EQ(tag.LoadFromFile(path), 9);
  EXPECT_EQ(tag.Count(), 0);
  // A failed load resets the object too, so neither old items nor a padding size from an earlier
  // file can reach the next save.
  EXPECT_EQ(tag.PaddingToWrite, DefaultPaddingToWrite);
}

// ---------------------------------------------------------------- real files

class RealFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(RealFiles, ItemsMatchMutagen) {
  const QString path = Fixture(GetParam());
  TMP4Tag tag;
  ASSERT_EQ(tag.LoadFromFile(path), 0);
  // Both sides are brought to the same JSON form, so a missing, extra or altered item fails the
  // one comparison.
  EXPECT_EQ(OurItems(tag), MutagenItems(path));
  const TRun probe = Mp4Fixtures::Run("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                     "stream=sample_rate,channels:format=duration", "-of", "default=nw=1", path});
  EXPECT_TRUE(probe.Out.contains("sample_rate=" + QByteArray::number(tag.SampleRate))) << probe.Out.toStdString();
  EXPECT_TRUE(probe.Out.contains("channels=" + QByteArray::number(tag.ChannelCount)));
  // The text after "duration=" is converted up to the end of the output, so the duration has to be
  // the last value that ffprobe prints.
  const double duration = probe.Out.mid(probe.Out.indexOf("duration=") + 9).trimmed().toDouble();
  EXPECT_NEAR(tag.Playtime, duration, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealFiles,
                         ::testing::Values("moovlast.m4a", "faststart.m4a", "twotrack_moovlast.m4a",
                                           "twotrack_faststart.m4a", "cover.m4a", "mutagen.m4a", "co64.m4a"));

TEST(MP4Reader, FfmpegItemsByName) {
  TMP4Tag tag;
  ASSERT_EQ(tag.LoadFromFile(Fixture("faststart.m4a")), 0);
  EXPECT_EQ(tag.GetText(kTitle), "Fixture Title");
  EXPECT_EQ(tag.GetTrack(), 3);
  EXPECT_EQ(tag.GetTotalTracks(), 12);
  EXPECT_EQ(tag.GetDisc(), 1);
  EXPECT_EQ(tag.GetGenre(), "Ambient");
  ASSERT_EQ(tag.LoadFromFile(Fixture("cover.m4a")), 0);
  ASSERT_EQ(tag.CoverArtCount(), 1);
  // A PNG file starts with the byte 0x89 and the letter P.
  EXPECT_EQ(tag.FindAtom("covr")->Datas[0]->Data.Data().left(2), "\x89P");
  // mutagen's one-byte "stik" reads as 256, so no media kind.
  ASSERT_EQ(tag.LoadFromFile(Fixture("mutagen.m4a")), 0);
  EXPECT_EQ(tag.GetInteger16("stik"), 256);
  EXPECT_EQ(tag.GetMediaType(), "");
  // The two titles here are two data children of one item, not two items.
  EXPECT_EQ(tag.FindAtom(kTitle)->Count(), 2);
}

// The name ends in .m4a but the data does not begin with "ftyp", and the content decides.
TEST(MP4Reader, AdtsStreamNamedM4aIsNotMp4) {
  TMP4Tag tag;
  EXPECT_EQ(tag.LoadFromFile(Fixture("adts.m4a")), 9);
}

}  // namespace
