// The tag reader's chain on small hand-made files: which format wins, what
// each reader takes from it.
#include "metadata/ID3v2Library.h"
#include "metadata/TagTestUtil.h"
#include "metadata/UnitTagReader.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tt;

namespace {

// Builds a 128-byte ID3v1 trailer: 3 + 30 + 30 + 30 + 4 + 28 + 3 bytes. leftJustified pads but
// does not cut, so a title over 30 bytes would shift every field after it. The closing 0, 3, 17
// are the ID3v1.1 marker, track 3 and genre 17, which the tests below expect back as "3" and
// "Rock".
QByteArray V1(const QByteArray& title) {
  QByteArray t = "TAG" + title.leftJustified(30, '\0') + QByteArray("V1 artist").leftJustified(30, '\0') +
                 QByteArray("V1 album").leftJustified(30, '\0') + "2001" + QByteArray(28, '\0') + B({0, 3, 17});
  return t;
}

// An APEv2 item is the value's length, the flags, the key with a closing zero, then the value. The
// length counts the value alone. Flags of 2 mark the value as binary, as the cover items need; 0
// is text.
QByteArray ApeItem(const QByteArray& key, const QByteArray& value, uint32_t flags = 0) {
  return LE32(uint32_t(value.size())) + LE32(flags) + key + B({0}) + value;
}

// Wraps the items in a header and a footer of 32 bytes each, which differ only in their flags.
QByteArray Ape(const QList<QByteArray>& items) {
  QByteArray body;
  for (const auto& i : items) body += i;
  auto block = [&](uint32_t flags) {
    // The size field counts the items and the footer but not the header, so an empty tag states 32
    // with an item count of 0.
    return "APETAGEX" + LE32(2000) + LE32(uint32_t(body.size() + 32)) + LE32(uint32_t(items.size())) + LE32(flags) +
           QByteArray(8, '\0');
  };
  // Bit 31 says that the tag has a header, and bit 29 marks the block that is the header:
  // 0xA0000000 in front, 0x80000000 behind.
  return block(0xA0000000u) + body + block(0x80000000u);
}

// The body of an APIC frame: text encoding 0, the MIME text with its closing zero, picture type 3
// for the front cover, an empty description (one zero), then the picture.
QByteArray Apic(const QByteArray& mime, const QByteArray& data) { return B({0}) + mime + B({0, 3, 0}) + data; }

// Only the first bytes of a picture, enough for a signature check; neither constant can be decoded
// as an image. The sizes, 6 and 9 bytes, matter where a test cuts kPng down to the length of
// kJpeg.
const QByteArray kJpeg = B({0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10});
const QByteArray kPng = B({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0});

class TagReader : public ::testing::Test {
 protected:
  // Each call writes a new file name, so a reader that remembers its last file cannot mistake one
  // case for another. The counter also identifies the case in failure messages.
  QString Make(const QByteArray& bytes) {
    const QString path = dir.filePath(QString("t%1.mp3").arg(++count));
    EXPECT_TRUE(WriteFile(path, bytes));
    return path;
  }
  QTemporaryDir dir;
  int count = 0;
  // One reader serves all files of a test, so anything left over from the file before would show
  // up in the next expectation.
  TTagReader reader;
  const QByteArray audio = MpegFrames(3);
  // The picture stands before the texts, the title is UTF-16 while the rest is Latin-1, and a
  // second TIT2 closes the frames. The tests rely on the first TIT2 winning and on the TXXX frame
  // staying out of the listing.
  const QByteArray id3 = Tag(3, 0,
                             Frame23("APIC", Apic("image/jpeg", kJpeg)) + Frame23("TIT2", Utf16Body("V2 title")) +
                                 Frame23("TPE1", Latin1Body("V2 artist")) + Frame23("TALB", Latin1Body("V2 album")) +
                                 Frame23("TXXX", Latin1Body("x")) + Frame23("TIT2", Latin1Body("second")),
                             100);
};

}  // namespace

// The MIME match ignores case and takes "jpg" as well as "jpeg". The signature match needs two
// bytes: 89 50 is enough for PNG, while a lone FF or empty data gives none.
TEST(TagReaderHelpers, PictureKinds) {
  EXPECT_EQ(CoverArtTypeFromMIME("IMAGE/JPG"), TCoverArtType::jpeg);
  EXPECT_EQ(CoverArtTypeFromMIME("image/png"), TCoverArtType::png);
  EXPECT_EQ(CoverArtTypeFromMIME("image/bmp"), TCoverArtType::bmp);
  EXPECT_EQ(CoverArtTypeFromMIME("image/gif"), TCoverArtType::none);
  EXPECT_EQ(CoverArtTypeFromSignature(B({0xFF, 0xD8})), TCoverArtType::jpeg);
  EXPECT_EQ(CoverArtTypeFromSignature(B({0x89, 0x50, 1})), TCoverArtType::png);
  EXPECT_EQ(CoverArtTypeFromSignature(B({0xFF})), TCoverArtType::none);
  EXPECT_EQ(CoverArtTypeFromSignature(QByteArray()), TCoverArtType::none);
}

// The first case carries both ID3v2 and ID3v1 and expects only the ID3v2 values. Fields and
// pictures are never merged: with ID3v1 in front of APEv2, the APEv2 cover is not reported either.
TEST_F(TagReader, FirstLoadingFormatWins) {
  // Kind and picture are separate expectations because they can disagree: the image/x-png case
  // yields the PNG bytes with the kind none.
  struct {
    QByteArray bytes;
    QString title, artist, album;
    TCoverArtType kind;
    QByteArray picture;
  } cases[] = {
      {id3 + audio + V1("V1 title"), "V2 title", "V2 artist", "V2 album", TCoverArtType::jpeg, kJpeg},
      {audio + V1("V1 title"), "V1 title", "V1 artist", "V1 album", TCoverArtType::none, {}},
      // An ID3v1 trailer is probed before APEv2, which has pictures.
      {audio + Ape({ApeItem("Title", "Ape"), ApeItem("Cover Art (Front)", B({0}) + kJpeg, 2)}) + V1("V1 title"),
       "V1 title", "V1 artist", "V1 album", TCoverArtType::none, {}},
      {audio + Ape({ApeItem("TITLE", "Ape title"), ApeItem("artist", "Ape artist"), ApeItem("Album", "Ape album"),
                    ApeItem("Cover Art (Front)", "one" + B({0}) + kJpeg, 2),
                    ApeItem("Cover Art (Back)", "two" + B({0}) + kPng, 2)}),
       "Ape title", "Ape artist", "Ape album", TCoverArtType::jpeg, kJpeg},
      {Tag(3, 0, Frame23("APIC", Apic("image/x-png", kPng))) + audio, "", "", "", TCoverArtType::none, kPng},
      // An empty APEv2 tag loads but holds nothing: the chain still ends.
      {audio + Ape({}), "", "", "", TCoverArtType::none, {}},
      {audio, "", "", "", TCoverArtType::none, {}},
  };
  for (const auto& c : cases) {
    const QString path = Make(c.bytes);
    const auto item = reader.ReadTags(path);
    // An item comes back even for a file without any tag; its texts are then empty.
    ASSERT_TRUE(item);
    EXPECT_EQ(item->Title(), c.title) << count;
    EXPECT_EQ(item->Artist(), c.artist);
    EXPECT_EQ(item->Album(), c.album);
    // The genre stays empty here although the ID3v1 trailer holds genre 17; it is
    // ReadTagsForWendrakeList that fills it in.
    EXPECT_TRUE(item->FullFileName().isEmpty() && item->Genre().isEmpty() && item->PlayCount == 0);
    reader.ReadArtwork(path);
    EXPECT_EQ(reader.PicType(), c.kind) << count;
    EXPECT_EQ(reader.PicStream().Data(), c.picture) << count;
    // Whoever takes the picture reads from the current position, so the stream has to be left at
    // its start.
    EXPECT_EQ(reader.PicStream().Position(), 0);
    EXPECT_FALSE(reader.IsBusy());
  }
  reader.ClearArtwork();
  EXPECT_EQ(reader.PicType(), TCoverArtType::none);
  // A file that does not exist gives an item with empty fields, not a null pointer, so callers can
  // read the title directly.
  EXPECT_TRUE(reader.ReadTags(dir.filePath("missing.mp3"))->Title().isEmpty());
}

TEST_F(TagReader, ListingAndEditorFields) {
  const QString path = Make(id3 + audio);
  TGeneralTagList list = reader.ReadTags2(path);
  // The type number tells which format supplied the list. In this test 0 is ID3v2, 1 is ID3v1 and
  // 4 is APEv2.
  EXPECT_EQ(reader.TagType(), 0);
  QStringList rows;
  // Of the six frames in the tag, four become rows: APIC and TXXX are left out. The second TIT2
  // has a row of its own, but its value is "V2 title" and not "second".
  for (const auto& t : list) rows << t->Tag + "=" + t->Value;
  // Frames of one identifier all show the first one's text.
  EXPECT_EQ(rows, (QStringList{"TIT2=V2 title", "TPE1=V2 artist", "TALB=V2 album", "TIT2=V2 title"}));

  list = reader.ReadTags2(Make(audio + V1("V1 title")));
  EXPECT_EQ(reader.TagType(), 1);
  // An assertion rather than an expectation, because the next lines index row 5.
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(list[5]->Tag, "Track");
  EXPECT_EQ(list[5]->Value, "3");

  list = reader.ReadTags2(Make(audio + Ape({ApeItem("Title", "t"), ApeItem("REPLAYGAIN_TRACK_GAIN", "-1 dB"),
                                            ApeItem("Cover", kJpeg, 2)})));
  EXPECT_EQ(reader.TagType(), 4);
  // Three items go in and one row comes out: the ReplayGain text and the binary cover are not
  // listed.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->Tag, "Title");

  // The library's own setters encode these bodies, so this part also checks that the reader
  // understands what TID3v2Tag produces.
  TID3v2Tag more;
  more.SetUnicodeText("TPE2", "Band");
  more.SetUnicodeText("TCON", "Rock");
  more.SetUnicodeText("TRCK", "4/9");
  more.SetUnicodeComment("COMM", "Nice", {'e', 'n', 'g'}, "");
  more.SetUnicodeText("TCOM", "Writer");
  more.SetUnicodeText("TYER", "1999");
  QByteArray frames;
  // Only identifier and body come from the library; Frame23 adds the frame header, and Tag wraps
  // the result as version 2.3.
  for (const auto& f : more.Frames) frames += Frame23(FrameIDToText(f->ID).toLatin1().constData(), f->Body());
  const auto item = reader.ReadTagsForWendrakeList(Make(Tag(3, 0, frames) + audio));
  EXPECT_EQ(item->AlbumArtist(), "Band");
  EXPECT_EQ(item->Genre(), "Rock");
  EXPECT_EQ(item->Track(), "4/9");
  EXPECT_EQ(item->Comment(), "Nice");
  EXPECT_EQ(item->Composer(), "Writer");
  EXPECT_EQ(item->Date(), "1999");
  const auto v1 = reader.ReadTagsForWendrakeList(Make(audio + V1("V1 title")));
  // ID3v1 has no field for an album artist, so the track's artist stands in for it.
  EXPECT_EQ(v1->AlbumArtist(), "V1 artist");
  EXPECT_EQ(v1->Genre(), "Rock");
  EXPECT_EQ(v1->Date(), "2001");
}

// Tags, then the cover of the same file: the file is read once.  Another
// process of ours that holds a file for writing keeps readers out, so a
// second read of the file would find nothing.
TEST_F(TagReader, TheCoverAfterTheTagsComesFromTheSameRead) {
  const QString path = Make(id3 + audio);
  EXPECT_EQ(reader.ReadTags(path)->Title(), "V2 title");
  // A write lock needs a descriptor open for writing, hence O_RDWR although nothing is written.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Zeroed fields are part of the request: start 0 and length 0 cover the whole file, and l_pid
  // must be 0 for this kind of lock.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // The lock belongs to this open file description, not to the process, so it conflicts with
  // descriptors the reader opens in the same process. A plain F_SETLK lock would not, and the test
  // would prove nothing.
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
  reader.ReadArtwork(path);
  EXPECT_EQ(reader.PicType(), TCoverArtType::jpeg);
  EXPECT_EQ(reader.PicStream().Data(), kJpeg);
  // Only the next read is served so; later ones read the file again.
  EXPECT_TRUE(reader.ReadTags(path)->Title().isEmpty());
  ::close(fd);
  // Closing the only descriptor dropped the lock, so the file can be read again; the failed read
  // before must not stick.
  EXPECT_EQ(reader.ReadTags(path)->Title(), "V2 title");
}

// A file that changed since the tags were read is read again for its cover:
// rewritten (other size, or the same size with another time), or replaced.
TEST_F(TagReader, AChangedFileIsReadAgain) {
  // Has fewer frames than the original tag, so the file's size changes together with its picture.
  const QByteArray other = Tag(3, 0, Frame23("APIC", Apic("image/png", kPng)) + Frame23("TIT2", Latin1Body("Other")), 100);
  const QByteArray sameSize = Tag(3, 0,
                                  Frame23("APIC", Apic("image/jpeg", kPng.left(kJpeg.size()))) +
                                      Frame23("TIT2", Utf16Body("V3 title")) + Frame23("TPE1", Latin1Body("V2 artist")) +
                                      Frame23("TALB", Latin1Body("V2 album")) + Frame23("TXXX", Latin1Body("x")) +
                                      Frame23("TIT2", Latin1Body("second")),
                                  100);
  // If the sizes differed, the "same size" case would pass through the size check alone and leave
  // the time check untested.
  ASSERT_EQ(sameSize.size(), id3.size());
  struct {
    const char* how;
    QByteArray bytes;
    QByteArray picture;
  } cases[] = {{"rewritten", other + audio, kPng}, {"same size", sameSize + audio, kPng.left(kJpeg.size())},
               {"replaced", other + audio, kPng}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const QString path = Make(id3 + audio);
    EXPECT_EQ(reader.ReadTags(path)->Title(), "V2 title");
    if (QByteArray(c.how) == "replaced") {
      // The new file is written beside the old one and renamed over it, so the path then names
      // another file while the old one was never written to.
      const QString fresh = path + ".new";
      ASSERT_TRUE(WriteFile(fresh, c.bytes));
      ASSERT_EQ(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()), 0);
    } else {
      // ReadWrite keeps the existing file and does not empty it, so this stays the same file with
      // new contents, unlike the renamed one.
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::ReadWrite));
      ASSERT_EQ(f.write(c.bytes), c.bytes.size());
      // The shorter tag would otherwise leave the end of the old file behind the new bytes.
      f.resize(c.bytes.size());
      f.close();
      // A time of its own, as a write one clock tick later would give.
      const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
      // The entries are access and modification time. They are set after the close, since flushing
      // buffered writes later would move the modification time again.
      ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }
    reader.ReadArtwork(path);
    EXPECT_EQ(reader.PicStream().Data(), c.picture);
  }
}

namespace {

// Bytes this process has read from files so far.
int64_t BytesRead() {
  // The rchar counter adds up what read calls returned, whether from disk or from the page cache,
  // so a cached file counts too. It covers the whole process, including the reading of this very
  // file, so the limits below leave room.
  QFile io("/proc/self/io");
  // If the counter cannot be read, both samples are -1 and their difference 0, which fails the
  // check that the whole reader read more than the picture.
  if (!io.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : io.readAll().split('\n'))
    if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
  return -1;
}

// A reader for the list gives the tags a whole reader gives; where skipped,
// it reads less than a quarter of the picture's size (the chain's probes
// read a few windows), and its cover comes from a second load.
void ExpectTheListReaderLeavesThePicture(const QString& path, int64_t pictureSize, bool skipped) {
  // Two separate readers, so that neither can answer from what the other has loaded.
  TTagReader whole;
  TTagReader list;
  list.SetReadPictures(false);
  int64_t before = BytesRead();
  const auto expected = whole.ReadTags(path);
  const int64_t wholeRead = BytesRead() - before;
  before = BytesRead();
  const auto item = list.ReadTags(path);
  const int64_t listRead = BytesRead() - before;
  EXPECT_EQ(expected->Title(), "Title");
  EXPECT_EQ(item->Title(), expected->Title());
  EXPECT_EQ(item->Artist(), expected->Artist());
  EXPECT_EQ(item->Album(), expected->Album());
  // Shows that the counter sees the picture at all; without it the upper limit for the list reader
  // could pass for the wrong reason.
  EXPECT_GT(wholeRead, pictureSize);
  if (skipped) {
    // For a picture of 1048582 bytes the limit is 262145.
    EXPECT_LT(listRead, pictureSize / 4);
  } else {
    EXPECT_GT(listRead, pictureSize);
  }
  whole.ReadArtwork(path);
  list.ReadArtwork(path);
  if (skipped) {
    // Keeps the comparison below from passing with no picture on either side. Unskipped cases may
    // have none, as when the frame's size runs past the tag.
    EXPECT_NE(whole.PicType(), TCoverArtType::none);
  }
  EXPECT_EQ(list.PicType(), whole.PicType());
  EXPECT_EQ(list.PicStream().Data(), whole.PicStream().Data());
  // And the next list read leaves them again.
  before = BytesRead();
  // Loading the cover once must not switch the reader back to reading pictures with the tags.
  EXPECT_EQ(list.ReadTags(path)->Album(), expected->Album());
  if (skipped) {
    EXPECT_LT(BytesRead() - before, pictureSize / 4);
  }
}

}  // namespace

// ID3v2, whatever stands around the picture frames.
TEST_F(TagReader, AReaderForTheListLeavesPictureBytesUnread) {
  // A mebibyte of filler makes the picture outweigh the tags and audio, so the byte counts tell
  // clearly whether it was read.
  const QByteArray big = kJpeg + QByteArray(1 << 20, '\x11');
  const QByteArray texts23 =
      Frame23("TIT2", Utf16Body("Title")) + Frame23("TPE1", Latin1Body("Artist")) + Frame23("TALB", Latin1Body("Album"));
  const QByteArray texts24 =
      Frame24("TIT2", Utf16Body("Title")) + Frame24("TPE1", Latin1Body("Artist")) + Frame24("TALB", Latin1Body("Album"));
  // Version 2.2 names the format with exactly three letters and no closing zero; picture type 3
  // and an empty description follow.
  const QByteArray pic22 = Frame22("PIC", B({0}) + "JPG" + B({3, 0}) + big);
  const QByteArray texts22 =
      Frame22("TT2", Latin1Body("Title")) + Frame22("TP1", Latin1Body("Artist")) + Frame22("TAL", Latin1Body("Album"));
  // A picture frame whose size runs past the tag: the frames stop there.
  const QByteArray lying = QByteArray("APIC") + BE32(uint32_t(big.size() + 500)) + B({0, 0}) + Apic("image/jpeg", big);
  // The last case states 500 bytes more than the picture, but the real body has only 14 more
  // (encoding, ten MIME letters, three bytes), so the frame claims to end 486 bytes past the tag.
  // The texts stand before it and are still found.
  struct {
    const char* what;
    QByteArray tag;
    bool skipped;  // the picture's bytes are not read
  } cases[] = {
      {"2.3, picture first", Tag(3, 0, Frame23("APIC", Apic("image/jpeg", big)) + texts23, 100), true},
      {"2.3, two pictures between the texts",
       Tag(3, 0,
           Frame23("TIT2", Utf16Body("Title")) + Frame23("APIC", Apic("image/jpeg", big)) +
               Frame23("APIC", Apic("image/png", kPng)) + Frame23("TPE1", Latin1Body("Artist")) +
               Frame23("TALB", Latin1Body("Album"))),
       true},
      {"2.4, picture between the texts, padding",
       Tag(4, 0,
           Frame24("TIT2", Utf16Body("Title")) + Frame24("APIC", Apic("image/jpeg", big)) +
               Frame24("TPE1", Latin1Body("Artist")) + Frame24("TALB", Latin1Body("Album")),
           2048),
       true},
      {"2.2", Tag(2, 0, pic22 + texts22), true},
      {"2.3, unsynchronised tag", Tag(3, 0x80, Frame23("APIC", Apic("image/jpeg", big)) + texts23), false},
      {"2.4, extended header",
       Tag(4, 0x40, SyncSafe(6) + B({1, 0}) + Frame24("APIC", Apic("image/jpeg", big)) + texts24), false},
      {"2.3, a picture's size past the tag", Tag(3, 0, texts23 + lying), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectTheListReaderLeavesThePicture(Make(c.tag + audio), big.size(), c.skipped);
  }
}

// FLAC picture blocks and an M4A's "covr" item, written by ffmpeg and
// mutagen.
TEST_F(TagReader, AReaderForTheListLeavesFlacAndMp4PicturesUnread) {
  const QString picture = dir.filePath("cover.jpg");
  // The cover goes through a file because a mebibyte does not fit in a command-line argument. The
  // tagger stores the bytes as they are, so they need not be a valid JPEG.
  ASSERT_TRUE(WriteFile(picture, kJpeg + QByteArray(1 << 20, '\x22')));
  // A raw string, so the \xa9 escapes reach Python unchanged and are resolved there.
  const char* tagger = R"(
import sys
from mutagen.flac import FLAC, Picture
from mutagen.mp4 import MP4, MP4Cover
path, cover = sys.argv[1], open(sys.argv[2], 'rb').read()
if path.endswith('.flac'):
    f = FLAC(path)
    f['title'], f['artist'], f['album'] = 'Title', 'Artist', 'Album'
    p = Picture(); p.type = 3; p.mime = 'image/jpeg'; p.data = cover
    f.add_picture(p)
    f.save()
else:
    f = MP4(path)
    f['covr'] = [MP4Cover(cover, imageformat=MP4Cover.FORMAT_JPEG)]
    f['\xa9nam'], f['\xa9ART'], f['\xa9alb'] = 'Title', 'Artist', 'Album'
    f.save()
)";
  for (const char* ext : {"flac", "m4a"}) {
    SCOPED_TRACE(ext);
    const QString path = dir.filePath(QString("p.%1").arg(ext));
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=0.3", path});
    // The wait has no time limit, and a program that could not be started also ends up here as a
    // failure. The file must be complete before the tagger edits it in place.
    ASSERT_TRUE(ffmpeg.waitForFinished(-1) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().constData();
    QProcess mutagen;
    mutagen.start("/usr/bin/python3", {"-c", tagger, path, picture});
    ASSERT_TRUE(mutagen.waitForFinished(-1) && mutagen.exitCode() == 0) << mutagen.readAllStandardError().constData();
    // The cover is six bytes larger than the size given here, which keeps the lower limit for the
    // whole reader valid.
    ExpectTheListReaderLeavesThePicture(path, 1 << 20, true);
  }
}
