// Saving: the layout rules on small built files, where every chunk's bytes
// are the oracle, then a matrix of real ffmpeg files judged by ffmpeg,
// ffprobe and mutagen, then failures injected at every write, sync and rename.

#include "containers/MP4TagLibrary.h"
#include "platform/core/SafeFile.h"
#include "test_fault_saves.h"
#include "test_mp4_fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

using namespace Mp4Fixtures;

namespace {

// Checks that saving replaces the items while the audio stays reachable. Chunk tables hold
// absolute file offsets, so when moov grows ahead of the media data, the data moves and the
// entries must move with it. The built files carry recognizable chunks, and ChunkBytes reads them
// back through the tables to prove this. Fixture files then go through the same kind of save and
// are judged by outside tools, and the last tests make single file operations fail and expect the
// old bytes back.
const QString kA9 = QString(QChar(0xA9));

QByteArray BE32(quint32 v) {
  QByteArray b(4, '\0');
  qToBigEndian(v, b.data());
  return b;
}
// The size counts the 8 header bytes as well, which the offset sums below rely on.
QByteArray Box(const QByteArray& name, const QByteArray& body) { return BE32(quint32(body.size() + 8)) + name + body; }
QByteArray Ftyp() { return Box("ftyp", QByteArray("M4A ") + BE32(0) + "M4A mp42isom"); }

// ---------------------------------------------------------------- built files

constexpr int kChunk = 100;  // bytes per chunk in built files

// A track whose chunk table (stco, or co64) has Chunks entries, all zero
// until PointChunks sets them.
QByteArray Trak(int Chunks, bool Co64) {
  // Version and flags, then the entry count, then the entries: 4 bytes each in "stco", 8 in
  // "co64".
  QByteArray table = BE32(0) + BE32(quint32(Chunks)) + QByteArray(Chunks * (Co64 ? 8 : 4), '\0');
  const QByteArray stbl = Box("stbl", Box("stsd", BE32(0) + BE32(0)) + Box(Co64 ? "co64" : "stco", table));
  return Box("trak", Box("tkhd", QByteArray(84, '\0')) + Box("mdia", Box("minf", stbl)));
}

QByteArray Mdat(int Chunks, char Salt) {
  QByteArray body;
  // The pattern repeats after 97 bytes, not 100, so neighbouring chunks differ: chunk 0 starts at
  // Salt, chunk 1 at Salt + 3. An offset that is wrong by one chunk then gives other bytes.
  for (int k = 0; k < Chunks * kChunk; ++k) body.append(char(Salt + k % 97));
  return Box("mdat", body);
}

// Entries is an absolute position in the file. The count field lies in the 4 bytes before it,
// which some tests overwrite.
struct TTable {
  qint64 Entries;  // offset of the first entry
  int Count;
  bool Co64;
};

// Descends one level of kPath per call, passing over atoms of other names, and records the tables
// at depth 5, inside "stbl". It recurses into each matching atom, so a second "trak" gives its
// table too.
void CollectTables(const QByteArray& File, qint64 Begin, qint64 End, int Depth, QList<TTable>& Out) {
  static const char* const kPath[] = {"moov", "trak", "mdia", "minf", "stbl"};
  for (qint64 pos = Begin; pos + 8 <= End;) {
    const qint64 size = qFromBigEndian<quint32>(File.constData() + pos);
    // A size below 8 would not carry the loop past the header, and 0 would keep it in place
    // forever.
    if (size < 8) break;
    const QByteArray name = File.mid(pos + 4, 4);
    if (Depth == 5 && (name == "stco" || name == "co64"))
      Out.append({pos + 16, int(qFromBigEndian<quint32>(File.constData() + pos + 12)), name == "co64"});
    else if (Depth < 5 && name == kPath[Depth])
      CollectTables(File, pos + 8, pos + size, Depth + 1, Out);
    pos += size;
  }
}

// Every chunk table of every track, in file order.
QList<TTable> Tables(const QByteArray& File) {
  QList<TTable> out;
  CollectTables(File, 0, File.size(), 0, out);
  return out;
}

// Puts the entries of the tables into one list. With the built files, indexes 0 to 2 belong to the
// first track and 3 to 4 to the second.
QList<qint64> Offsets(const QByteArray& File) {
  QList<qint64> out;
  for (const TTable& t : Tables(File))
    for (int k = 0; k < t.Count; ++k) {
      const char* p = File.constData() + t.Entries + k * (t.Co64 ? 8 : 4);
      out.append(t.Co64 ? qint64(qFromBigEndian<quint64>(p)) : qint64(qFromBigEndian<quint32>(p)));
    }
  return out;
}

// Points the tables' entries, in order, at consecutive chunks of the given
// mdat bodies (one mdat per track when there are several).
void PointChunks(QByteArray& File) {
  // Needs at least one mdat whenever the file has a table, since each table is paired with one
  // below.
  QList<TTopAtom> mdats;
  for (const TTopAtom& a : TopLevel(File))
    if (a.Name == "mdat") mdats.append(a);
  const QList<TTable> tables = Tables(File);
  for (int t = 0; t < tables.size(); ++t) {
    // Table t belongs to mdat t; when there are fewer mdats, the last one is used.
    const TTopAtom& mdat = mdats[std::min<int>(t, mdats.size() - 1)];
    // The 8 skips the mdat header. In a single mdat the second track's chunks follow the first
    // track's: with 3 entries in the first table, the second starts 300 bytes in.
    const qint64 base = mdat.Start + 8 + (mdats.size() == 1 ? t * tables[0].Count * kChunk : 0);
    for (int k = 0; k < tables[t].Count; ++k) {
      char* p = File.data() + tables[t].Entries + k * (tables[t].Co64 ? 8 : 4);
      if (tables[t].Co64)
        qToBigEndian<quint64>(quint64(base + k * kChunk), p);
      else
        qToBigEndian<quint32>(quint32(base + k * kChunk), p);
    }
  }
}

// Fetches the chunks where the tables say they are. Equal lists before and after a save mean that
// offsets and data still agree, wherever the data now lies.
QList<QByteArray> ChunkBytes(const QByteArray& File) {
  QList<QByteArray> out;
  for (qint64 offset : Offsets(File)) out.append(File.mid(offset, kChunk));
  return out;
}

QByteArray Ilst(const QByteArray& items) { return Box("ilst", items); }

// ftyp, moov (two tracks, then Udta), Gap, mdat with both tracks' chunks.
QByteArray Built(const QByteArray& Gap, const QByteArray& UdtaBox, bool Co64 = false, bool MdatFirst = false) {
  const QByteArray moov = Box("moov", Box("mvhd", QByteArray(100, '\0')) + Trak(3, Co64) + Trak(2, Co64) + UdtaBox);
  QByteArray file = MdatFirst ? Ftyp() + Mdat(5, 'a') + moov + Gap : Ftyp() + moov + Gap + Mdat(5, 'a');
  // This has to come last, because the entries are absolute positions and depend on the size of
  // everything ahead of the mdat.
  PointChunks(file);
  return file;
}

// Saves into a memory copy and returns what the stream holds afterwards, also after a refusal, so
// a caller can check that a refused save changed nothing.
QByteArray SaveBytes(TMP4Tag& Tag, const QByteArray& File, bool KeepPadding, int* Result = nullptr) {
  TMemoryStream s(File);
  const int r = Tag.SaveToStream(s, KeepPadding, QString());
  if (Result) *Result = r;
  return s.Data();
}

// Gives the position of the first top-level atom with this name, or -1 when there is none.
qint64 AtomStart(const QByteArray& File, const QByteArray& Name) {
  for (const TTopAtom& a : TopLevel(File))
    if (a.Name == Name) return a.Start;
  return -1;
}

QList<QByteArray> Names(const QList<TTopAtom>& Atoms) {
  QList<QByteArray> out;
  for (const TTopAtom& a : Atoms) out.append(a.Name);
  return out;
}

// Items making an "ilst" of Bytes bytes of payload more than an empty one.
void SetComment(TMP4Tag& Tag, int Bytes) { Tag.SetText(kA9 + "cmt", QString(Bytes - 24, u'c')); }

TEST(MP4Writer, PaddingAfterMoovIsReusedInPlace) {
  const QByteArray file = Built(Box("free", QByteArray(4000 - 8, '\0')), QByteArray());
  TMP4Tag tag;
  // The item takes exactly 300 bytes: 24 of headers and 276 characters.
  SetComment(tag, 300);
  int result = -1;
  const QByteArray saved = SaveBytes(tag, file, true, &result);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(saved.size(), file.size());
  EXPECT_EQ(AtomStart(saved, "mdat"), AtomStart(file, "mdat"));
  EXPECT_EQ(Offsets(saved), Offsets(file));
  // Compares the whole rest of the file from mdat on, so stray writes behind the moov would show
  // as well.
  EXPECT_EQ(saved.mid(AtomStart(file, "mdat")), file.mid(AtomStart(file, "mdat")));
  // The padding now closes "meta", and there is no top-level "free" left.
  const QList<TTopAtom> meta = Children(saved, {"moov", "udta", "meta"});
  EXPECT_EQ(Names(meta), QList<QByteArray>({"hdlr", "ilst", "free"}));
  EXPECT_FALSE(Names(TopLevel(saved)).contains("free"));
  const qint64 run = Children(saved, {}).at(1).Size;
  // The new moov covers its old place and the complete 4000-byte "free", with no bytes left over
  // between it and the mdat.
  EXPECT_EQ(run, Children(file, {}).at(1).Size + 4000);
}

// Without keepPadding the old "free" is given up and a fresh one of 4096 bytes closes "meta". The
// new moov gains 8 + 12 + 33 + 308 + 4096 = 4457 bytes for udta, meta, hdlr, ilst and padding,
// against 4000 freed, so the mdat moves by 457.
TEST(MP4Writer, WithoutKeepPaddingTheDataMovesAndEveryTableFollows) {
  for (bool co64 : {false, true}) {
    const QByteArray file = Built(Box("free", QByteArray(4000 - 8, '\0')), QByteArray(), co64);
    TMP4Tag tag;
    SetComment(tag, 300);
    int result = -1;
    const QByteArray saved = SaveBytes(tag, file, false, &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(Children(saved, {"moov", "udta", "meta"}).last().Name, "free");
    EXPECT_EQ(Children(saved, {"moov", "udta", "meta"}).last().Size, 4096);
    const qint64 moved = AtomStart(saved, "mdat") - AtomStart(file, "mdat");
    // If nothing had moved, the comparison of the offsets below would pass even if the tables were
    // not updated.
    EXPECT_NE(moved, 0);
    const QList<qint64> before = Offsets(file), after = Offsets(saved);
    ASSERT_EQ(after.size(), 5);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(after[k], before[k] + moved);
    EXPECT_EQ(ChunkBytes(saved), ChunkBytes(file));
  }
}

TEST(MP4Writer, ExactFitAndSmallGaps) {
  TMP4Tag tag;
  tag.SetText(kA9 + "nam", "x");
  // What the new moov needs with these items:
  const QByteArray bare = SaveBytes(tag, Built(QByteArray(), QByteArray()), true);
  // The bare save ends with 4096 bytes of padding; without them this is the smallest moov for
  // these items.
  const qint64 needed = Children(bare, {}).at(1).Size - 4096;
  const qint64 oldMoov = Children(Built(QByteArray(), QByteArray()), {}).at(1).Size;
  // A gap of 0 needs no padding atom. Gaps of 1 and 9 are too small, so the moov is written with
  // the full padding and the data moves. 10 is the smallest gap here that is filled by a "free"
  // atom in place.
  for (int gap : {0, 1, 9, 10}) {
    // A "free" right after moov makes the run exactly needed + gap bytes.
    const qint64 freeSize = needed + gap - oldMoov;
    ASSERT_GE(freeSize, 8);
    const QByteArray file = Built(Box("free", QByteArray(freeSize - 8, '\0')), QByteArray());
    int result = -1;
    const QByteArray saved = SaveBytes(tag, file, true, &result);
    ASSERT_EQ(result, 0);
    const QList<TTopAtom> meta = Children(saved, {"moov", "udta", "meta"});
    if (gap == 0) {
      EXPECT_EQ(Names(meta), QList<QByteArray>({"hdlr", "ilst"})) << gap;
      EXPECT_EQ(saved.size(), file.size());
    } else if (gap < 10) {
      EXPECT_EQ(meta.last().Size, 4096) << gap;
      // The old run of needed + gap bytes is replaced by needed + 4096.
      EXPECT_EQ(saved.size(), file.size() - (needed + gap) + needed + 4096);
    } else {
      EXPECT_EQ(meta.last().Size, gap) << gap;
      EXPECT_EQ(saved.size(), file.size());
    }
    EXPECT_EQ(ChunkBytes(saved), ChunkBytes(file)) << gap;
  }
}

TEST(MP4Writer, MediaDataBeforeMoovNeverMoves) {
  const QByteArray file = Built(QByteArray(), QByteArray(), false, true);
  TMP4Tag tag;
  // With 9000 bytes of items and no padding in the file, the save cannot fit in the old space; the
  // file has to grow at its end.
  SetComment(tag, 9000);
  int result = -1;
  const QByteArray saved = SaveBytes(tag, file, true, &result);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(Offsets(saved), Offsets(file));
  EXPECT_EQ(saved.left(AtomStart(file, "moov")), file.left(AtomStart(file, "moov")));
  // Saving with no items drops the 9000 bytes again. The chunks lie before moov, so shrinking must
  // not touch the offsets either.
  tag.Atoms.clear();
  const QByteArray shrunk = SaveBytes(tag, saved, false, &result);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(Offsets(shrunk), Offsets(file));
  EXPECT_LT(shrunk.size(), saved.size());
}

TEST(MP4Writer, MediaDataOnBothSidesOfMoov) {
  // Track 1 in an mdat before moov, track 2 in one after it.
  const QByteArray moov = Box("moov", Trak(3, false) + Trak(2, false));
  // The two salts keep the tracks' bytes apart, so an entry pointing into the other mdat is
  // noticed.
  QByteArray file = Ftyp() + Mdat(3, 'a') + moov + Mdat(2, 'q');
  PointChunks(file);
  TMP4Tag tag;
  SetComment(tag, 500);
  int result = -1;
  const QByteArray saved = SaveBytes(tag, file, true, &result);
  ASSERT_EQ(result, 0);
  const QList<qint64> before = Offsets(file), after = Offsets(saved);
  // No "free" atoms surround the moov, so the growth of the file equals the distance the second
  // mdat moves.
  const qint64 grown = saved.size() - file.size();
  for (int k = 0; k < 3; ++k) EXPECT_EQ(after[k], before[k]);
  // Entries are judged one by one by where they point, not by table: those beyond the old moov get
  // the shift, while those before it keep their value.
  for (int k = 3; k < 5; ++k) EXPECT_EQ(after[k], before[k] + grown);
  EXPECT_EQ(ChunkBytes(saved), ChunkBytes(file));
}

TEST(MP4Writer, KeptChildrenOrderAndTheHandler) {
  // The handler is filled with "h" so that a copy can be told from a newly made one. "cprt" stands
  // after "meta" to show what happens to its order.
  const QByteArray udta = Box("udta", Box("meta", BE32(0) + Box("hdlr", QByteArray(25, 'h')) +
                                                      Ilst(Box("\xA9nam", Box("data", BE32(1) + BE32(0) + "old"))) +
                                                      Box("free", QByteArray(8, '\0'))) +
                                          Box("cprt", "mine"));
  const QByteArray file = Built(QByteArray(), udta);
  TMP4Tag tag;
  tag.SetText(kA9 + "nam", "new");
  int result = -1;
  const QByteArray saved = SaveBytes(tag, file, true, &result);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(Names(Children(saved, {"moov"})), QList<QByteArray>({"mvhd", "trak", "trak", "udta"}));
  // The other children keep their place and the rebuilt "meta" goes last, so that its padding also
  // ends the moov.
  EXPECT_EQ(Names(Children(saved, {"moov", "udta"})), QList<QByteArray>({"cprt", "meta"}));
  EXPECT_EQ(Names(Children(saved, {"moov", "udta", "meta"})), QList<QByteArray>({"hdlr", "ilst", "free"}));
  EXPECT_TRUE(saved.contains(Box("hdlr", QByteArray(25, 'h'))));
  TMP4Tag back;
  TMemoryStream s(saved);
  ASSERT_EQ(back.LoadFromStream(s), 0);
  // The tag was never loaded from this file, and its item replaces the old one: a save writes the
  // tag's own list and does not merge.
  EXPECT_EQ(back.GetText(kA9 + "nam"), "new");
  EXPECT_EQ(ChunkBytes(saved), ChunkBytes(file));

  // A new meta gets the standard "mdir" handler; no items: an empty ilst.
  TMP4Tag empty;
  const QByteArray plain = SaveBytes(empty, Built(QByteArray(), QByteArray()), true, &result);
  ASSERT_EQ(result, 0);
  const QList<TTopAtom> meta = Children(plain, {"moov", "udta", "meta"});
  ASSERT_EQ(Names(meta), QList<QByteArray>({"hdlr", "ilst", "free"}));
  // 8 bytes of header and 25 of body. The handler type comes after 4 bytes of version and 4
  // reserved, so it is at 16 from the atom's start.
  EXPECT_EQ(meta[0].Size, 33);
  EXPECT_EQ(plain.mid(meta[0].Start + 16, 4), "mdir");
  EXPECT_EQ(meta[1].Size, 8);
}

TEST(MP4Writer, RefusedBeforeAnythingIsWritten) {
  struct TCase {
    const char* What;
    QByteArray File;
    int Result;
  };
  QByteArray overflow = Built(QByteArray(), QByteArray());
  // The entry lies 256 bytes below the 32-bit limit, while the new moov is some 6000 bytes larger
  // than the old one, so the moved offset would not fit.
  qToBigEndian<quint32>(0xFFFFFF00u, overflow.data() + Tables(overflow)[1].Entries);
  QByteArray badCount = Built(QByteArray(), QByteArray());
  // The count claims 1000 entries where the atom has room for 3; believing it would change bytes
  // behind the table.
  qToBigEndian<quint32>(1000u, badCount.data() + Tables(badCount)[0].Entries - 4);
  QByteArray badCo64 = Built(QByteArray(), QByteArray(), true);
  qToBigEndian<quint32>(1000u, badCo64.data() + Tables(badCo64)[1].Entries - 4);
  const TCase cases[] = {
      {"not ftyp first", Box("moov", Trak(1, false)) + Mdat(1, 'a'), 4},
      {"stco entry would pass 4 GB", overflow, 11},
      {"stco count beyond its atom", badCount, 11},
      {"co64 count beyond its atom", badCo64, 12},
      {"fragmented", Built(QByteArray(), QByteArray()) + Box("moof", "xx") + Mdat(1, 'z'), 4},
      {"child past its parent's end", Ftyp() + Box("moov", BE32(100) + "udta" + "123456789012") + Mdat(1, 'a'), 4},
      {"corrupt size on the way to moov", Ftyp() + BE32(3) + "free" + Box("moov", ""), 4},
      // An appended moov would sit inside the atom that claims the bytes.
      {"no moov, last atom runs past the end", Ftyp() + BE32(200) + "mdat" + QByteArray(100, 'm'), 4},
      {"no moov, a piece of a header at the end", Ftyp() + Box("mdat", "xx") + BE32(8) + "h", 4},
  };
  for (const TCase& c : cases) {
    TMP4Tag tag;
    // Large enough that the save cannot stay in place, so the chunk tables really have to be
    // moved.
    SetComment(tag, 2000);
    int result = -1;
    const QByteArray saved = SaveBytes(tag, c.File, true, &result);
    EXPECT_EQ(result, c.Result) << c.What;
    // The result code alone is not enough: a refusal must come before the first write, or the
    // stream would already differ.
    EXPECT_EQ(saved, c.File) << c.What;
  }
}

TEST(MP4Writer, StreamWithoutMoovGetsOneAppended) {
  const QByteArray file = Ftyp() + Mdat(1, 'a');
  TMP4Tag tag;
  tag.SetText(kA9 + "nam", "t");
  int result = -1;
  const QByteArray saved = SaveBytes(tag, file, true, &result);
  ASSERT_EQ(result, 0);
  // The old bytes stay as they are and the new moov follows them, so no offset needs a change.
  EXPECT_TRUE(saved.startsWith(file));
  EXPECT_EQ(Names(TopLevel(saved)), QList<QByteArray>({"ftyp", "mdat", "moov"}));
  EXPECT_EQ(tag.FileName, "");
  // Saving to a stream does not turn the tag into a loaded one or give it a file name.
  EXPECT_FALSE(tag.Loaded);
}

// ---------------------------------------------------------------- files

class WriterFiles : public ::testing::Test {
 protected:
  // A fresh folder per test, so a leftover temporary file can be blamed on that test.
  QTemporaryDir FDir;
  QString Path(const QString& name) const { return FDir.filePath(name); }
};

TEST_F(WriterFiles, NewFileGetsFtypAndMoov) {
  TMP4Tag tag;
  tag.SetText(kA9 + "nam", "fresh");
  const QString path = Path("new.m4a");
  ASSERT_EQ(tag.SaveToFile(path, true), 0);
  EXPECT_EQ(tag.FileName, path);
  const QByteArray bytes = ReadAll(path);
  // The new "ftyp" is a bare 8-byte header without brands.
  EXPECT_EQ(bytes.left(8), BE32(8) + "ftyp");
  EXPECT_EQ(Names(TopLevel(bytes)), QList<QByteArray>({"ftyp", "moov"}));
  EXPECT_EQ(Children(bytes, {"moov", "udta", "meta"}).last().Size, 4096);
  EXPECT_EQ(MutagenItems(path), (QJsonObject{{kA9 + "nam", QJsonArray{"fresh"}}}));
  // The mode follows the umask, as any new file's does.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The umask can be read only by setting it, which is why it is set to 0 above and put back at
  // once.
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  // With a umask of 022 this is 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
  EXPECT_TRUE(TempFiles(FDir.path()).isEmpty());
}

TEST_F(WriterFiles, AdtsNamedM4aStaysByteIdentical) {
  const QString path = CopyOf("adts.m4a", FDir.path());
  const QByteArray before = ReadAll(path);
  TMP4Tag tag;
  tag.SetText(kA9 + "nam", "Radio title");
  tag.SetText(kA9 + "ART", "Radio artist");
  // The data does not start with "ftyp", so the save must refuse it rather than append a moov to a
  // raw audio stream.
  EXPECT_EQ(tag.SaveToFile(path, true), 4);
  EXPECT_EQ(ReadAll(path), before);
  EXPECT_TRUE(TempFiles(FDir.path()).isEmpty());
}

// The leftovers have names that a temporary file beside the song might plausibly get. The save
// must pick another name and clean up its own file alone.
TEST_F(WriterFiles, ForeignTemporaryFileIsNeitherUsedNorRemoved) {
  const QString path = CopyOf("faststart.m4a", FDir.path());
  for (const char* leftover : {"faststart.rest.tmp", "faststart.m4a.tmp", "faststart.tmp"})
    WriteAll(Path(leftover), "someone else's");
  TMP4Tag tag;
  // Too large for the space in the file, so the save cannot be done in place, where no temporary
  // file might be needed.
  SetComment(tag, 6000);
  EXPECT_EQ(tag.SaveToFile(path, true), 0);
  for (const char* leftover : {"faststart.rest.tmp", "faststart.m4a.tmp", "faststart.tmp"})
    EXPECT_EQ(ReadAll(Path(leftover)), "someone else's") << leftover;
  EXPECT_EQ(TempFiles(FDir.path()).size(), 3);
}

TEST_F(WriterFiles, ReadOnlyTargetIsRefusedAndLinksAndModesSurvive) {
  const QString path = CopyOf("faststart.m4a", FDir.path());
  const QByteArray before = ReadAll(path);
  ::chmod(QFile::encodeName(path).constData(), 0444);
  TMP4Tag tag;
  SetComment(tag, 6000);
  // Root may write to a read-only file, so the refusal cannot be tested under that user.
  if (::geteuid() != 0) {
    EXPECT_EQ(tag.SaveToFile(path, true), 4);
    EXPECT_EQ(ReadAll(path), before);
  }
  ::chmod(QFile::encodeName(path).constData(), 0640);
  const QString link = Path("link.m4a");
  ASSERT_TRUE(QFile::link(path, link));
  // Saving through the link has to change the file it points to. Replacing the link itself would
  // leave the song untouched and put a second copy beside it.
  ASSERT_EQ(tag.SaveToFile(link, true), 0);
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  // A replaced file would get default permissions unless the save copies the old ones over.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  TMP4Tag back;
  ASSERT_EQ(back.LoadFromFile(path), 0);
  EXPECT_EQ(back.GetText(kA9 + "cmt").size(), 6000 - 24);
  EXPECT_TRUE(TempFiles(FDir.path()).isEmpty());
}

// ---------------------------------------------------------------- the matrix

struct TMatrixCase {
  // Faststart puts moov ahead of the audio. Without Meta the base has no udta. Grow means a
  // 5000-character comment; its opposite is a short one on a base with extra padding.
  bool Faststart, Meta, Co64, Grow;
  // Serves as test name, map key and part of a file name, so it must be unique per case and hold
  // just letters, digits and underscores.
  std::string Name() const {
    return std::string(Faststart ? "faststart" : "moovlast") + (Meta ? "_meta" : "_nometa") + (Co64 ? "_co64" : "_stco") +
           (Grow ? "_grow" : "_shrink");
  }
};

// GoogleTest finds this by argument lookup and prints the name on a failure instead of the raw
// bytes.
void PrintTo(const TMatrixCase& c, std::ostream* os) { *os << c.Name(); }

// The tag writer's own sequence of items.
void SetRecordingItems(TMP4Tag& Tag, bool Grow) {
  // Characters outside ASCII, one of them of three UTF-8 bytes, show that lengths are counted in
  // bytes, not characters.
  Tag.SetText(kA9 + "nam", QString::fromUtf8("Tïtle ♪"));
  Tag.SetText(kA9 + "ART", "Artist");
  Tag.SetText(kA9 + "alb", "Album");
  Tag.SetText(kA9 + "cmt", Grow ? QString(5000, u'c') : QString("short"));
  Tag.SetGenre("rock");
  Tag.SetTrack(3, 12);
  Tag.SetDisc(1, 2);
  Tag.SetText(kA9 + "day", "2024");
}

// What mutagen should report. The genre was saved as the number 18 in "gnre", but mutagen presents
// that item as text under the name used here.
QJsonObject RecordingItems(bool Grow) {
  return QJsonObject{{kA9 + "nam", QJsonArray{QString::fromUtf8("Tïtle ♪")}},
                     {kA9 + "ART", QJsonArray{"Artist"}},
                     {kA9 + "alb", QJsonArray{"Album"}},
                     {kA9 + "cmt", QJsonArray{Grow ? QString(5000, u'c') : QString("short")}},
                     {kA9 + "gen", QJsonArray{"Rock"}},
                     {"trkn", QJsonArray{QJsonArray{3, 12}}},
                     {"disk", QJsonArray{QJsonArray{1, 2}}},
                     {kA9 + "day", QJsonArray{"2024"}}};
}

QString MatrixBase(const TMatrixCase& c) {
  const QString path = Dir() + "/base_" + QString::fromStdString(c.Name()) + ".m4a";
  // A base is built once and reused, also by later runs that find it in the folder. After a change
  // to the rebuild step, the old bases have to be deleted.
  if (QFile::exists(path)) return path;
  QStringList args{"rebuild", Fixture(c.Faststart ? "twotrack_faststart.m4a" : "twotrack_moovlast.m4a"), path};
  if (c.Co64) args << "--co64";
  if (!c.Meta) args << "--strip-udta";
  // The 9000 bytes of padding outweigh the 4096 that a save without keepPadding adds, so the file
  // really gets smaller.
  if (!c.Grow) args << "--pad" << "9000";
  const TRun r = Script(args);
  EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  return path;
}

// Finds the end of moov together with the "free" atoms directly behind it, or -1 without a moov.
// For a moov at 100 of size 500 and a "free" of 40, that is 640.
qint64 RunEnd(const QByteArray& File) {
  const QList<TTopAtom> top = TopLevel(File);
  qint64 end = -1;
  for (const TTopAtom& a : top) {
    if (a.Name == "moov") end = a.Start + a.Size;
    else if (end >= 0 && a.Name == "free" && a.Start == end) end += a.Size;
    else if (end >= 0) break;
  }
  return end;
}

// The bases were rebuilt from these; their audio is checked to be the same.
const TDecode& SourceDecode(bool Faststart) {
  static std::map<bool, TDecode> cache;
  // Decoding is slow and the result is the same for half of the cases, so it is done once per
  // layout.
  if (!cache.count(Faststart)) {
    cache[Faststart] = Decode(Fixture(Faststart ? "twotrack_faststart.m4a" : "twotrack_moovlast.m4a"), 2);
    EXPECT_TRUE(cache[Faststart].Errors.isEmpty());
    EXPECT_EQ(cache[Faststart].Md5.size(), 2);
  }
  return cache[Faststart];
}

// Packets of the file the base was rebuilt from, and where its moov run ends.
struct TSource {
  // The second value of a pair is the packet's position in the file.
  QList<QPair<int, qint64>> Packets;
  qint64 RunEnd = 0, Size = 0;
};

const TSource& Source(bool Faststart) {
  static std::map<bool, TSource> cache;
  if (!cache.count(Faststart)) {
    const QString path = Fixture(Faststart ? "twotrack_faststart.m4a" : "twotrack_moovlast.m4a");
    const QByteArray bytes = ReadAll(path);
    cache[Faststart] = {PacketPositions(path), RunEnd(bytes), bytes.size()};
  }
  return cache[Faststart];
}

// Declared ahead because MatrixResult walks the cases before the definition appears.
std::vector<TMatrixCase> AllMatrixCases();

// One case's save, three times over, and what the outside tools said.
struct TMatrixResult {
  QByteArray Before, After;
  // The starting values here and below are failing ones, so a step that was skipped cannot pass as
  // a success.
  int Saves[3] = {-1, -1, -1};
  bool SameAgain[2] = {false, false};
  bool TempsLeft = true;
  TChecks Checks;
};

// Every case is saved first; then one batch of ffmpeg, ffprobe and mutagen
// runs judges all of them.
const TMatrixResult& MatrixResult(const TMatrixCase& c) {
  static QTemporaryDir dir;
  static std::map<std::string, TMatrixResult> results;
  // The first call does the work for the complete matrix, so even one filtered case runs all the
  // saves. Later calls just look up their entry.
  if (results.empty()) {
    QStringList paths;
    for (const TMatrixCase& m : AllMatrixCases()) {
      // References into a std::map stay valid while further cases are inserted.
      TMatrixResult& r = results[m.Name()];
      const QString folder = dir.filePath(QString::fromStdString(m.Name()));
      QDir().mkpath(folder);
      const QString path = folder + "/song.m4a";
      // Works on a copy, since the base is shared and must stay as it was built.
      QFile::copy(MatrixBase(m), path);
      r.Before = ReadAll(path);
      TMP4Tag tag;
      SetRecordingItems(tag, m.Grow);
      // Growing goes as the tag writer saves; shrinking sheds the old padding.
      r.Saves[0] = tag.SaveToFile(path, m.Grow);
      r.After = ReadAll(path);
      r.TempsLeft = !TempFiles(folder).isEmpty();
      for (int k = 1; k < 3; ++k) {
        // Saves the same tag over its own result. Padding or items that piled up from save to save
        // would show in the comparison with After.
        r.Saves[k] = tag.SaveToFile(path, m.Grow);
        r.SameAgain[k - 1] = ReadAll(path) == r.After;
      }
      paths << path;
    }
    const QList<TChecks> checks = CheckMany(paths, 2);
    int k = 0;
    // Results are matched to cases by position, so AllMatrixCases must give the same order on both
    // walks.
    for (const TMatrixCase& m : AllMatrixCases()) results[m.Name()].Checks = checks[k++];
  }
  return results[c.Name()];
}

class SaveMatrix : public ::testing::TestWithParam<TMatrixCase> {};

TEST_P(SaveMatrix, AudioPacketsAndItemsSurvive) {
  const TMatrixCase& c = GetParam();
  const TMatrixResult& r = MatrixResult(c);
  // These three checks make sure that the base has the layout its name promises; otherwise a case
  // could pass without testing it.
  ASSERT_EQ(Tables(r.Before).size(), 2);
  ASSERT_EQ(Tables(r.Before)[0].Co64, c.Co64);
  ASSERT_EQ(Children(r.Before, {"moov", "udta"}).isEmpty(), !c.Meta);
  ASSERT_EQ(r.Saves[0], 0);
  if (c.Grow) EXPECT_GT(r.After.size(), r.Before.size());
  else EXPECT_LT(r.After.size(), r.Before.size());
  EXPECT_FALSE(r.TempsLeft);

  EXPECT_EQ(r.Checks.Decoded.Md5, SourceDecode(c.Faststart).Md5);
  EXPECT_TRUE(r.Checks.Decoded.Errors.isEmpty()) << r.Checks.Decoded.Errors.toStdString();
  // Only what followed the old run moved, by exactly the run's growth.
  const TSource& source = Source(c.Faststart);
  // Measured against the source file, not the base, because the packet positions were taken from
  // the source as well.
  const qint64 delta = r.After.size() - source.Size;
  ASSERT_EQ(r.Checks.Packets.size(), source.Packets.size());
  for (int k = 0; k < source.Packets.size(); ++k) {
    const qint64 old = source.Packets[k].second;
    // Packets at or after the end of the old moov run move by the change in size; those before it,
    // as in the moovlast files, must stay exactly where they were.
    ASSERT_EQ(r.Checks.Packets[k].second, old + (old >= source.RunEnd ? delta : 0)) << "packet " << k;
  }
  EXPECT_EQ(r.Checks.Items, RecordingItems(c.Grow));

  // Saving the same items again changes nothing, twice.
  EXPECT_EQ(r.Saves[1], 0);
  EXPECT_EQ(r.Saves[2], 0);
  EXPECT_TRUE(r.SameAgain[0]);
  EXPECT_TRUE(r.SameAgain[1]);
}

// Four switches of two values give 16 cases. Both the test names and the order of the results
// depend on this list.
std::vector<TMatrixCase> AllMatrixCases() {
  std::vector<TMatrixCase> out;
  for (bool faststart : {false, true})
    for (bool meta : {true, false})
      for (bool co64 : {false, true})
        for (bool grow : {true, false}) out.push_back({faststart, meta, co64, grow});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Layouts, SaveMatrix, ::testing::ValuesIn(AllMatrixCases()),
                         [](const ::testing::TestParamInfo<TMatrixCase>& i) { return i.param.Name(); });

TEST(MP4WriterFiles, MutagenPaddedFileIsWrittenInItsPadding) {
  QTemporaryDir dir;
  const QString path = CopyOf("mutagen.m4a", dir.path());
  const QByteArray before = ReadAll(path);
  TMP4Tag tag;
  ASSERT_EQ(tag.LoadFromFile(path), 0);
  tag.SetText(kA9 + "alb", "Added album");
  ASSERT_EQ(tag.SaveToFile(path, true), 0);
  // mutagen's padding took the growth: same size, everything before moov kept.
  const QByteArray after = ReadAll(path);
  EXPECT_EQ(after.size(), before.size());
  EXPECT_EQ(after.left(AtomStart(before, "moov")), before.left(AtomStart(before, "moov")));
  // Read from the untouched fixture, so the expected items do not depend on the save under test.
  QJsonObject expected = MutagenItems(Fixture("mutagen.m4a"));
  expected[kA9 + "alb"] = QJsonArray{"Added album"};
  EXPECT_EQ(MutagenItems(path), expected);
  EXPECT_EQ(Decode(path, 1).Md5, Decode(Fixture("mutagen.m4a"), 1).Md5);
}

TEST(MP4WriterFiles, ADamagedItemHidesNoLaterItemsAndASaveKeepsThem) {
  QTemporaryDir dir;
  const QString path = CopyOf("faststart.m4a", dir.path());
  QByteArray file = ReadAll(path);
  const QList<TTopAtom> items = Children(file, {"moov", "udta", "meta", "ilst"});
  ASSERT_GE(items.size(), 3);
  // The first item's "data" child claims a size of 0.
  const qint64 data = items[0].Start + 8;
  ASSERT_EQ(file.mid(data + 4, 4), QByteArray("data"));
  qToBigEndian<quint32>(0, file.data() + data);
  WriteAll(path, file);
  const QJsonObject damaged = MutagenItems(path);
  // Mutagen has to drop the damaged item and still see the last one, or it could not serve as the
  // reference for the load below.
  ASSERT_FALSE(damaged.contains(QString::fromLatin1(items[0].Name)));
  ASSERT_TRUE(damaged.contains(QString::fromLatin1(items.last().Name)));

  TMP4Tag tag;
  ASSERT_EQ(tag.LoadFromFile(path), 0);
  EXPECT_EQ(OurItems(tag), damaged);
  EXPECT_EQ(tag.Count(), items.size() - 1);
  tag.SetText(kA9 + "cmt", "Saved after damage");
  ASSERT_EQ(tag.SaveToFile(path, true), 0);
  QJsonObject expected = damaged;
  expected[kA9 + "cmt"] = QJsonArray{"Saved after damage"};
  // The damaged item was not loaded, so it is not written back, while the undamaged ones survive
  // next to the new comment.
  EXPECT_EQ(MutagenItems(path), expected);
}

// ---------------------------------------------------------------- failures

struct TFailureCase {
  // InPlace is the expected way of saving, recognized after a successful save by an unchanged file
  // size.
  const char* Fixture;
  int CommentBytes;  // makes the save in place (small) or a whole new file
  bool InPlace;
  const char* What;
};

class InjectedFailures : public ::testing::TestWithParam<TFailureCase> {};

TEST_P(InjectedFailures, EveryFailingStepLeavesTheOriginal) {
  const TFailureCase& c = GetParam();
  QTemporaryDir dir;
  for (auto op : kFaultOps) {
    // Lets the k-th operation of one kind fail, with k rising until the fault no longer fires. If
    // a save makes 5 writes, rounds 1 to 5 must fail and round 6 must succeed, so the number of
    // steps need not be known here.
    for (int k = 1;; ++k) {
      // Ends the loop if the fault keeps firing however large k gets.
      ASSERT_LT(k, 400);
      const QString path = CopyOf(c.Fixture, dir.path());
      const QByteArray before = ReadAll(path);
      TMP4Tag tag;
      ASSERT_EQ(tag.LoadFromFile(path), 0);
      SetComment(tag, c.CommentBytes);
      const auto [result, fired] = SaveWithFault(op, k, [&] { return tag.SaveToFile(path, true); });
      // Checked before the two outcomes part, because neither a success nor a failure may leave a
      // temporary file.
      EXPECT_TRUE(TempFiles(dir.path()).isEmpty()) << c.What << " op " << int(op) << " #" << k;
      if (!fired) {
        EXPECT_EQ(result, 0) << c.What;
        // The successful round must really change the file; otherwise the rounds before it would
        // have protected nothing.
        EXPECT_NE(ReadAll(path), before) << c.What;
        EXPECT_EQ(ReadAll(path).size() == before.size(), c.InPlace) << c.What;
        break;
      }
      EXPECT_EQ(result, 4) << c.What << " op " << int(op) << " #" << k;
      EXPECT_EQ(ReadAll(path), before) << c.What << " op " << int(op) << " #" << k;
    }
  }
}

// The 100-byte comment fits into mutagen's padding, while 6000 bytes exceed the room in the ffmpeg
// files and force the file to grow.
INSTANTIATE_TEST_SUITE_P(Paths, InjectedFailures,
                         ::testing::Values(TFailureCase{"mutagen.m4a", 100, true, "in place"},
                                           TFailureCase{"faststart.m4a", 6000, false, "moved media data"},
                                           TFailureCase{"moovlast.m4a", 6000, false, "moov last"}));

TEST(MP4WriterFiles, FailedNewFileLeavesNothing) {
  QTemporaryDir dir;
  for (auto op : {FileFault::Op::Write, FileFault::Op::Sync}) {
    const QString path = dir.filePath("new.m4a");
    TMP4Tag tag;
    tag.SetText(kA9 + "nam", "x");
    // Armed after the tag is filled and released at the end of the round, so the fault affects
    // just the save and its cleanup.
    FileFault::TScopedFault fault(op, 1);
    EXPECT_EQ(tag.SaveToFile(path, true), 4);
    // There was no file before, so a failed save must not leave an empty or half-written one under
    // the final name.
    EXPECT_FALSE(QFile::exists(path));
  }
}

}  // namespace
