/*
 * Changes tags in FLAC and Ogg FLAC files, saves them and judges the result from outside the
 * library, with metaflac, flac, mutagen and byte comparisons. Most tests work on a copy in a
 * temporary folder: load, change, save, then look at the bytes, the layout or the inode. The inode
 * tells the two ways of saving apart, since it stays when the file is written in place and changes
 * when a new file takes over the path. The size of an added comment, measured against the padding,
 * is what steers a case to one way or the other.
 */
#include "containers/FlacTagLibrary.h"
#include "platform/core/SafeFile.h"
#include "test_fault_saves.h"
#include "test_flac_checks.h"
#include "test_oggflac_fixtures.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace oggflac;

namespace {
// Compare values taken before and after a save of the same path: an equal inode means the file was
// written in place.
ino_t Inode(const QString& path) {
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  return st.st_ino;
}

TFlacPieces Pieces() { return SplitFlac(ReadAll(Fixture("tags.flac"))); }

QByteArray Picture() { return PictureBody("image/png", "", ReadAll(Fixture("cover.png"))); }

QByteArray Comment() { return CommentBody("reference libFLAC 1.4.2 20221022", {"TITLE=Flac Title"}); }

// Relies on the seek table being the first block after STREAMINFO in the fixture; at() checks only
// that a block exists.
QByteArray SeekTable() { return Pieces().Blocks.at(0).second; }

// A comment entry of exactly n bytes ("NAME=" and value).
QString EntryOfSize(const QString& name, int n) { return QString(n - name.size() - 1, u'x'); }

// Block types in file order, with "*" on those flagged last (from metaflac).
QStringList Layout(const QString& path) {
  QStringList out;
  QString type;
  bool blockStart = false;
  for (const QString& line : MetaflacBlocks(path).split('\n')) {
    if (line.startsWith("METADATA block")) blockStart = true;
    // Only the first "type:" line after a block header counts. A later one in the same block, such
    // as a picture's own type, must not replace the block type.
    if (line.startsWith("type:") && blockStart) {
      type = line.section(' ', 1, 1);
      blockStart = false;
    }
    if (line.startsWith("is last:")) {
      // The "is last:" line completes an entry, so type has to be read before it.
      out << type + (line.endsWith("true") ? "*" : "");
      type.clear();
    }
  }
  return out;
}

// The audio bytes and the decoder's verdict after a save: flac -t decodes
// everything and compares with the MD5 of STREAMINFO.
void ExpectAudioUntouched(const QString& path, const QByteArray& audio) {
  EXPECT_EQ(SplitFlac(ReadAll(path)).Audio, audio) << path.toStdString();
  EXPECT_TRUE(FlacTestPasses(path)) << path.toStdString();
  EXPECT_FALSE(QFile::exists(path + "~"));
}
}  // namespace

// Which layouts are written in place, and what every save leaves behind:
// one PADDING block, the last-block flag on the last block only.
TEST(FlacWriter, LayoutsBeforeAndAfter) {
  // In each expected layout the blocks that are kept stay in their order, followed by the comment
  // and a single padding block, wherever those stood before.
  QTemporaryDir dir;
  const TFlacPieces pieces = Pieces();
  struct TCase {
    const char* What;
    TBlocks Blocks;
    int Growth;  // value bytes of a new comment
    bool InPlace;
    QStringList After;
  };
  // The new entry costs a 4-byte length, "GROWTH=" and the value. With 100 value bytes that is 111
  // and fits into 4000; with 4000 it is 4011 and does not.
  const QByteArray pad4000(4000, '\0');
  const TCase cases[] = {
      {"padding after the comment absorbs it", {{3, SeekTable()}, {4, Comment()}, {1, pad4000}}, 100, true,
       {"0", "3", "4", "1*"}},
      {"growth beyond the padding", {{3, SeekTable()}, {4, Comment()}, {1, pad4000}}, 4000, false,
       {"0", "3", "4", "1*"}},
      {"no padding", {{4, Comment()}, {6, Picture()}}, 10, false, {"0", "6", "4", "1*"}},
      {"two padding blocks", {{4, Comment()}, {1, pad4000}, {6, Picture()}, {1, QByteArray(100, '\0')}}, 10, true,
       {"0", "6", "4", "1*"}},
      {"seek table flagged last", {{4, Comment()}, {6, Picture()}, {3, SeekTable()}}, 10, false,
       {"0", "6", "3", "4", "1*"}},
      {"padding not next to the comment", {{4, Comment()}, {6, Picture()}, {1, pad4000}}, 10, true,
       {"0", "6", "4", "1*"}},
  };
  for (const TCase& c : cases) {
    const QString path = dir.filePath("layout.flac");
    WriteAll(path, JoinFlac(pieces.Head, c.Blocks, pieces.Audio));
    // Taken after WriteAll and before the save, so that only the save can change it.
    const ino_t inode = Inode(path);
    TFlacTag tag;
    ASSERT_EQ(tag.LoadFromFile(path), 0) << c.What;
    tag.AddTextTag("GROWTH", QString(c.Growth, u'g'));
    ASSERT_EQ(tag.SaveToFile(path), 0) << c.What;
    EXPECT_EQ(Inode(path) == inode, c.InPlace) << c.What;
    EXPECT_EQ(Layout(path), c.After) << c.What;
    ExpectAudioUntouched(path, pieces.Audio);
    // A second tag object reads the file again, so the checks see what was stored and not what the
    // first object still holds in memory.
    TFlacTag reread;
    ASSERT_EQ(reread.LoadFromFile(path), 0);
    EXPECT_EQ(reread.ReadFrameByNameAsText("GROWTH"), QString(c.Growth, u'g'));
    EXPECT_EQ(reread.CoverArtCount(), tag.CoverArtCount());
  }
}

TEST(FlacWriter, PaddingShrinksInPlaceAndComesBackOnARewrite) {
  QTemporaryDir dir;
  const TFlacPieces pieces = Pieces();
  const QString path = dir.filePath("p.flac");
  WriteAll(path, JoinFlac(pieces.Head, {{4, Comment()}, {1, QByteArray(4000, '\0')}}, pieces.Audio));
  TFlacTag tag;
  ASSERT_EQ(tag.LoadFromFile(path), 0);
  // EntryOfSize returns the value alone: 100 less "NOTE=" leaves 95 characters.
  tag.AddTextTag("NOTE", EntryOfSize("NOTE", 100));  // 100 bytes and its 4-byte length
  ASSERT_EQ(tag.SaveToFile(path), 0);
  // The entry takes 100 + 4 bytes from the padding: 4000 - 104 = 3896.
  EXPECT_EQ(SplitFlac(ReadAll(path)).Blocks.back().second.size(), 3896);
  // This entry needs 4 + 5 + 4000 = 4009 bytes, more than the 3896 left, so the file has to be
  // rewritten.
  tag.AddTextTag("MORE", QString(4000, u'm'));
  ASSERT_EQ(tag.SaveToFile(path), 0);
  // A rewrite brings fresh padding: 4092 bytes and the 4-byte block header make 4096.
  EXPECT_EQ(SplitFlac(ReadAll(path)).Blocks.back().second.size(), 4092);
  EXPECT_EQ(SplitFlac(ReadAll(path)).Blocks.back().first, 1);
}

TEST(FlacWriter, EmptyValuesAreLeftOutAndControlBytesBecomeSpaces) {
  QTemporaryDir dir;
  const QString path = CopyFixture("tags.flac", dir.path());
  TFlacTag tag;
  ASSERT_EQ(tag.LoadFromFile(path), 0);
  // The entry exists in the tag with a name and no value; only the saved file must lack it.
  TVorbisComment* empty = tag.AddTag("EMPTY");
  empty->Format = vcfText;
  tag.AddTextTag("TABBED", "a\tb");
  ASSERT_EQ(tag.SaveToFile(path), 0);
  // The tags are read back with metaflac, so a reader of ours that hid the empty entry or the tab
  // could not make the test pass.
  const QStringList tags =
      QString::fromUtf8(oggflac::Run("metaflac", {"--export-tags-to=-", path}).Out).split('\n', Qt::SkipEmptyParts);
  EXPECT_FALSE(tags.join('\n').contains("EMPTY"));
  EXPECT_TRUE(tags.contains("TABBED=a b"));
}

TEST(FlacWriter, KeepsTheFileDateWhenAsked) {
  QTemporaryDir dir;
  const QString path = CopyFixture("tags.flac", dir.path());
  // The first entry is the access time, the second the modification time. The odd nanoseconds show
  // whether the date is kept in full or only to the second.
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), old, 0), 0);
  auto mtime = [&] {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return std::pair(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  };
  // The second pass works on the file the first one saved, so the date has to survive both saves
  // in a row.
  for (int growth : {10, 6000}) {  // in place, then rewritten
    TFlacTag tag;
    tag.bTAG_PreserveDate = true;
    ASSERT_EQ(tag.LoadFromFile(path), 0);
    tag.AddTextTag("G", QString(growth, u'g'));
    ASSERT_EQ(tag.SaveToFile(path), 0);
    EXPECT_EQ(mtime(), std::pair(time_t(1000000000), long(123456789))) << growth;
  }
  // Without the flag the save must leave a new date. This also shows that the checks above do not
  // pass merely because saving never touches the date.
  TFlacTag plain;
  ASSERT_EQ(plain.LoadFromFile(path), 0);
  plain.AddTextTag("H", "h");
  ASSERT_EQ(plain.SaveToFile(path), 0);
  EXPECT_NE(mtime().first, 1000000000);
}

// A block body may hold 2^24 - 1 bytes; one byte more fails the save and
// leaves the file as it was.
TEST(FlacWriter, BlockLengthsStayWithin24Bits) {
  QTemporaryDir dir;
  const QString path = CopyFixture("tags.flac", dir.path());
  const QByteArray audio = SplitFlac(ReadAll(path)).Audio;
  // The eight 4-byte fields and the 9 letters of the MIME type make 41 bytes. The largest picture
  // that fits is therefore 16777215 - 41 = 16777174 bytes.
  const int64_t overhead = 32 + QByteArray("image/png").size();  // picture fields around the data
  for (int64_t body : {kFlacMaxBlockLength, kFlacMaxBlockLength + 1}) {
    TFlacTag tag;
    ASSERT_EQ(tag.LoadFromFile(path), 0);
    // Filler bytes are enough, as only the length matters here.
    TMemoryStream picture(QByteArray(qsizetype(body - overhead), '\x5a'));
    TFlacTagCoverArtInfo info;
    info.PictureType = 3;
    info.MIMEType = "image/png";
    ASSERT_TRUE(tag.SetCoverArt(0, &picture, info));
    // Confirms the overhead sum before the save, so that the case really sits on the limit or one
    // byte above it.
    ASSERT_EQ(tag.MetaBlocksCoverArts[0]->Body().size(), body);
    // In the second pass this is the file saved by the first, which already holds the largest
    // allowed picture.
    const QByteArray before = ReadAll(path);
    const int32_t result = tag.SaveToFile(path);
    EXPECT_FALSE(QFile::exists(path + "~"));
    if (body > kFlacMaxBlockLength) {
      EXPECT_EQ(result, 65535);
      EXPECT_EQ(ReadAll(path), before);
      continue;
    }
    ASSERT_EQ(result, 0);
    ExpectAudioUntouched(path, audio);
    const QJsonArray pictures = MutagenTags(path)["pictures"].toArray();
    ASSERT_EQ(pictures.size(), 1);
    // Mutagen must see the full data length, which shows that the 24-bit block length was written
    // without loss.
    EXPECT_EQ(pictures[0].toObject()["size"].toInt(), body - overhead);
  }
}

// With an unknown sample count a rewrite still copies the audio alone.
TEST(FlacWriter, UnknownSampleCountRewritesOnlyTheAudio) {
  QTemporaryDir dir;
  const QString path = CopyFixture("zero.flac", dir.path());
  const QByteArray before = ReadAll(path);
  // Taken before the save, as the path holds the new file afterwards.
  const QByteArray md5 = DecodedAudioMd5(path);
  TFlacTag tag;
  ASSERT_EQ(tag.LoadFromFile(path), 0);
  tag.AddTextTag("BIG", QString(20000, u'b'));
  ASSERT_EQ(tag.SaveToFile(path), 0);
  const QByteArray after = ReadAll(path);
  // Allows for the value, 4092 bytes of new padding and 100 bytes for names and headers. Anything
  // else copied along with the audio would push the size over this bound.
  EXPECT_LT(after.size(), before.size() + 20000 + 4092 + 100);
  ExpectAudioUntouched(path, SplitFlac(before).Audio);
  EXPECT_EQ(DecodedAudioMd5(path), md5);  // no MD5 in STREAMINFO to test against
}

TEST(FlacWriter, OggFlacInPlaceAndRewritten) {
  QTemporaryDir dir;
  const QString path = CopyFixture("tags.oga", dir.path());
  // Loads the file, applies the change, saves and checks, then returns whether the inode stayed,
  // that is, whether the save was in place. The checks are EXPECT, because ASSERT cannot be used
  // in a lambda that returns a value. The calls build on each other, as they share one path.
  auto save = [&](const std::function<void(TFlacTag&)>& change) {
    TFlacTag tag;
    EXPECT_EQ(tag.LoadFromFile(path), 0);
    change(tag);
    const ino_t inode = Inode(path);
    EXPECT_EQ(tag.SaveToFile(path), 0);
    EXPECT_TRUE(FlacTestPasses(path));
    EXPECT_EQ(OggInfoProblems(path), "");
    EXPECT_FALSE(QFile::exists(path + "~"));
    const QJsonObject check = QJsonDocument::fromJson(Mutagen({"oggflac", path}).Out).object();
    EXPECT_EQ(check["pages"].toString(), "");
    EXPECT_EQ(check["declared"].toInt(), check["counted"].toInt());
    EXPECT_EQ(check["pictures"].toInt(), tag.CoverArtCount());
    TFlacTag reread;
    EXPECT_EQ(reread.LoadFromFile(path), 0);
    EXPECT_EQ(reread.Count(), tag.Count());
    return Inode(path) == inode;
  };
  // The encoder's 8 KB padding is more than we write: rewritten with ours.
  EXPECT_FALSE(save([](TFlacTag& t) { t.SetTextFrameText("TITLE", "Neu"); }));
  // A grown comment is fitted into our padding.
  EXPECT_TRUE(save([](TFlacTag& t) { t.AddTextTag("NOTE", QString(300, u'n')); }));
  // 9000 bytes are more than the padding can take, so this one is a rewrite.
  EXPECT_FALSE(save([](TFlacTag& t) { t.AddTextTag("LONG", QString(9000, u'l')); }));
  // Less metadata is expected to lead to a rewrite too.
  EXPECT_FALSE(save([](TFlacTag& t) { t.DeleteAllCoverArts(); }));
  const QByteArray saved = ReadAll(path);
  // Saving without a change must give the same bytes; whether it was done in place is not asked
  // here.
  save([](TFlacTag&) {});
  EXPECT_EQ(ReadAll(path), saved);
  // The forced rewrite produces a new file, seen by its inode, but with exactly the same content.
  EXPECT_FALSE(save([](TFlacTag& t) { t.ForceReWrite = true; }));
  EXPECT_EQ(ReadAll(path), saved);
  TFlacTag last;
  ASSERT_EQ(last.LoadFromFile(path), 0);
  ExpectSameAsMutagen(last, path);
}

// The same tag object is saved three times without loading again, so what it remembers about the
// file must still be right after each save. Only the first save may change the bytes.
TEST(FlacWriter, ThreeSavesInARowAreIdentical) {
  QTemporaryDir dir;
  for (const char* name : {"tags.flac", "tags.oga"}) {
    const QString path = CopyFixture(name, dir.path());
    TFlacTag tag;
    ASSERT_EQ(tag.LoadFromFile(path), 0);
    tag.AddTextTag("ADDED", "once");
    ASSERT_EQ(tag.SaveToFile(path), 0);
    const QByteArray first = ReadAll(path);
    ASSERT_EQ(tag.SaveToFile(path), 0);
    EXPECT_EQ(ReadAll(path), first) << name;
    ASSERT_EQ(tag.SaveToFile(path), 0);
    EXPECT_EQ(ReadAll(path), first) << name;
  }
}

TEST(FlacWriter, EveryFailedWriteSyncOrRenameKeepsTheOriginal) {
  QTemporaryDir dir;
  const TFlacPieces pieces = Pieces();
  // The Ogg file is saved once beforehand to give it our padding. Without that, the 300-byte case
  // below would be a rewrite and not a save in place.
  const QString oga = CopyFixture("tags.oga", dir.path(), "laidout.oga");
  {
    TFlacTag first;
    ASSERT_EQ(first.LoadFromFile(oga), 0);
    ASSERT_EQ(first.SaveToFile(oga), 0);
  }
  struct TCase {
    QString Source;
    int Growth;
    bool InPlace;
  };
  // In quick the padding follows the comment directly; in rebuilt a picture stands between them,
  // so the blocks must be reordered within the same space.
  const QString quick = dir.filePath("quick.flac"), rebuilt = dir.filePath("rebuilt.flac");
  WriteAll(quick, JoinFlac(pieces.Head, {{4, Comment()}, {1, QByteArray(4000, '\0')}}, pieces.Audio));
  WriteAll(rebuilt, JoinFlac(pieces.Head, {{4, Comment()}, {6, Picture()}, {1, QByteArray(4000, '\0')}}, pieces.Audio));
  const TCase cases[] = {{quick, 10, true}, {rebuilt, 10, true}, {quick, 5000, false}, {oga, 300, true},
                         {oga, 9000, false}};
  for (const TCase& c : cases) {
    const QString path = dir.filePath("target." + QFileInfo(c.Source).suffix());
    for (auto op : kFaultOps) {
      // Each k places the fault later in the save. The loop ends with the first save in which it
      // no longer fires, which is how every earlier point gets its turn; 5000 is only a bound.
      for (int k = 1; k < 5000; ++k) {
        // QFile::copy does not overwrite, so the target of the previous round has to go first.
        QFile::remove(path);
        QFile::copy(c.Source, path);
        const QByteArray original = ReadAll(path);
        const ino_t inode = Inode(path);
        TFlacTag tag;
        ASSERT_EQ(tag.LoadFromFile(path), 0);
        tag.AddTextTag("GROWTH", QString(c.Growth, u'g'));
        const auto [result, fired] = SaveWithFault(op, k, [&] { return tag.SaveToFile(path); });
        EXPECT_FALSE(QFile::exists(path + "~"));
        // The save ran through undisturbed, so it must succeed in the expected way, in place or
        // rewritten.
        if (!fired) {
          EXPECT_EQ(result, 0);
          EXPECT_EQ(Inode(path) == inode, c.InPlace) << c.Source.toStdString() << " " << c.Growth;
          break;
        }
        EXPECT_NE(result, 0);
        // Byte equality is asked of in-place saves as well, so a half-done write must have been
        // undone before SaveToFile returns.
        ASSERT_EQ(ReadAll(path), original) << c.Source.toStdString() << " op " << int(op) << " k " << k;
      }
    }
  }
}

TEST(FlacWriter, RefusalsLeaveTheFileAlone) {
  QTemporaryDir dir;
  const TFlacPieces pieces = Pieces();
  TFlacTag tag;
  tag.AddTextTag("TITLE", "t");
  // A save needs an existing file: a missing one gives 4, while files it cannot handle give 65535
  // below.
  EXPECT_EQ(tag.SaveToFile(dir.filePath("missing.flac")), 4);
  struct TCase {
    const char* What;
    QByteArray Bytes;
  };
  // For the cut file the padding header announces 50 bytes, but chopping 10 leaves 40 and no
  // audio.
  const TCase cases[] = {
      {"STREAMINFO only", JoinFlac(pieces.Head, {}, pieces.Audio)},
      {"unknown block type", JoinFlac(pieces.Head, {{4, Comment()}, {9, "xyz"}}, pieces.Audio)},
      {"metadata cut short", JoinFlac(pieces.Head, {{4, Comment()}, {1, QByteArray(50, '\0')}}, {}).chopped(10)},
      {"Ogg Vorbis", ReadAll(Fixture("tags.ogg"))},
  };
  for (const TCase& c : cases) {
    const QString path = dir.filePath("refused.flac");
    WriteAll(path, c.Bytes);
    EXPECT_EQ(tag.SaveToFile(path), 65535) << c.What;
    EXPECT_EQ(ReadAll(path), c.Bytes) << c.What;
    EXPECT_FALSE(tag.Exists());
  }
  // Someone else's file under the old temporary name: the save goes on
  // under a fresh name and leaves it as it was.
  const QString path = CopyFixture("tags.flac", dir.path());
  WriteAll(path + "~", "not ours");
  TFlacTag grow;
  ASSERT_EQ(grow.LoadFromFile(path), 0);
  // Large enough to need a rewrite, the way of saving that uses a temporary file.
  grow.AddTextTag("BIG", QString(9000, u'b'));
  EXPECT_EQ(grow.SaveToFile(path), 0);
  ASSERT_EQ(grow.LoadFromFile(path), 0);
  EXPECT_EQ(grow.ReadFrameByNameAsText("BIG"), QString(9000, u'b'));
  EXPECT_EQ(ReadAll(path + "~"), "not ours");
  QFile::remove(path + "~");
  const QByteArray before = ReadAll(path);
  grow.AddTextTag("BIGGER", QString(9000, u'c'));
  // Held open by another reader of ours, the file cannot be replaced: 9.
  {
    // The block closes the reader at its end, which lets the last save succeed. That save uses the
    // same tag, so a refused attempt must leave the tag usable.
    auto reader = OpenShared(path, QIODevice::ReadOnly, TShareMode::DenyWrite);
    ASSERT_TRUE(reader);
    EXPECT_EQ(grow.SaveToFile(path), 9);
    EXPECT_EQ(ReadAll(path), before);
  }
  EXPECT_EQ(grow.SaveToFile(path), 0);
}

TEST(FlacWriter, SaveToStreamWritesWhatSaveToFileWrites) {
  QTemporaryDir dir;
  for (const char* name : {"tags.flac", "tags.oga"}) {
    for (int growth : {10, 9000}) {
      const QString path = CopyFixture(name, dir.path());
      // The stream starts as a copy of the file before either save, so both tags set out from the
      // same bytes.
      TMemoryStream stream(ReadAll(path));
      TFlacTag a, b;
      ASSERT_EQ(a.LoadFromFile(path), 0);
      ASSERT_EQ(b.LoadFromStream(stream), 0);
      a.AddTextTag("X", QString(growth, u'x'));
      b.AddTextTag("X", QString(growth, u'x'));
      ASSERT_EQ(a.SaveToFile(path), 0);
      // Saves into the very stream the tag was loaded from, as SaveToFile does with the path.
      ASSERT_EQ(b.SaveToStream(stream), 0);
      EXPECT_EQ(stream.Data(), ReadAll(path)) << name << " " << growth;
    }
  }
}
