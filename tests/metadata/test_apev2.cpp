// APEv2 tags on hand-made bytes: versions, item kinds, the picture search,
// and the writer's checks of an old tag.
#include "metadata/APEv2Library.h"
#include "metadata/TagTestUtil.h"
#include "platform/core/SafeFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tt;

namespace {

// The size field counts the value alone, not the key or its terminator: Item("A", "1") stores size
// 1 and takes 11 bytes. Bits 1 and 2 of the flags give the kind: 0 is text, 2 binary, 4 a link and
// 6 reserved.
QByteArray Item(const QByteArray& key, const QByteArray& value, uint32_t flags = 0) {
  return LE32(uint32_t(value.size())) + LE32(flags) + key + B({0}) + value;
}

// Describes a tag to be built, by default a valid version 2000 one with header and footer. The
// test tables fill it by position, so the order of the fields matters.
struct TApe {
  QList<QByteArray> items;
  bool header = true;
  uint32_t version = 2000;
  uint32_t footerFlags = 0x80000000u;
  // A negative count stands for the real number of items; any other value is written as it is, to
  // make a tag that lies about its items.
  int count = -1;
  // Changes the stored size without adding or removing bytes.
  int sizeDelta = 0;

  QByteArray Bytes() const {
    QByteArray body;
    for (const auto& i : items) body += i;
    // The stored size covers the items and the 32-byte footer but not the header: one 11-byte item
    // gives 43.
    const uint32_t size = uint32_t(body.size() + 32 + sizeDelta);
    // Header and footer share this 32-byte layout and differ in their flags. Bit 31 says that the
    // tag has a header, and bit 29, set in 0xA0000000, marks the block as being that header.
    auto block = [&](uint32_t flags) {
      return "APETAGEX" + LE32(version) + LE32(size) + LE32(uint32_t(count < 0 ? items.size() : count)) +
             LE32(flags) + QByteArray(8, '\0');
    };
    return (header ? block(0xA0000000u) : QByteArray()) + body + block(footerFlags);
  }
};

int Load(TAPEv2Tag& tag, const QByteArray& bytes) {
  TMemoryStream s(bytes);
  return tag.LoadFromStream(s);
}

// Just a JPEG signature and filler, seven bytes in all; no image decoder could use it.
const QByteArray kJpeg = B({0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3});

}  // namespace

TEST(APEv2Helpers, SizeToText) {
  EXPECT_EQ(SizeToText(1023), "1023 Byte");
  EXPECT_EQ(SizeToText(1536), "1.50 KB");
  EXPECT_EQ(SizeToText(2048), "2.00 KB");
  // The cast comes before the shift because 5 << 30 doesn't fit in an int.
  EXPECT_EQ(SizeToText(int64_t(5) << 30), "5.00 GB");
}

TEST(APEv2Read, VersionsKindsAndResults) {
  const QByteArray audio = MpegFrames(2);
  TAPEv2Tag tag;
  TApe ape{{Item("Title", "T\xC3\xA9"), Item("Link", "http://x", 4), Item("Artist", "\xE9"), Item("Cover", kJpeg, 2)}};
  // The 128 bytes of ID3v1 tag at the end mean that the footer isn't the last thing in the stream;
  // the reader has to look in front of them.
  ASSERT_EQ(Load(tag, audio + ape.Bytes() + QByteArray("TAG") + QByteArray(125, '\0')), 0);
  // The link item is left out, so Cover moves up from index 3 to 2.
  ASSERT_EQ(tag.Count(), 3);
  EXPECT_EQ(tag.ReadFrameByNameAsText("title"), QString::fromUtf8("T\xC3\xA9"));
  EXPECT_EQ(tag.ReadFrameByNameAsText("ARTIST"), QString::fromLatin1("\xE9"));  // not UTF-8: ANSI
  EXPECT_EQ(tag.ReadFrameByNameAsText("Cover"), "");
  // FrameExists compares names with their case, while ReadFrameByNameAsText above ignores it.
  EXPECT_EQ(tag.FrameExists("title"), -1);
  EXPECT_EQ(tag.FrameExists("Title"), 0);
  EXPECT_EQ(tag.Frames[2]->GetAsText(), "BINARY 7 Byte");
  EXPECT_TRUE(tag.Loaded);

  TApe v1{{Item("Album", "A")}};
  v1.header = false;
  v1.version = 1000;
  v1.footerFlags = 0;
  EXPECT_EQ(Load(tag, audio + v1.Bytes()), 0);
  EXPECT_EQ(tag.ReadFrameByNameAsText("Album"), "A");

  struct {
    TApe ape;
    int result;
    int items;
  } cases[] = {
      {{{}}, 0, 0},
      {{{Item("A", "1")}, true, 3000}, 8, 0},
      {{{Item("A", "1")}, true, 2000, 0x80000002u}, 7, 0},
      {{{Item("A", "1"), Item("B", "2", 6)}}, 0, 1},              // a reserved kind is passed over
      {{{Item("A", "1"), Item("B", "2", 0x10)}}, 0, 2},           // unknown flag bits
      {{{Item("A", "1"), LE32(0x7FFFFFFF) + LE32(0) + "B"}}, 7, 1},  // value larger than the tag
      {{{Item("A", "1")}, true, 2000, 0x80000000u, 5}, 7, 1},  // more items: the footer read as one
      {{{Item("A", "1")}, true, 2000, 0x80000000u, -1, 4096}, 65535, 0},  // size beyond the file
  };
  // One tag object serves all cases, so the counts are right only if a load drops the items of the
  // load before. Result 7 with one item shows that items read ahead of the damage are kept, and
  // Loaded follows the items, not the result.
  for (const auto& c : cases) {
    EXPECT_EQ(Load(tag, c.ape.Bytes()), c.result);
    EXPECT_EQ(tag.Count(), c.items);
    EXPECT_EQ(tag.Loaded, c.items > 0);
  }
  EXPECT_EQ(Load(tag, audio), 1);
  // The signature is there, but 12 bytes are too few for a footer, so this counts as no tag.
  EXPECT_EQ(Load(tag, QByteArray("APETAGEX") + LE32(2000)), 1);

  QTemporaryDir dir;
  const QString v3000 = dir.filePath("v.ape");
  ASSERT_TRUE(WriteFile(v3000, audio + TApe{{Item("A", "1")}, true, 3000}.Bytes()));
  EXPECT_EQ(tag.LoadFromFile(v3000), 8);
  // The name is set even though the load was refused.
  EXPECT_EQ(tag.FileName, v3000);
  EXPECT_EQ(tag.LoadFromFile(dir.filePath("missing")), 4);
}

TEST(APEv2Pictures, SignatureSearch) {
  struct {
    QByteArray name, value;
    bool cover, found;
    TAPEv2PictureFormat format;
    QString description;
    QByteArray picture;
  } cases[] = {
      {"Cover Art (Front)", "cover.jpg" + B({0}) + kJpeg, true, true, pfJPEG, "cover.jpg", kJpeg},
      {"Other", B({0, 0x89, 0x50, 0x4E, 0x47, 9}), false, true, pfPNG, "", B({0x89, 0x50, 0x4E, 0x47, 9})},
      {"Other", B({0}) + "\x89PNG\r\n\x1A\n" + "x", true, true, pfPNG, "", "\x89PNG\r\n\x1A\nx"},
      {"Other", "d" + B({0, 1, 2}) + "GIF89a", true, true, pfGIF, "d", "GIF89a"},
      {"Other", "d" + B({0, 'B'}), false, false, pfUnknown, "", ""},
      // A partial JPEG match skips its byte: the BMP behind it is found.
      {"Other", B({0, 0xFF}) + "BM", true, true, pfBMP, "", "BM"},
  };
  // IsCoverArt and GetCoverArtFromFrame may disagree: the second case holds just the first four
  // bytes of the PNG signature, enough for the search but not for IsCoverArt. When nothing is
  // found the description stays empty too, even with a "d" in front of the zero.
  for (const auto& c : cases) {
    TAPEv2Tag tag;
    TMemoryStream value(c.value);
    tag.AddBinaryFrame(QString::fromLatin1(c.name), value, 0);
    EXPECT_EQ(tag.Frames[0]->IsCoverArt(), c.cover) << c.value.toHex().constData();
    TMemoryStream picture;
    TAPEv2PictureFormat format;
    QString description;
    EXPECT_EQ(tag.GetCoverArtFromFrame(0, picture, format, description), c.found);
    EXPECT_EQ(format, c.format);
    EXPECT_EQ(description, c.description);
    // The picture starts at its signature, so the bytes 1 and 2 between the description's zero and
    // GIF89a are not part of it.
    EXPECT_EQ(picture.Data(), c.picture);
  }
  TAPEv2Tag two;
  TMemoryStream first(QByteArray("a") + B({0}) + kJpeg), second(QByteArray("b") + B({0}) + "GIF8");
  two.AddCoverArtFrame("Cover Art (Front)", &first, "a");
  two.AddCoverArtFrame("Cover Art (Back)", &second, "b");
  EXPECT_EQ(two.CoverArtCount(), 2);
  two.DeleteAllCoverArts();
  // The two covers are neighbours, so this also catches a deletion loop that steps over the item
  // after a removed one.
  EXPECT_EQ(two.Count(), 0);
}

TEST(APEv2Items, ListsAndTexts) {
  TAPEv2Tag tag;
  tag.SetListFrameText("Pairs", {"a=1", "b=2"});
  // Each pair is split at its "=" and stored as two lines, every line ended by CR LF.
  EXPECT_EQ(tag.Frames[0]->Value(), QByteArray("a\r\n1\r\nb\r\n2\r\n"));
  QStringList list;
  ASSERT_TRUE(tag.ReadFrameByNameAsList("pairs", list));
  EXPECT_EQ(list, (QStringList{"a=1", "b=2"}));
  tag.Frames[0]->Stream.Data() = "k\rx\r\nv";  // a lone CR is dropped
  ASSERT_TRUE(tag.Frames[0]->GetAsList(list));
  EXPECT_EQ(list, (QStringList{"kx=v"}));
  // The name matches without regard to case, so the list item is replaced and no second item
  // appears.
  tag.SetTextFrameText("PAIRS", "replaced");
  EXPECT_EQ(tag.Count(), 1);
  EXPECT_EQ(tag.ReadFrameByNameAsText("Pairs"), "replaced");
}

// Gives each test its own folder, with audio to go before a tag and an ID3v1-like trailer to go
// after it. Both must come through a save unchanged.
class APEv2Writer : public ::testing::Test {
 protected:
  QString Make(const QByteArray& bytes) {
    const QString path = dir.filePath(QString("w%1.wv").arg(++count));
    // EXPECT and not ASSERT, because ASSERT returns without a value and this method has to return
    // the path.
    EXPECT_TRUE(WriteFile(path, bytes));
    return path;
  }
  QTemporaryDir dir;
  int count = 0;
  const QByteArray audio = MpegFrames(3);
  const QByteArray trailer = QByteArray("TAG") + QByteArray(125, 'z');
};

TEST_F(APEv2Writer, ReplacesTheOldTagAndKeepsTheRest) {
  // An old tag without a header ends up replaced by one that has a header, so the space it takes
  // changes as well.
  TApe v1{{Item("Old", "x")}};
  v1.header = false;
  v1.version = 1000;
  v1.footerFlags = 0;
  const QString path = Make(audio + v1.Bytes() + trailer);
  TAPEv2Tag tag;
  tag.AddTextFrame("Title", "New title");
  tag.AddTextFrame("Empty", "");
  ASSERT_EQ(tag.SaveToFile(path), 0);
  EXPECT_EQ(tag.Count(), 1);  // the empty item was dropped
  const QByteArray bytes = ReadFile(path);
  EXPECT_EQ(bytes.left(audio.size()), audio);
  EXPECT_EQ(bytes.right(128), trailer);
  TAPEv2Tag back;
  ASSERT_EQ(back.LoadFromFile(path), 0);
  EXPECT_EQ(back.Count(), 1);
  EXPECT_EQ(back.ReadFrameByNameAsText("title"), "New title");
  // Names are written in upper case; the lookup above works because it ignores case.
  EXPECT_EQ(back.Frames[0]->Name, "TITLE");
  // Saving again replaces the tag with its header.
  back.AddTextFrame("Artist", "A");
  ASSERT_EQ(back.SaveToFile(path), 0);
  // The 32 is the header, which CalculateTagSize leaves out, and the 128 is the trailer. Any
  // remains of the old tag would make the file longer.
  EXPECT_EQ(ReadFile(path).size(), audio.size() + 32 + back.CalculateTagSize() + 128);

  TAPEv2Tag empty;
  empty.AddTextFrame("A", "");
  // With its empty item dropped the tag has nothing left to write, which gives its own result.
  EXPECT_EQ(empty.SaveToFile(path), 2);
}

TEST_F(APEv2Writer, RefusesDamagedOldTagsUntouched) {
  TApe tooBig{{Item("A", "1")}};
  tooBig.sizeDelta = 100000;
  TApe noHeader{{Item("A", "1")}};
  noHeader.header = false;  // flags still say there is one
  TApe shortItems{{Item("A", "1"), Item("B", "2")}};
  shortItems.count = 1;
  TApe reserved{{Item("A", "1")}};
  // Flags of 0 rule out a missing header as the reason for refusal. The table then overwrites the
  // last four of the footer's eight reserved zero bytes, and that alone must be refused.
  reserved.header = false;
  reserved.footerFlags = 0;
  struct {
    QByteArray bytes;
    int result;
  } cases[] = {
      {audio + tooBig.Bytes(), 9},
      {audio + noHeader.Bytes(), 9},
      {audio + shortItems.Bytes() + trailer, 7},
      {audio + TApe{{Item("A", "1")}, true, 3000}.Bytes(), 8},
      {audio + TApe{{Item("A", "1")}, true, 2000, 0x80000004u}.Bytes(), 7},
      {audio + reserved.Bytes().replace(reserved.Bytes().size() - 4, 4, QByteArray("\x01\0\0\0", 4)), 9},
  };
  for (const auto& c : cases) {
    const QString path = Make(c.bytes);
    TAPEv2Tag tag;
    tag.AddTextFrame("Title", "x");
    EXPECT_EQ(tag.SaveToFile(path), c.result);
    // A refusal must leave the file exactly as it was, not merely return an error.
    EXPECT_EQ(ReadFile(path), c.bytes);
  }
}

TEST_F(APEv2Writer, FailedWritesLeaveTheFile) {
  // The old tag is far longer than the new one, so a save that touched the file before failing
  // would show in the comparison.
  const QByteArray original = audio + TApe{{Item("Title", QByteArray(5000, 'o'))}}.Bytes() + trailer;
  const QString path = Make(original);
  TAPEv2Tag tag;
  tag.AddTextFrame("Title", "short");
  for (auto op : {FileFault::Op::Write, FileFault::Op::Sync}) {
    FileFault::TScopedFault fault(op, 1);
    EXPECT_EQ(tag.SaveToFile(path), 0xFFFF);
    // Shows that the save got as far as the failing operation; otherwise the error could have come
    // from somewhere else.
    EXPECT_TRUE(fault.Fired());
    EXPECT_EQ(ReadFile(path), original);
  }
}
