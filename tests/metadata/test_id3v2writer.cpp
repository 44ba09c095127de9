// The ID3v2 writer on small files built here: the tag's bytes, writing in
// place or rebuilding, the container savers, repeated saves, and a failure
// injected at every write, sync and rename of every saver.
#include "TagTestUtil.h"
#include "metadata/ID3v2Library.h"
#include "metadata/TagBytes.h"
#include "platform/core/SafeFile.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

using namespace tt;

namespace {

// Saves tags into small MPEG, WAV, RF64, AIFF and DSF images assembled in memory and compares the
// resulting bytes. The builders come first, since sizes and offsets in the expectations follow
// from them; a fixture then gives each test its own folder. A save either overwrites the old tag's
// room or rebuilds the file with fresh padding, and many cases are sized to land on one side of
// that choice. Refused saves are checked by their result code and, in most cases, by the file
// staying unchanged. The closing tests run one table of savers through repeated saves and injected
// failures.
QByteArray TextFrame23(const char* id, int bodySize) {
  return Frame23(id, B({0}) + QByteArray(bodySize - 1, 'a'));
}

// A tag whose frames take frameBytes (headers included) and whose total
// size is total.
QByteArray TagOfSize(int total, int frameBytes) {
  // Both headers take 10 bytes. TagOfSize(5000, 100) has a frame body of 90 bytes and 5000 - 10 -
  // 100 = 4890 bytes of padding.
  return Tag(3, 0, TextFrame23("TIT2", frameBytes - 10), total - 10 - frameBytes);
}

QByteArray Audio() { return MpegFrames(4); }

// Minimal containers around a little PCM.
QByteArray Chunk(const char* id, const QByteArray& data, bool bigEndian = false) {
  // The size field holds the data length without the pad byte: "odd" is stated as 3 but the chunk
  // occupies 8 + 3 + 1 = 12 bytes.
  const uint32_t n = uint32_t(data.size());
  QByteArray out = QByteArray(id, 4) + (bigEndian ? BE32(n) : LE32(n)) + data;
  if (n & 1) out.append('\0');
  return out;
}
// Sixteen bytes of PCM format, with 16-bit fields packed in pairs, low half first: format 1 and
// one channel, 8000 Hz, 16000 bytes a second, block size 2 and 16 bits.
QByteArray Fmt() { return LE32(0x00010001) + LE32(8000) + LE32(16000) + LE32(0x00100002); }
// The RIFF size leaves out its own 8-byte header but counts "WAVE", hence the 4.
QByteArray Wav(const QByteArray& chunks) { return QByteArray("RIFF") + LE32(uint32_t(chunks.size() + 4)) + "WAVE" + chunks; }
// The three-byte "junk" chunk makes a reader that forgets the pad byte lose its place before
// "data".
QByteArray PlainWav() { return Wav(Chunk("fmt ", Fmt()) + Chunk("junk", "odd") + Chunk("data", QByteArray(400, '\x11'))); }
QByteArray Rf64(const QByteArray& afterDs64, uint64_t dataSize) {
  const QByteArray ds64 = Chunk("ds64", LE64(0) + LE64(dataSize) + LE64(dataSize / 4) + LE32(0));
  QByteArray out = QByteArray("RF64") + LE32(0xFFFFFFFF) + "WAVE" + ds64 + afterDs64;
  // Offset 20 is the first field of ds64, after the 12-byte file header and the 8-byte chunk
  // header. It is filled in last because the full length is only known now.
  return out.replace(20, 8, LE64(uint64_t(out.size() - 8)));
}
QByteArray PlainRf64() {
  // A 32-bit size of all ones says that the real size, 400 here, stands in ds64.
  return Rf64(Chunk("fmt ", Fmt()) + QByteArray("data") + LE32(0xFFFFFFFF) + QByteArray(400, '\x22'), 400);
}
QByteArray Aiff(const QByteArray& chunks) { return QByteArray("FORM") + BE32(uint32_t(chunks.size() + 4)) + "AIFF" + chunks; }
QByteArray PlainAiff() {
  // Two channels, 100 sample frames, 16 bits, then the rate as an 80-bit float: exponent 0x400B
  // gives 2 to the 12th, times 0xFA / 0x80, is 8000. The 408 bytes of SSND are 8 bytes of offset
  // and block size plus 100 frames of 4 bytes.
  const QByteArray comm = B({0, 2, 0, 0, 0, 100, 0, 16, 0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0});
  return Aiff(Chunk("COMM", comm, true) + Chunk("ANNO", "odd", true) + Chunk("SSND", QByteArray(408, '\x33'), true));
}
// DSF chunk sizes include their own 12-byte header: 52 is 12 + 40. The whole file is 28 + 52 + 268
// = 348 bytes, and a metadata offset of 0 means there is no tag.
QByteArray Dsf(uint64_t metadata = 0) {
  const QByteArray fmt = QByteArray("fmt ") + LE64(52) + QByteArray(40, '\x01');
  const QByteArray data = QByteArray("data") + LE64(12 + 256) + QByteArray(256, '\x69');
  const uint64_t total = 28 + fmt.size() + data.size();
  return QByteArray("DSD ") + LE64(28) + LE64(total) + LE64(metadata) + fmt + data;
}

class Writer : public ::testing::Test {
 protected:
  QString Path(const QString& name) const { return FDir.path() + "/" + name; }
  QString Put(const QString& name, const QByteArray& bytes) {
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(WriteFile(Path(name), bytes));
    return Path(name);
  }
  // Temporary files left in the folder.
  std::string Leftovers() const {
    // Returns the names rather than a count, so a failed comparison with "" shows which files
    // stayed behind. Hidden ones are listed too.
    return QDir(FDir.path()).entryList({"*.tmp"}, QDir::Files | QDir::System | QDir::Hidden).join(' ').toStdString();
  }
  QTemporaryDir FDir;
};

// The complete tag without padding is bodySize + 20 bytes, from the tag header and the frame
// header; the size sums in the tests below rest on this.
void Titled(TID3v2Tag& tag, int bodySize) {
  tag.SetRawText("TIT2", QString(bodySize - 2, 'b'));  // encoding byte + text + terminator
}

// The stored size leaves out the 10-byte header but includes the padding, so a tag of 5000 bytes
// states 4990.
uint32_t HeaderSize(const QByteArray& file, int at = 0) { return SyncSafeToInt(Bytes(file) + at + 6, 4); }

}  // namespace

// ---------------------------------------------------------------- tag bytes

TEST(WriterBytes, FrameHeadersPerVersion) {
  TID3v2Tag tag;
  const int i = tag.AddFrame("TIT2");
  tag.Frames[i]->SetBody(B({0, 'x'}));
  tag.Frames[i]->GroupingIdentity = true;
  tag.Frames[i]->GroupIdentifier = 0x42;
  tag.Frames[i]->ReadOnly = true;
  TMemoryStream out;
  ASSERT_EQ(tag.SaveTagToStream(out, 0), 0);
  // 2.3: size counts the group byte; flags 0x20 (read-only) then 0x20 (grouping).
  EXPECT_EQ(out.Data(), Tag(3, 0, QByteArray("TIT2") + BE32(3) + B({0x20, 0x20, 0x42, 0, 'x'})));

  // The same frame in 2.4 has other flag bits: 0x10 for read-only, and 0x41 for grouping (0x40)
  // with a data length (0x01). Its size 7 is the group byte, four length bytes and the two body
  // bytes, in that order.
  tag.MajorVersion = 4;
  tag.Frames[i]->DataLengthIndicator = true;
  tag.Frames[i]->DataLengthIndicatorValue = 200;  // stale: the plain body's length is written
  TMemoryStream out4;
  ASSERT_EQ(tag.SaveTagToStream(out4, 2), 0);
  EXPECT_EQ(out4.Data(), Tag(4, 0, QByteArray("TIT2") + SyncSafe(7) + B({0x10, 0x41, 0x42}) + SyncSafe(2) +
                                        B({0, 'x'}), 2));
  // The predicted size has to agree with what is written, since later tests use it to find where
  // the audio starts.
  EXPECT_EQ(tag.CalculateTagSize(2), out4.Size());
}

TEST(WriterBytes, LoadedExtrasAreDroppedAndVersion22Becomes23) {
  // Extended header, footer and experimental flag in; only bit 5 survives.
  const QByteArray ext = SyncSafe(6) + B({1, 0});
  const QByteArray frames = Frame24("TIT2", Latin1Body("t"));
  // 0x70 combines the extended header (0x40), experimental (0x20) and footer (0x10) flags.
  QByteArray v24 = Tag(4, 0x70, ext + frames);
  // A footer is the header again with the letters reversed, so version, flags and size are copied
  // from bytes 3 to 9.
  v24 += QByteArray("3DI") + v24.mid(3, 7);
  TMemoryStream in(v24 + Audio());
  TID3v2Tag tag;
  ASSERT_EQ(tag.LoadFromStream(in), 0);
  TMemoryStream out;
  ASSERT_EQ(tag.SaveTagToStream(out, 0), 0);
  EXPECT_EQ(out.Data(), Tag(4, 0x20, frames));

  // Loads into the tag that still holds the 2.4 data: neither its frame nor its flag may show up
  // in the next output.
  TMemoryStream in22(Tag(2, 0, Frame22("TT2", Latin1Body("old"))));
  ASSERT_EQ(tag.LoadFromStream(in22), 0);
  TMemoryStream out22;
  ASSERT_EQ(tag.SaveTagToStream(out22, 0), 0);
  EXPECT_EQ(out22.Data(), Tag(3, 0, Frame23("TIT2", Latin1Body("old"))));
}

TEST(WriterBytes, CRC32CoversTheWrittenFrames) {
  TID3v2Tag tag;
  tag.SetUnicodeText("TIT2", "title");
  tag.SetUnicodeText("TPE1", "artist");
  TMemoryStream out;
  ASSERT_EQ(tag.SaveTagToStream(out, 0), 0);
  // The checksum covers the frames with their headers, but not the 10-byte tag header.
  const QByteArray frames = out.Data().mid(10);
  EXPECT_EQ(tag.CalculateTagCRC32(), crc32(0, Bytes(frames), uInt(frames.size())));
  // With no frames the result is 0, which is also zlib's CRC of no data.
  TID3v2Tag empty;
  EXPECT_EQ(empty.CalculateTagCRC32(), 0u);
}

// ---------------------------------------------------------------- MPEG files

TEST_F(Writer, InPlaceOrRebuildByTheOldTagsRoom) {
  // With the new tag needing newFrameBody + 20 bytes, the old room is kept if the tag fits and at
  // most 4096 bytes are left over. In 5000 bytes, 4000 leaves 1000 and stays; 200 leaves 4800 and
  // is rebuilt; 904 leaves exactly 4096 and stays; 5020 does not fit.
  struct TCase {
    int oldTotal;  // 0: no tag
    int newFrameBody;
    bool inPlace;
  } cases[] = {{5000, 3980, true}, {5000, 180, false}, {5000, 4980 - 4096, true}, {5000, 5000, false},
               {0, 100, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.oldTotal * 10000 + c.newFrameBody);
    const QByteArray old = c.oldTotal ? TagOfSize(c.oldTotal, 100) : QByteArray();
    const QString f = Put("a.mp3", old + Audio());
    TID3v2Tag tag;
    Titled(tag, c.newFrameBody);
    const int64_t n = tag.CalculateTagSize(0);
    ASSERT_EQ(tag.SaveToFile(f), 0);
    const QByteArray now = ReadFile(f);
    // A rebuild allots the new tag and 4096 bytes of padding, whatever room there was before.
    const int64_t total = c.inPlace ? c.oldTotal : n + 4096;
    EXPECT_EQ(now.size(), total + Audio().size());
    EXPECT_EQ(HeaderSize(now), total - 10);
    // The rest of the old room must be zeros, or remains of the longer old tag would follow the
    // new frames.
    EXPECT_EQ(now.mid(n, total - n), QByteArray(total - n, '\0'));  // padding
    EXPECT_EQ(now.mid(total), Audio());
    EXPECT_EQ(Leftovers(), "");
  }
}

TEST_F(Writer, EmptyTagsAndUnsupportedVersionsTouchNothing) {
  const QByteArray original = TagOfSize(300, 50) + Audio();
  const QString f = Put("a.mp3", original);
  TID3v2Tag tag;
  // The codes tell the cases apart: 2 for a tag with no frames, 3 for frames that all have empty
  // bodies, 8 for a major version that cannot be written.
  EXPECT_EQ(tag.SaveToFile(f), 2);
  tag.AddFrame("TIT2");
  tag.AddFrame("TPE1");
  EXPECT_EQ(tag.SaveToFile(f), 3);
  tag.SetRawText("TIT2", "x");
  tag.MajorVersion = 5;
  EXPECT_EQ(tag.SaveToFile(f), 8);
  // One comparison after three refusals is enough, as a change made by an earlier one would still
  // be there.
  EXPECT_EQ(ReadFile(f), original);
}

TEST_F(Writer, OldTagSizesAreCheckedAgainstTheFile) {
  TID3v2Tag tag;
  tag.SetRawText("TIT2", "x");
  // A size that runs past the end: refused, the audio is not lost.
  const QByteArray lying = QByteArray("ID3") + B({3, 0, 0}) + SyncSafe(100000) + Audio();
  const QString f = Put("a.mp3", lying);
  EXPECT_EQ(tag.SaveToFile(f), 5);
  EXPECT_EQ(ReadFile(f), lying);
  // A 2.4 footer belongs to the old tag: written over, not left before the audio.
  QByteArray footed = Tag(4, 0x10, Frame24("TIT2", Latin1Body("old")), 100);
  footed += QByteArray("3DI") + footed.mid(3, 7);
  Put("b.mp3", footed + Audio());
  ASSERT_EQ(tag.SaveToFile(Path("b.mp3")), 0);
  const QByteArray now = ReadFile(Path("b.mp3"));
  // The new tag is small and takes over the whole old room, footer included, so the file keeps its
  // length.
  EXPECT_EQ(now.size(), footed.size() + Audio().size());
  EXPECT_EQ(now.mid(footed.size()), Audio());
  EXPECT_FALSE(now.contains("3DI"));
  // A tag the header cannot describe.
  tag.PaddingToWrite = 1u << 28;
  // The header's size has four bytes of 7 bits, at most 2 to the 28th minus 1. The padding alone
  // exceeds that, and the save must fail before the file is changed.
  const QString c = Put("c.mp3", Audio());
  EXPECT_EQ(tag.SaveToFile(c), 6);
  EXPECT_EQ(ReadFile(c), Audio());
}

TEST_F(Writer, RebuildKeepsLinksModesAndForeignTemporaryFiles) {
  const QByteArray original = Audio();
  const QString real = Put("real.mp3", original);
  // An untagged file forces a rebuild, and a file put in place of the old one would not have its
  // mode by itself; 0640 makes a lost mode visible.
  ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0640), 0);
  ASSERT_TRUE(QFile::link(real, Path("link.mp3")));
  TID3v2Tag tag;
  tag.SetUnicodeText("TIT2", "linked");
  // Saved through the link: the link has to remain a link and the file it points to has to receive
  // the tag.
  ASSERT_EQ(tag.SaveToFile(Path("link.mp3")), 0);
  EXPECT_TRUE(QFileInfo(Path("link.mp3")).isSymLink());
  EXPECT_EQ(ReadFile(real).mid(tag.CalculateTagSize(4096)), original);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Someone else's "x.tmp" is neither truncated nor removed, nor in the way.
  const QString other = Put("b.mp3", original);
  Put("b.mp3.tmp", "precious");
  EXPECT_EQ(tag.SaveToFile(other), 0);
  EXPECT_EQ(ReadFile(other).mid(tag.CalculateTagSize(4096)), original);
  EXPECT_EQ(ReadFile(Path("b.mp3.tmp")), QByteArray("precious"));
}

TEST_F(Writer, AFileHeldByAnotherOpenerIsRefused) {
  const QByteArray original = TagOfSize(5000, 100) + Audio();
  const QString f = Put("a.mp3", original);
  // Holding the file open this way makes the save return 4. Once the holder is released the same
  // call succeeds, so nothing of the refusal lingers in the tag.
  auto holder = OpenDenyWriters(f);
  ASSERT_TRUE(holder);
  TID3v2Tag tag;
  tag.SetUnicodeText("TIT2", "held");
  EXPECT_EQ(tag.SaveToFile(f), 4);
  holder.reset();
  EXPECT_EQ(ReadFile(f), original);
  EXPECT_EQ(tag.SaveToFile(f), 0);
}

TEST_F(Writer, MissingFileGetsATagOnly) {
  TID3v2Tag tag;
  tag.SetUnicodeText("TIT2", "new");
  ASSERT_EQ(tag.SaveToFile(Path("new.mp3")), 0);
  // With no audio to keep, the created file is just the tag and its 4096 bytes of padding.
  EXPECT_EQ(ReadFile(Path("new.mp3")).size(), tag.CalculateTagSize(4096));
}

// ---------------------------------------------------------------- containers

TEST_F(Writer, WavChunksStayAlignedAndSized) {
  // Tag of 1001 bytes with 4096 padding: chunk 5098, RIFF grown by 5106.
  const QByteArray wav = PlainWav();
  const QString f = Put("a.wav", wav);
  TID3v2Tag tag;
  // An odd size on purpose: 1001 + 4096 = 5097 is rounded up to 5098, and with the 8-byte chunk
  // header the file grows by 5106.
  Titled(tag, 1001 - 20);
  ASSERT_EQ(tag.CalculateTagSize(0), 1001);
  ASSERT_EQ(tag.SaveToFile(f), 0);
  const QByteArray now = ReadFile(f);
  EXPECT_EQ(ReadLE32(Bytes(now) + 4), uint32_t(now.size() - 8));
  EXPECT_EQ(ReadLE32(Bytes(now) + 4), ReadLE32(Bytes(wav) + 4) + 5106);
  int64_t at = 12;
  QByteArrayList ids;
  while (at + 8 <= now.size()) {
    ids << now.mid(at, 4);
    const uint32_t size = ReadLE32(Bytes(now) + at + 4);
    if (ids.back() == "id3 ") {
      EXPECT_EQ(size, 5098u);
    }
    at += 8 + size + (size & 1);
  }
  // Landing exactly on the end shows that the sizes and pad bytes add up, with no stray bytes
  // after the last chunk.
  EXPECT_EQ(at, now.size());
  EXPECT_EQ(ids, QByteArrayList({"fmt ", "junk", "data", "id3 "}));
  TID3v2Tag back;
  ASSERT_EQ(back.LoadFromFile(f), 0);
  // 979 characters are the body of 981 bytes less the encoding byte and the terminator.
  EXPECT_EQ(back.GetUnicodeText("TIT2"), QString(979, 'b'));
  // A bigger tag grows the chunk; one that fits its room stays in place.
  Titled(tag, 8000);
  ASSERT_EQ(tag.SaveToFile(f), 0);
  const QByteArray grown = ReadFile(f);
  EXPECT_EQ(ReadLE32(Bytes(grown) + 4), uint32_t(grown.size() - 8));
  // The previous save made room for 8020 + 4096 bytes, so a tag of 8520 fits and the file length
  // stays the same.
  Titled(tag, 8500);
  ASSERT_EQ(tag.SaveToFile(f), 0);
  EXPECT_EQ(ReadFile(f).size(), grown.size());
}

namespace {
// Lists the chunk IDs in file order, starting after the 12-byte header and skipping the pad byte
// of odd chunks. It stops when fewer than 8 bytes remain.
QByteArrayList WavChunkIDs(const QByteArray& wav) {
  QByteArrayList ids;
  for (int64_t at = 12; at + 8 <= wav.size();) {
    ids << wav.mid(at, 4);
    const uint32_t size = ReadLE32(Bytes(wav) + at + 4);
    at += 8 + size + (size & 1);
  }
  return ids;
}
}  // namespace

// Either spelling of the tag chunk is saved into, keeping its spelling; a
// tag chunk that holds no tag is taken over rather than joined by a second.
TEST_F(Writer, WavTagChunkOfEitherSpellingIsReused) {
  struct TCase {
    const char* ID;
    QByteArray Content;
    int Title;  // forces in place (small) or a rebuild (large)
  };
  // Tag sizes are Title + 20. 120 fits the old 3000 bytes and 9020 does not; 30 fits the 40 junk
  // bytes and 5020 does not. The empty chunk has no room at all, so even a tag of 30 bytes makes
  // it grow.
  const TCase cases[] = {{"ID3 ", TagOfSize(3000, 100), 100},  {"ID3 ", TagOfSize(3000, 100), 9000},
                         {"id3 ", QByteArray(40, 'j'), 10},     {"ID3 ", QByteArray(40, 'j'), 5000},
                         {"id3 ", QByteArray(), 10}};
  for (const TCase& c : cases) {
    const QString f = Put("spell.wav", Wav(Chunk("fmt ", Fmt()) + Chunk(c.ID, c.Content) + Chunk("data", QByteArray(64, 3))));
    TID3v2Tag tag;
    Titled(tag, c.Title);
    ASSERT_EQ(tag.SaveToFile(f), 0) << c.ID;
    const QByteArray now = ReadFile(f);
    // Comparing the whole list catches a second tag chunk, a changed spelling and a moved chunk at
    // once.
    EXPECT_EQ(WavChunkIDs(now), QByteArrayList({"fmt ", c.ID, "data"})) << c.ID << c.Title;
    EXPECT_EQ(ReadLE32(Bytes(now) + 4), uint32_t(now.size() - 8));
    TID3v2Tag back;
    ASSERT_EQ(back.LoadFromFile(f), 0);
    EXPECT_EQ(back.GetUnicodeText("TIT2"), QString(c.Title - 2, 'b'));
  }
}

// An edited version 2.4 frame carries the length of its new body; a frame
// still compressed keeps the length of what it inflates to.
TEST_F(Writer, DataLengthFollowsTheEditedBody) {
  TID3v2Tag tag;
  tag.MajorVersion = 4;
  tag.SetUnicodeText("TIT2", "short");
  tag.SetUnicodeText("TPE1", QString(300, 'a'));
  for (int i = 0; i < tag.FrameCount(); ++i) tag.Frames[i]->DataLengthIndicator = true;
  tag.Frames[0]->DataLengthIndicatorValue = 3;  // stale, as after an edit
  // From here the frame's body is the deflated data, so its length indicator must not be
  // recomputed from the body; it has to go on saying what the data inflates to.
  ASSERT_TRUE(tag.Frames[1]->Compress());
  const QString f = Put("dli.mp3", Audio());
  ASSERT_EQ(tag.SaveToFile(f), 0);
  TID3v2Tag back;
  ASSERT_EQ(back.LoadFromFile(f), 0);
  EXPECT_EQ(back.GetUnicodeText("TIT2"), "short");
  EXPECT_EQ(back.GetUnicodeText("TPE1"), QString(300, 'a'));
  const QByteArray bytes = ReadFile(f);
  const int at = bytes.indexOf("TIT2");
  ASSERT_GT(at, 0);
  // The frame size includes the four length bytes that precede the body, so they are taken off
  // before comparing.
  const uint32_t bodySize = SyncSafeToInt(Bytes(bytes) + at + 4, 4) - 4;
  // The second flag byte follows the ID, the size and the first flag byte, at offset 9; bit 0
  // announces the length stored at offset 10.
  EXPECT_EQ(uint8_t(bytes[at + 9]) & 0x01, 1);
  EXPECT_EQ(SyncSafeToInt(Bytes(bytes) + at + 10, 4), bodySize);
}

TEST_F(Writer, ContainerEdgeCases) {
  TID3v2Tag tag;
  tag.SetRawText("TIT2", "x");
  // A last chunk of 16 bytes or fewer is moved behind the new one.
  const QString small = Put("s.wav", Wav(Chunk("fmt ", Fmt()) + Chunk("data", QByteArray(400, 1)) + Chunk("tiny", "ab")));
  ASSERT_EQ(tag.SaveToFile(small), 0);
  const QByteArray s = ReadFile(small);
  EXPECT_EQ(s.right(10), Chunk("tiny", "ab"));
  // A chunk that runs past the end refuses RIFF and AIFF alike.
  QByteArray broken = PlainWav();
  // The sizes still describe the full file, so the last chunk now claims 10 bytes that are not
  // there.
  broken.chop(10);
  const QString bw = Put("b.wav", broken);
  EXPECT_EQ(tag.SaveToFile(bw), 7);
  QByteArray brokenAiff = PlainAiff();
  brokenAiff.chop(10);
  const QString ba = Put("b.aiff", brokenAiff);
  EXPECT_EQ(tag.SaveToFile(ba), 7);
  EXPECT_EQ(ReadFile(bw), broken);
  EXPECT_EQ(ReadFile(ba), brokenAiff);
  // A RIFF size that would pass 32 bits.
  QByteArray huge = PlainWav();
  // 0xFFFFF000 is 4096 short of 2 to the 32nd, so the padding of a new tag is already enough to
  // overflow the field.
  huge.replace(4, 4, LE32(0xFFFFF000));
  const QString h = Put("h.wav", huge);
  EXPECT_EQ(tag.SaveToFile(h), 10);
  EXPECT_EQ(ReadFile(h), huge);
  // RF64 without "WAVE".
  QByteArray notWave = PlainRf64();
  notWave.replace(8, 4, "WAVX");
  EXPECT_EQ(tag.SaveToFile(Put("n.rf64", notWave)), 9);
  // A chunk whose stated size is smaller than its tag: the chunk bounds it.
  const QByteArray inner = TagOfSize(600, 100);
  // The inner tag's header speaks of 600 bytes while its chunk holds 300. Going by the header
  // would overwrite the "data" chunk behind it, which is why its 48 bytes are compared afterwards.
  const QString bounded = Put("c.wav", Wav(Chunk("fmt ", Fmt()) + Chunk("id3 ", inner.left(300)) + Chunk("data", QByteArray(40, 1))));
  ASSERT_EQ(tag.SaveToFile(bounded), 0);
  const QByteArray c = ReadFile(bounded);
  EXPECT_EQ(c.right(48), Chunk("data", QByteArray(40, 1)));
  EXPECT_EQ(ReadLE32(Bytes(c) + 4), uint32_t(c.size() - 8));
}

TEST_F(Writer, Rf64AndDsfSizes) {
  TID3v2Tag tag;
  tag.SetRawText("TIT2", "x");
  const QString r = Put("a.rf64", PlainRf64());
  ASSERT_EQ(tag.SaveToFile(r), 0);
  // A tag of 9020 bytes exceeds the room left by the first save, so the second has to grow an
  // existing chunk rather than add one.
  Titled(tag, 9000);
  ASSERT_EQ(tag.SaveToFile(r), 0);
  const QByteArray rf = ReadFile(r);
  // The 32-bit field stays at its marker value; only the 64-bit size in ds64 follows the new
  // length.
  EXPECT_EQ(ReadLE32(Bytes(rf) + 4), 0xFFFFFFFFu);
  EXPECT_EQ(ReadLE64(Bytes(rf) + 20), uint64_t(rf.size() - 8));
  TID3v2Tag back;
  ASSERT_EQ(back.LoadFromFile(r), 0);
  EXPECT_EQ(back.SourceFileType(), sftRF64);

  // No metadata yet: appended at the old end, offset and total set.
  const QByteArray dsf = Dsf();
  const QString d = Put("a.dsf", dsf);
  tag.SetRawText("TIT2", "dsf");
  ASSERT_EQ(tag.SaveToFile(d), 0);
  const QByteArray now = ReadFile(d);
  // Offset 20 of the DSF header points to the tag, here the old file length of 348, and offset 12
  // holds the total. No padding is written in this case, hence CalculateTagSize(0).
  EXPECT_EQ(ReadLE64(Bytes(now) + 20), uint64_t(dsf.size()));
  EXPECT_EQ(ReadLE64(Bytes(now) + 12), uint64_t(dsf.size() + tag.CalculateTagSize(0)));
  EXPECT_EQ(now.size(), dsf.size() + tag.CalculateTagSize(0));
  ASSERT_EQ(back.LoadFromFile(d), 0);
  EXPECT_EQ(back.GetUnicodeText("TIT2"), "dsf");
  QByteArray shortDsf = dsf;
  // One byte less than the header's total is enough for the file to be refused.
  shortDsf.chop(1);
  EXPECT_EQ(tag.SaveToFile(Put("s.dsf", shortDsf)), 7);
}

// ---------------------------------------------------------------- every saver

namespace {
struct TSaver {
  const char* Name;
  // A function rather than stored bytes, so each run starts from a newly built file.
  QByteArray (*Make)();
  int FrameBody;  // the new title's body size
};
QByteArray TaggedMp3() { return TagOfSize(5000, 100) + Audio(); }
QByteArray UntaggedMp3() { return Audio(); }
// A body of 3000 makes a tag of 3020. In the tagged file's 5000 bytes that leaves 1980, so it is
// written in place; the untagged file has to be rebuilt.
const TSaver kSavers[] = {
    {"inplace.mp3", TaggedMp3, 3000}, {"rebuild.mp3", UntaggedMp3, 3000}, {"a.wav", PlainWav, 3000},
    {"a.rf64", PlainRf64, 3000},      {"a.aiff", PlainAiff, 3000},        {"a.dsf", [] { return Dsf(); }, 3000},
};
}  // namespace

TEST_F(Writer, ThreeSavesInARowAreIdentical) {
  for (const auto& s : kSavers) {
    SCOPED_TRACE(s.Name);
    const QString f = Put(s.Name, s.Make());
    TID3v2Tag tag;
    Titled(tag, s.FrameBody);
    tag.SetUnicodeText("TPE1", "artist");
    ASSERT_EQ(tag.SaveToFile(f), 0);
    const QByteArray first = ReadFile(f);
    for (int i = 0; i < 2; ++i) {
      // Loading and saving without an edit must reproduce the file: padding may not pile up, and
      // no frame may change its form on the way.
      TID3v2Tag again;
      ASSERT_EQ(again.LoadFromFile(f), 0);
      ASSERT_EQ(again.SaveToFile(f), 0);
      EXPECT_EQ(ReadFile(f), first);
    }
    // A stream save gives the same bytes as a file save.
    TMemoryStream stream(s.Make());
    // The tag that made the first file is saved again, this time into a stream of the original
    // bytes; the stream is left rewound to its start.
    ASSERT_EQ(tag.SaveToStream(stream), 0);
    EXPECT_EQ(stream.Data(), first);
    EXPECT_EQ(stream.Position(), 0);
  }
}

TEST_F(Writer, AFailureAnywhereLeavesTheOriginal) {
  using FileFault::Op;
  for (const auto& s : kSavers) {
    for (Op op : {Op::Write, Op::Sync, Op::Rename}) {
      // Fails the first operation of the kind, then the second, and so on. When k exceeds the
      // number a save performs, the fault does not fire, the save succeeds and the loop ends, so
      // no count has to be kept up to date here.
      for (int k = 1;; ++k) {
        SCOPED_TRACE(std::string(s.Name) + " op " + std::to_string(int(op)) + " k " + std::to_string(k));
        const QByteArray original = s.Make();
        const QString f = Put(s.Name, original);
        TID3v2Tag tag;
        Titled(tag, s.FrameBody);
        int result;
        bool fired;
        {
          // The scope ends the injection before the checks below, which use the file system
          // themselves.
          FileFault::TScopedFault fault(op, k);
          result = tag.SaveToFile(f);
          fired = fault.Fired();
        }
        EXPECT_EQ(Leftovers(), "");
        if (!fired) {
          EXPECT_EQ(result, 0);
          break;
        }
        EXPECT_EQ(result, 6);
        // This holds for the in-place saver too, which writes into the old tag's room and so must
        // not leave a half-written tag after a failed write.
        EXPECT_EQ(ReadFile(f), original);
        // Stops the endless loop should the fault keep firing.
        ASSERT_LT(k, 50);
      }
    }
  }
}
