// Files tagged by other programs (TagLib, ffmpeg, mutagen), edited and saved
// by our libraries, and read back by TagLib, mutagen and ffprobe: each must
// read exactly the new values, and everything we did not touch as before.
#include "containers/FlacTagLibrary.h"
#include "containers/MP4TagLibrary.h"
#include "containers/OggVorbisAndOpusTagLibrary.h"
#include "containers/WAVTagLibrary.h"
#include "containers/WMATagLibrary.h"
#include "containers/test_wavwma_tools.h"
#include "metadata/ID3v1Library.h"
#include "metadata/ID3v2Library.h"
#include "platform/core/Stream.h"

#include <QCryptographicHash>
#include <functional>

using namespace wavwma;

// googletest finds PrintTo through the namespace of its argument. QString is a global type, so
// this must stay outside the unnamed namespace below, or failed comparisons would not use it.
void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

namespace {

// Empty lines are dropped before the trimming, so a line made only of spaces survives as an empty
// string. Trimming also takes the blanks at the end of a value, which the comparisons therefore
// can't see.
QStringList Lines(const QByteArray& out) {
  QStringList lines = QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
  for (QString& l : lines) l = l.trimmed();
  return lines;
}

// EXPECT is used because ASSERT can't return from a function with a result. A failed run marks the
// test as failed, and the caller goes on with whatever was printed.
QStringList TagLibDump(const QString& path) {
  const TRun r = wavwma::Run(QStringLiteral(VV_TAGLIB_TOOL), {"dump", path});
  EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  return Lines(r.Out);
}

QStringList MutagenDump(const QString& path) {
  const TRun r = wavwma::Run("/usr/bin/python3", {VV_MUTAGEN_TOOL, "dump", path});
  EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  return Lines(r.Out);
}

// Keys in lower case: Vorbis comment names are case-insensitive, and
// ffprobe shows them as stored.
QStringList FfprobeDump(const QString& path) {
  // Stream index, type and codec are asked for along with the tags, so a save that adds, drops or
  // reorders a stream shows up as a difference too.
  const TRun r = wavwma::Run("ffprobe", {"-v", "quiet", "-show_entries",
                                 "format_tags:stream=index,codec_type,codec_name:stream_tags", "-of", "flat", path});
  EXPECT_EQ(r.ExitCode, 0);
  QStringList lines = Lines(r.Out);
  for (QString& l : lines) {
    // Only the part before the first equals sign is lowered: format.tags.TITLE="Abc" becomes
    // format.tags.title="Abc", and a change of case in a value still counts.
    const qsizetype eq = l.indexOf(u'=');
    l = l.left(eq).toLower() + l.mid(eq);
  }
  return lines;
}

QByteArray AudioMd5(const QString& path) {
  // The md5 output hashes the decoded samples, not the file's bytes, so the hash stays the same
  // when a save moves the audio. Mapping only 0:a keeps attached pictures, which ffmpeg shows as
  // video streams, out of it.
  const TRun r = wavwma::Run("ffmpeg", {"-v", "error", "-i", path, "-map", "0:a", "-f", "md5", "-"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  return r.Out.trimmed();
}

// Cuts at the first equals sign, so a value may hold more of them: TIT2=a=b gives TIT2. A line
// without one is its own key.
QString Key(const QString& line) { return line.section(u'=', 0, 0); }

// What one reader shows, and the lines a save may change: those of the
// named keys (compared without case), which must become exactly Expected.
struct TReader {
  const char* Name;
  std::function<QStringList(const QString&)> Dump;
  QStringList ChangedKeys;
  // Compared as a list, so the lines must stand in the order in which the reader prints them. An
  // empty list means that no line with a changed key may be left.
  QStringList Expected;
};

// Without and Only split a dump in two: each line lands in exactly one of them, and both keep the
// order of the lines.
QStringList Without(const QStringList& lines, const QStringList& keys) {
  QStringList out;
  for (const QString& l : lines)
    if (!keys.contains(Key(l), Qt::CaseInsensitive)) out << l;
  return out;
}

QStringList Only(const QStringList& lines, const QStringList& keys) {
  QStringList out;
  for (const QString& l : lines)
    if (keys.contains(Key(l), Qt::CaseInsensitive)) out << l;
  return out;
}

// Dumps[i] belongs to readers[i], with no name stored beside it. Snapshots to be compared must
// therefore be taken with readers in the same order.
struct TSnapshot {
  std::vector<QStringList> Dumps;
  QByteArray Audio;
};

TSnapshot Take(const std::vector<TReader>& readers, const QString& path) {
  TSnapshot s;
  for (const auto& r : readers) s.Dumps.push_back(r.Dump(path));
  s.Audio = AudioMd5(path);
  return s;
}

void ExpectOnlyChanged(const std::vector<TReader>& readers, const TSnapshot& before, const TSnapshot& after) {
  // If ffmpeg failed on both files, two empty hashes would compare equal, so the first one has to
  // hold something.
  EXPECT_FALSE(before.Audio.isEmpty());
  EXPECT_EQ(after.Audio, before.Audio);
  for (size_t i = 0; i < readers.size(); ++i) {
    const TReader& r = readers[i];
    // This compares whole lists, so an untouched line that moves, vanishes or appears twice fails
    // just as one with a changed value does.
    EXPECT_EQ(Without(after.Dumps[i], r.ChangedKeys), Without(before.Dumps[i], r.ChangedKeys))
        << r.Name << " before:\n" << before.Dumps[i].join('\n').toStdString() << "\nafter:\n"
        << after.Dumps[i].join('\n').toStdString();
    EXPECT_EQ(Only(after.Dumps[i], r.ChangedKeys), r.Expected) << r.Name;
  }
}

// Saves three times in a row from fresh loads: the file must not change
// after the first.
void ExpectStableSaves(const QString& path, const std::function<void(const QString&)>& edit) {
  // The first save may rearrange the file, so its result and not the original is the reference. An
  // ASSERT that fails inside edit only leaves edit, and the comparisons below still run.
  edit(path);
  const QByteArray first = ReadAll(path);
  for (int i = 0; i < 2; ++i) {
    edit(path);
    EXPECT_EQ(ReadAll(path), first) << "save " << i + 2;
  }
}

// The ID3v2 title as TagLib, mutagen and ffprobe show it; ffprobe may show
// another title where the file has one it prefers.
std::vector<TReader> Id3TitleReaders(const QString& title, const QString& ffprobeTitle) {
  // TagLib's dump prints the title twice, under TITLE and under the frame's own name, so both
  // lines have to change. Callers rely on the order here: Dumps[0] is TagLib, Dumps[1] mutagen,
  // Dumps[2] ffprobe.
  return {{"taglib", TagLibDump, {"TITLE", "id3v2.TIT2"}, {"TITLE=" + title, "id3v2.TIT2=" + title}},
          {"mutagen", MutagenDump, {"TIT2"}, {"TIT2=" + title}},
          {"ffprobe", FfprobeDump, {"format.tags.title"}, {"format.tags.title=\"" + ffprobeTitle + "\""}}};
}

// Loads the ID3v2 tag, sets its title and saves it.
void SetId3Title(const QString& path, const QString& title) {
  // A new object for each call means that nothing is carried in memory from one save to the next:
  // the second save knows only what the first one put in the file.
  TID3v2Tag tag;
  ASSERT_EQ(tag.LoadFromFile(path), 0);
  ASSERT_TRUE(tag.SetUnicodeText("TIT2", title));
  ASSERT_EQ(tag.SaveToFile(path), 0);
}

// googletest builds a new fixture for each test, so each has its own temporary directory, which is
// removed with it, and file names need to be unique only within a test.
class RoundTrip : public ::testing::Test {
 protected:
  QString Path(const QString& name) const { return FDir.filePath(name); }
  // Makes one second of a 440 Hz tone. The codec options stand between input and output because
  // ffmpeg applies options to the file that follows them, and the extension of the name picks the
  // container.
  QString Encode(const QString& name, const QStringList& codec) {
    const QString path = Path(name);
    const TRun r = wavwma::Run("ffmpeg", QStringList{"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1"} +
                                     codec + QStringList{"-y", path});
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    return path;
  }
  void TagLib(const char* command, const QString& path) {
    const TRun r = wavwma::Run(QStringLiteral(VV_TAGLIB_TOOL), {command, path});
    ASSERT_EQ(r.ExitCode, 0) << command;
  }
  void Mutagen(const char* command, const QString& path) {
    const TRun r = wavwma::Run("/usr/bin/python3", {VV_MUTAGEN_TOOL, command, path});
    ASSERT_EQ(r.ExitCode, 0) << command << r.Err.toStdString();
  }
  QTemporaryDir FDir;
};

QByteArray Md5(const QByteArray& b) { return QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex(); }

QByteArray PictureBytes(int size, char seed) {
  QByteArray b(size, '\0');
  // i * 11 alone repeats every 256 bytes, so i >> 8 shifts each block by one against the block
  // before it: with seed 3, byte 0 is 3 and byte 256 is 4. A lost or repeated block then changes
  // the hash.
  for (int i = 0; i < size; ++i) b[i] = static_cast<char>(seed + i * 11 + (i >> 8));
  return b;
}

// ------------------------------------------------------------------ ID3v2.4

TEST_F(RoundTrip, ID3v24FramesWithDataLengthGetTheNewLength) {
  // ffmpeg is told to write no ID3v2 tag and no Xing header, so the only ID3v2 tag in the file is
  // the one the mutagen command makes next.
  const QString path = Encode("dli.mp3", {"-c:a", "libmp3lame", "-write_id3v2", "0", "-write_xing", "0"});
  Mutagen("make-id3v24-dli", path);
  // A data length indicator states a frame's length a second time. Going from the five letters of
  // "Short" to this title makes an old value left there wrong, and the umlauts make the byte count
  // differ from the character count in UTF-8.
  const QString title = QString::fromUtf8("A much longer title than the old one, \xc3\xa4\xc3\xb6\xc3\xbc");
  const std::vector<TReader> readers = Id3TitleReaders(title, title);
  const TSnapshot before = Take(readers, path);
  // These two checks make sure the starting file holds what the test is about. Without them, a
  // tool that wrote no picture would let the comparison pass with nothing to preserve.
  ASSERT_TRUE(before.Dumps[1].contains("TIT2=Short"));
  ASSERT_TRUE(before.Dumps[1].join('\n').contains("APIC=3/image/jpeg/front/bytes:3005:"));
  ExpectStableSaves(path, [&](const QString& p) { SetId3Title(p, title); });
  ExpectOnlyChanged(readers, before, Take(readers, path));
}

// ------------------------------------------------------------------ WMA

std::vector<int> PictureFrames(const TWMATag& tag) {
  std::vector<int> out;
  // Collects each frame's own Index, which is what the cover art calls take. It is not the
  // picture's position among the pictures.
  for (const auto& f : tag.Frames)
    if (f->IsCoverArt()) out.push_back(f->Index);
  return out;
}

QString PictureText(TWMATag& tag, int index) {
  TMemoryStream data;
  QString mime, description;
  uint8_t type = 0;
  if (!tag.GetCoverArtFromFrame(index, data, mime, type, description)) return {};
  // The three-argument arg fills its places in one pass, so a percent sign with a digit in the
  // MIME type or description is not replaced again. A picture reads as 3/image/jpeg/Front/
  // followed by the MD5 of its data.
  return QString("%1/%2/%3/%4").arg(type).arg(mime, description, QString::fromLatin1(Md5(data.Data())));
}

QStringList OurPictures(const QString& path) {
  TWMATag tag;
  EXPECT_EQ(tag.LoadFromFile(path), 0);
  QStringList out;
  for (int i : PictureFrames(tag)) out << PictureText(tag, i);
  return out;
}

TEST_F(RoundTrip, WmaPicturesKeepTheirOrderAndATitleEditTouchesNothingElse) {
  const QString path = Encode("pictures.wma", {"-c:a", "wmav2"});
  TagLib("make-wma-pictures", path);
  const QString title = QStringLiteral("The new WMA title");
  const std::vector<TReader> readers = {
      {"taglib", TagLibDump, {"TITLE", "asf.title"}, {"TITLE=" + title, "asf.title=" + title}},
      {"mutagen", MutagenDump, {"Title"}, {"Title=" + title}},
      {"ffprobe", FfprobeDump, {"format.tags.title"}, {"format.tags.title=\"" + title + "\""}}};
  const TSnapshot before = Take(readers, path);
  ASSERT_EQ(before.Dumps[0].filter("WM/Picture").size(), 2);
  // Read before the edit through our own library, so that the last check of the test can compare
  // type, MIME type, description, data and order with what was there at the start.
  const QStringList pictures = OurPictures(path);
  ASSERT_EQ(pictures.size(), 2);
  auto edit = [&](const QString& p) {
    TWMATag tag;
    ASSERT_EQ(tag.LoadFromFile(p), 0);
    tag.SetTextFrameText("Title", title);
    ASSERT_EQ(tag.SaveToFile(p), 0);
  };
  ExpectStableSaves(path, edit);
  ExpectOnlyChanged(readers, before, Take(readers, path));
  EXPECT_EQ(OurPictures(path), pictures);
}

TEST_F(RoundTrip, WmaPicturesComeBackInTheOrderTheyWereSetAndASetReplacesThatOne) {
  const QString path = Encode("order.wma", {"-c:a", "wmav2"});
  TagLib("make-wma-pictures", path);
  // The big front cover first, then a small back cover: the big one has to
  // live in the Metadata Library object, the small one would fit before it.
  const QByteArray front = PictureBytes(100000, 3), back = PictureBytes(2000, 9), other = PictureBytes(1500, 4);
  {
    TWMATag tag;
    ASSERT_EQ(tag.LoadFromFile(path), 0);
    // The pictures from the TagLib command go first, so the two added here are the only ones and
    // their order can be checked exactly.
    tag.DeleteAllCoverArts();
    TMemoryStream f(front), b(back);
    ASSERT_GE(tag.AddCoverArtFrame(&f, "image/jpeg", 3, "Front"), 0);
    ASSERT_GE(tag.AddCoverArtFrame(&b, "image/png", 4, "Back"), 0);
    ASSERT_EQ(tag.SaveToFile(path), 0);
  }
  const QString frontText = QString("3/image/jpeg/Front/") + Md5(front);
  const QString backText = QString("4/image/png/Back/") + Md5(back);
  ASSERT_EQ(OurPictures(path), QStringList({frontText, backText}));
  // A second reader counts them as well: a picture stored in two objects at once would raise this
  // above 2.
  EXPECT_EQ(MutagenDump(path).filter("WM/Picture").size(), 2);
  // Replacing the second picture leaves the first where it is.
  for (int round = 0; round < 2; ++round) {
    // The second round replaces the new picture by itself. It must find two pictures again, in the
    // same order, which shows that a replacement neither adds a copy nor moves the picture.
    TWMATag tag;
    ASSERT_EQ(tag.LoadFromFile(path), 0);
    // The indexes are looked up after each load, since a save may have stored the frames in
    // another order. frames[1] is the frame index of the second picture.
    const auto frames = PictureFrames(tag);
    ASSERT_EQ(frames.size(), 2u);
    TMemoryStream o(other);
    ASSERT_TRUE(tag.SetCoverArtFrame(frames[1], &o, "image/gif", 5, "Other"));
    ASSERT_EQ(tag.SaveToFile(path), 0);
    EXPECT_EQ(OurPictures(path), QStringList({frontText, QString("5/image/gif/Other/") + Md5(other)}));
  }
  const QStringList taglib = TagLibDump(path).filter("WM/Picture");
  ASSERT_EQ(taglib.size(), 2);
  EXPECT_TRUE(taglib[0].startsWith("asf.WM/Picture=3/image/jpeg/Front/100000:")) << taglib[0].toStdString();
  EXPECT_TRUE(taglib[1].startsWith("asf.WM/Picture=5/image/gif/Other/1500:")) << taglib[1].toStdString();
  // mutagen shows the stored form: type, length, MIME type, description, data.
  const QStringList mutagen = MutagenDump(path).filter("WM/Picture");
  ASSERT_EQ(mutagen.size(), 2);
  // The strings are UTF-16 with a closing NUL: 1 byte of type, 4 of length, 22 for image/jpeg and
  // 12 for Front make 39, plus 100000 of data.
  EXPECT_TRUE(mutagen[0].startsWith("WM/Picture=bytes:100039:")) << mutagen[0].toStdString();
  // Here image/gif takes 20 bytes and Other 12, so 1 + 4 + 20 + 12 + 1500 = 1537.
  EXPECT_TRUE(mutagen[1].startsWith("WM/Picture=bytes:1537:")) << mutagen[1].toStdString();
}

TEST_F(RoundTrip, FfmpegWmaTitleAndAuthorAreSetInEveryCopy) {
  const QString path = Encode("ff.wma", {"-c:a", "wmav2", "-metadata", "title=Old title", "-metadata",
                                         "artist=Old artist", "-metadata", "album=Kept album"});
  const QString title = QStringLiteral("New title"), artist = QStringLiteral("New artist");
  // asf.Author is among TagLib's changed keys but has no expected line, so it may not show up
  // after the save. The artist is set under the name Author, and TagLib and ffprobe report it as
  // artist.
  const std::vector<TReader> readers = {
      {"taglib",
       TagLibDump,
       {"TITLE", "ARTIST", "asf.title", "asf.artist", "asf.Author"},
       {"ARTIST=" + artist, "TITLE=" + title, "asf.title=" + title, "asf.artist=" + artist}},
      {"mutagen", MutagenDump, {"Title", "Author"}, {"Title=" + title, "Author=" + artist}},
      {"ffprobe",
       FfprobeDump,
       {"format.tags.title", "format.tags.artist"},
       {"format.tags.title=\"" + title + "\"", "format.tags.artist=\"" + artist + "\""}}};
  const TSnapshot before = Take(readers, path);
  // mutagen has to show at least two titles here and exactly one after the save. The pattern is
  // tied to the start of the line, so names that merely contain the word are not counted.
  ASSERT_GE(before.Dumps[1].filter(QRegularExpression("^Title=", QRegularExpression::CaseInsensitiveOption)).size(), 2)
      << "ffmpeg no longer writes the title twice";
  auto edit = [&](const QString& p) {
    TWMATag tag;
    ASSERT_EQ(tag.LoadFromFile(p), 0);
    tag.SetTextFrameText("Title", title);
    tag.SetTextFrameText("Author", artist);
    ASSERT_EQ(tag.SaveToFile(p), 0);
  };
  ExpectStableSaves(path, edit);
  ExpectOnlyChanged(readers, before, Take(readers, path));
}

// ------------------------------------------------------------------ FLAC and Ogg

template <typename TTagClass>
void SetArtist(const QString& path, const QString& artist) {
  TTagClass tag;
  ASSERT_EQ(tag.LoadFromFile(path), 0);
  tag.SetTextFrameText("ARTIST", artist);
  ASSERT_EQ(tag.SaveToFile(path), 0);
}

TEST_F(RoundTrip, RepeatedFlacAndVorbisFieldsAreAllReplaced) {
  const QString artist = QStringLiteral("The one artist");
  // ffprobe's expected list is left empty and filled in for each case. Both of its keys count as
  // changed, so an artist that turns up in the wrong place for the container fails the test.
  const std::vector<TReader> readers = {
      {"taglib", TagLibDump, {"ARTIST"}, {"ARTIST=" + artist}},
      {"mutagen", MutagenDump, {"ARTIST"}, {"ARTIST=" + artist}},
      // ffprobe shows Ogg comments on the stream, FLAC ones on the format.
      {"ffprobe",
       FfprobeDump,
       {"format.tags.artist", "streams.stream.0.tags.artist"},
       {}}};
  struct TCase {
    const char* Name;
    QStringList Codec;
    std::function<void(const QString&)> Edit;
    const char* FfprobeKey;
  };
  const TCase cases[] = {
      {"two.flac", {"-c:a", "flac"}, [&](const QString& p) { SetArtist<TFlacTag>(p, artist); }, "format.tags.artist"},
      {"two.ogg", {"-c:a", "libvorbis"}, [&](const QString& p) { SetArtist<TOpusTag>(p, artist); },
       "streams.stream.0.tags.artist"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString path = Encode(c.Name, c.Codec);
    Mutagen("two-artists", path);
    // A copy for each case, so that the expected line set for FLAC does not carry over to Ogg.
    // Entry 2 is ffprobe.
    std::vector<TReader> r = readers;
    r[2].Expected = {QString(c.FfprobeKey) + "=\"" + artist + "\""};
    const TSnapshot before = Take(r, path);
    // Both artists must be there first. The expected lists hold a single line, so a save that
    // replaced only one of the two would fail.
    ASSERT_EQ(before.Dumps[1].filter(QRegularExpression("^artist=", QRegularExpression::CaseInsensitiveOption)).size(),
              2);
    ExpectStableSaves(path, c.Edit);
    ExpectOnlyChanged(r, before, Take(r, path));
  }
}

// ------------------------------------------------------------------ WAV

struct TChunkName {
  QByteArray ID;
  uint32_t Size;
};

// Starts at 12, behind RIFF, the file size and WAVE, and steps from header to header. Fewer than 8
// bytes at the end are no header and end the walk.
std::vector<TChunkName> Chunks(const QByteArray& wav) {
  std::vector<TChunkName> out;
  for (qsizetype p = 12; p + 8 <= wav.size();) {
    const auto* b = reinterpret_cast<const uint8_t*>(wav.constData() + p + 4);
    // The top byte is widened first: as a plain int, a value of 128 or more shifted by 24 would
    // not fit into the sign-carrying type.
    const uint32_t size = b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24);
    out.push_back({wav.mid(p, 4), size});
    // Chunks start at even offsets, and the pad byte is not part of the stated size: a size of 607
    // moves on by 8 + 607 + 1 = 616.
    p += 8 + size + (size & 1);
  }
  return out;
}

TEST_F(RoundTrip, TagLibWavKeepsItsOneID3ChunkAndItsInfo) {
  const QString title = QStringLiteral("Our WAV title, longer than TagLib's padding would hold ") + QString(600, u'x');
  // ffprobe lets an INFO title win over the ID3v2 one.
  struct TCase {
    const char* Command;
    QString FfprobeTitle;
  };
  // In the first file the INFO title stays and ffprobe goes on showing it, even though the ID3v2
  // title changed. The second file has no INFO title, so ffprobe must show the new one.
  const TCase cases[] = {{"make-wav", "Info title"}, {"make-wav-id3", title}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Command);
    const QString path = Encode(QString(c.Command) + ".wav", {"-c:a", "pcm_s16le"});
    TagLib(c.Command, path);
    {
      TID3v2Tag tag;
      ASSERT_EQ(tag.LoadFromFile(path), 0);
      EXPECT_EQ(tag.GetUnicodeText("TIT2"), "TagLib title");
    }
    const std::vector<TReader> readers = Id3TitleReaders(title, c.FfprobeTitle);
    const TSnapshot before = Take(readers, path);
    // Compares two truth values: the INFO title has to be there in the first case and must be
    // absent in the second, or the title expected from ffprobe would rest on a wrong start.
    ASSERT_EQ(before.Dumps[0].contains("info.INAM=Info title"), c.FfprobeTitle == "Info title");
    ExpectStableSaves(path, [&](const QString& p) { SetId3Title(p, title); });
    ExpectOnlyChanged(readers, before, Take(readers, path));
    int tagChunks = 0;
    for (const auto& chunk : Chunks(ReadAll(path))) {
      // The ID is compared without case so that a second chunk under the lower-case spelling is
      // counted too. The one that remains must be spelled in capitals.
      if (chunk.ID.toLower() != "id3 ") continue;
      ++tagChunks;
      EXPECT_EQ(chunk.ID, "ID3 ");
    }
    EXPECT_EQ(tagChunks, 1);
  }
}

// A Broadcast Wave without INFO: the first save gives it one, and every
// later save, which then reads "bext" and "cart", must give the same file;
// the records' bytes come through as they were, wherever they stood.
TEST_F(RoundTrip, BroadcastWaveWithoutInfoSavesToOneFile) {
  const QString plain = Encode("plain.wav", {"-c:a", "pcm_s16le"});
  const QString ffmpegBext = Path("ffmpeg-bext.wav");
  // The audio is copied, not encoded again, and the bitexact flags keep ffmpeg's version string
  // out of the file. The description and coding history go into the bext chunk.
  const TRun made = wavwma::Run("ffmpeg", {"-v", "error", "-i", plain, "-c:a", "copy", "-fflags", "+bitexact",
                                           "-flags", "+bitexact", "-write_bext", "1", "-metadata",
                                           "description=Made by ffmpeg", "-metadata", "coding_history=A=PCM,F=44100",
                                           "-y", ffmpegBext});
  ASSERT_EQ(made.ExitCode, 0) << made.Err.toStdString();
  // Records no writer of ours would write so: version 0, a coding history
  // and a tag text of odd length without their NUL; "cart" after the audio.
  QByteArray record(602, '\0');
  record.replace(0, 9, "Hand made");
  // The 602 bytes are the fixed part of the record, whose version field stays zero. With the five
  // letters of the coding history the size is 607, which is odd, so one pad byte follows that the
  // size does not count.
  const QByteArray bext = "bext" + LEBytes(607, 4) + record + "A=PCM" + QByteArray(1, '\0');
  QByteArray cartRecord(2048, '\0');
  cartRecord.replace(0, 8, "0101Cart");
  // Built the same way: 2048 fixed bytes and 9 of text give 2057, again odd and followed by a pad
  // byte.
  const QByteArray cart = "cart" + LEBytes(2057, 4) + cartRecord + "odd text!" + QByteArray(1, '\0');
  const QByteArray pcm = ReadAll(plain);
  const QString handMade = Path("hand-made.wav");
  // The fmt chunk ends at 36: 12 bytes of file header, 8 of chunk header and 16 of format data.
  // That is where bext goes in.
  QByteArray file = pcm.left(36) + bext + pcm.mid(36) + cart;  // fmt, bext, data, cart
  // The RIFF size leaves out the first 8 bytes of the file. It has to be set again because two
  // chunks were added.
  file.replace(4, 4, LEBytes(uint64_t(file.size() - 8), 4));
  ASSERT_TRUE(WriteAll(handMade, file));

  // Returns the first chunk of that ID with its header and pad byte, so a comparison covers the
  // stated size and the padding as well. A missing chunk gives an empty array.
  const auto chunk = [](const QByteArray& wav, const QByteArray& id) {
    for (qsizetype p = 12; p + 8 <= wav.size();) {
      const uint64_t size = LE(wav, p + 4, 4);
      if (wav.mid(p, 4) == id) return wav.mid(p, qsizetype(8 + size + (size & 1)));
      p += qsizetype(8 + size + (size & 1));
    }
    return QByteArray();
  };
  for (const QString& path : {ffmpegBext, handMade}) {
    SCOPED_TRACE(path.toStdString());
    const QByteArray original = ReadAll(path);
    const QByteArray audio = AudioMd5(path);
    ExpectStableSaves(path, [](const QString& p) {
      TWAVTag tag;
      const int loaded = tag.LoadFromFile(p);
      // Both 0 and 1 let the edit go on; any other code ends it before the file is written.
      ASSERT_TRUE(loaded == 0 || loaded == 1) << loaded;
      tag.SetTextFrameText("INAM", "Our title");
      ASSERT_EQ(tag.SaveToFile(p), 0);
    });
    const QByteArray saved = ReadAll(path);
    // The ffmpeg file has no cart, so there both sides are empty and the check means that the save
    // did not add one.
    for (const QByteArray id : {"bext", "cart"}) EXPECT_EQ(chunk(saved, id), chunk(original, id)) << id.constData();
    EXPECT_EQ(chunk(saved, "data"), chunk(original, "data"));
    EXPECT_EQ(AudioMd5(path), audio);
    std::vector<QByteArray> order;
    for (const auto& c : Chunks(saved)) order.push_back(c.ID);
    // The INFO list must be the first chunk, directly behind the file header and ahead of bext and
    // the audio.
    EXPECT_EQ(order.front(), "LIST");
    EXPECT_TRUE(TagLibDump(path).contains("info.INAM=Our title"));
    TWAVTag back;
    ASSERT_EQ(back.LoadFromFile(path), 0);
    EXPECT_EQ(back.BEXT.Description(), path == ffmpegBext ? "Made by ffmpeg" : "Hand made");
  }
}

// ------------------------------------------------------------------ ID3v1

TEST_F(RoundTrip, ID3v1GenreNoneStaysNone) {
  const QString path = Encode("v1.mp3", {"-c:a", "libmp3lame", "-write_id3v2", "0", "-write_xing", "0"});
  TagLib("make-id3v1", path);
  // An ID3v1 tag is the last 128 bytes of a file and the genre is its last byte, where 255 stands
  // for none. Writing 0 instead would turn it into Blues.
  ASSERT_EQ(static_cast<uint8_t>(ReadAll(path).back()), 255);
  const QString title = QStringLiteral("New v1 title");
  const std::vector<TReader> readers = {
      {"taglib", TagLibDump, {"TITLE", "id3v1.title"}, {"TITLE=" + title, "id3v1.title=" + title}},
      {"mutagen", MutagenDump, {"TIT2"}, {"TIT2=" + title}},
      {"ffprobe", FfprobeDump, {"format.tags.title"}, {"format.tags.title=\"" + title + "\""}}};
  const TSnapshot before = Take(readers, path);
  auto edit = [&](const QString& p) {
    TID3v1Tag tag;
    ASSERT_EQ(tag.LoadFromFile(p), 0);
    tag.Title = title;
    ASSERT_EQ(tag.SaveToFile(p, false), 0);
  };
  ExpectStableSaves(path, edit);
  ExpectOnlyChanged(readers, before, Take(readers, path));
  EXPECT_EQ(static_cast<uint8_t>(ReadAll(path).back()), 255);
}

// ------------------------------------------------------------------ leftovers

// Every name a saver once used for its temporary file, and the file of an
// unrelated program that shares the stem.
QStringList LeftoverNames(const QString& fileName) {
  // The stem ends at the first dot, so song.mp3 gives song.mp3.tmp, song.mp3~, song.rest.tmp and
  // song.tmp.
  const QString stem = fileName.section(u'.', 0, 0);
  return {fileName + ".tmp", fileName + "~", stem + ".rest.tmp", stem + ".tmp"};
}

template <typename TTagClass>
int LoadSetSave(const QString& path, const char* name, const QString& value) {
  // A failed load gives -1, which the caller's comparison with 0 reports; otherwise the result is
  // that of the save.
  TTagClass tag;
  if (tag.LoadFromFile(path) != 0) return -1;
  tag.SetTextFrameText(name, value);
  return int(tag.SaveToFile(path));
}

TEST_F(RoundTrip, LeftoverTemporaryFilesNeverBlockASaveAndAreNeverTouched) {
  struct TCase {
    const char* Name;
    QStringList Codec;
    std::function<int(const QString&)> Save;  // forces a rebuild of the file
  };
  // 20000 letters are more than the space around the old tags can take, so a save can't simply
  // write over them in place.
  const QString big(20000, u'b');
  const TCase cases[] = {
      {"song.mp3", {"-c:a", "libmp3lame"},
       [&](const QString& p) {
         TID3v2Tag t;
         t.LoadFromFile(p);
         t.SetUnicodeText("TIT2", big);
         return t.SaveToFile(p);
       }},
      {"song.flac", {"-c:a", "flac"},
       [&](const QString& p) { return LoadSetSave<TFlacTag>(p, "TITLE", big); }},
      {"song.ogg", {"-c:a", "libvorbis"},
       [&](const QString& p) { return LoadSetSave<TOpusTag>(p, "TITLE", big); }},
      {"song.wav", {"-c:a", "pcm_s16le"},
       [&](const QString& p) {
         TWAVTag t;
         t.LoadFromFile(p);
         t.SetTextFrameText("INAM", big);
         return t.SaveToFile(p);
       }},
      {"song.m4a", {"-c:a", "aac"},
       [&](const QString& p) {
         TMP4Tag t;
         if (t.LoadFromFile(p) != 0) return -1;
         t.SetText("\xa9nam", big);
         return t.SaveToFile(p, true);
       }},
      {"song.wma", {"-c:a", "wmav2"},
       [&](const QString& p) { return LoadSetSave<TWMATag>(p, "Title", big); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString path = Encode(c.Name, c.Codec);
    const QByteArray audio = AudioMd5(path);
    const QStringList leftovers = LeftoverNames(c.Name);
    // Each leftover holds its own name, so one that was overwritten, or swapped with another, is
    // noticed when it is read back.
    for (const QString& l : leftovers) ASSERT_TRUE(WriteAll(Path(l), "left by a crash: " + l.toUtf8()));
    // Listed after the leftovers are written and before the save, so the same list afterwards
    // means that no temporary file stayed behind and none of these was removed.
    const QStringList entriesBefore = Entries(FDir.path());
    EXPECT_EQ(c.Save(path), 0);
    EXPECT_EQ(AudioMd5(path), audio);
    for (const QString& l : leftovers) EXPECT_EQ(ReadAll(Path(l)), "left by a crash: " + l.toUtf8()) << l.toStdString();
    EXPECT_EQ(Entries(FDir.path()), entriesBefore);
    // The cases share the stem, so song.tmp and song.rest.tmp belong to all of them. Removing them
    // lets the next case start with only its own leftovers.
    for (const QString& l : leftovers) QFile::remove(Path(l));
  }
}

}  // namespace
