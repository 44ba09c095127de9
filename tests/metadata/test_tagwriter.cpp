// The recording tag writer on real encoded files: the fields mutagen reads
// back, the files still decode, and what must be left alone is.

#include "metadata/UnitTagWriter.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Tags as mutagen sees them: ID3v2 frames untranslated ("COMM" with its
// language in hex), Vorbis comments as "KEY=value" in file order, MP4
// items by name.
const char kDump[] = R"PY(
import sys, json, mutagen
from mutagen.id3 import ID3
def dump(path):
    out = {}
    if path.lower().endswith('.mp3'):
        t = ID3(path, translate=False)
        for fr in t.values():
            if fr.FrameID == 'COMM':
                out['COMM'] = '/'.join(fr.text)
                out['COMM:lang'] = fr.lang.encode('latin1').hex()
                out['COMM:desc'] = fr.desc
            else:
                out[fr.FrameID] = '/'.join(str(x) for x in fr.text)
    else:
        f = mutagen.File(path)
        if f is not None and f.tags is not None:
            if hasattr(f.tags, 'vendor'):
                out['fields'] = ['%s=%s' % kv for kv in f.tags]
            else:
                for k, v in f.tags.items():
                    out[k] = ';'.join(str(x) for x in v)
    return out
print(json.dumps({p: dump(p) for p in sys.argv[1:]}))
)PY";

// Runs a program to its end. With an output buffer only the exit code decides; without one,
// anything on standard error is a failure too.
bool RunTool(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
  QProcess p;
  p.start(program, args);
  // Also false when the program could not be started or was ended by a signal; the output buffer
  // is then left untouched.
  if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit) return false;
  if (out) *out = p.readAllStandardOutput();
  // A decoder can print an error about damaged data and still exit with 0, so callers that want no
  // output get the stricter check.
  return p.exitCode() == 0 && (out || p.readAllStandardError().isEmpty());
}

// One mutagen run for several files: their tags by path.
QJsonObject Mutagen(const QStringList& files) {
  // When the run fails, the expectation is recorded and the parsed object is empty, so later
  // lookups give empty values and do not crash.
  QByteArray out;
  EXPECT_TRUE(RunTool(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), QLatin1String(kDump)} + files,
                      &out));
  return QJsonDocument::fromJson(out).object();
}

// One ffmpeg run decodes them all; any error fails it.
bool Decode(const QStringList& files) {
  QStringList args{"-v", "error"};
  // All inputs come before the outputs. For two files the arguments are -i a -i b, then -map 0:a
  // -f null - and -map 1:a -f null -, so each file's audio is decoded and thrown away.
  for (const QString& f : files) args << QStringLiteral("-i") << f;
  for (qsizetype i = 0; i < files.size(); ++i)
    args << QStringLiteral("-map") << QStringLiteral("%1:a").arg(i) << QStringLiteral("-f") << QStringLiteral("null")
         << QStringLiteral("-");
  return RunTool(QStringLiteral("ffmpeg"), args);
}

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray Bytes(const QString& file) {
  QFile f(file);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class TTagWriterTest : public ::testing::Test {
 protected:
  // Encoding is slow, so the sources are made once for the suite. Tests work on copies and must
  // not tag the sources themselves.
  static void SetUpTestSuite() {
    Dir = std::make_unique<QTemporaryDir>();
    // One short tone per format, encoded by ffmpeg.
    const struct {
      // The name's extension picks the container, except for adts.m4a, where -f adts puts a raw
      // AAC stream under an MP4 name.
      const char* Name;
      QStringList Codec;
    } recipes[] = {{"src.mp3", {"-c:a", "libmp3lame"}},
                   {"src.ogg", {"-c:a", "libvorbis"}},
                   {"src.opus", {"-c:a", "libopus"}},
                   {"src.m4a", {"-c:a", "aac"}},
                   {"adts.m4a", {"-c:a", "aac", "-f", "adts"}}};
    for (const auto& r : recipes) {
      QStringList args{"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.5"};
      args << r.Codec << Dir->filePath(QLatin1String(r.Name));
      ASSERT_TRUE(RunTool(QStringLiteral("ffmpeg"), args)) << r.Name;
    }
  }
  // Removes the folder with all copies when the suite ends, not at static destruction.
  static void TearDownTestSuite() { Dir.reset(); }

  // A fresh copy of a fixture under a new name.
  static QString Copy(const char* source, const QString& name) {
    const QString target = Dir->filePath(name);
    // QFile::copy refuses to overwrite, and some tests use the same target name twice, so an
    // earlier copy has to go first.
    QFile::remove(target);
    EXPECT_TRUE(QFile::copy(Dir->filePath(QLatin1String(source)), target));
    return target;
  }

  // Static because the suite setup and Copy use it without a test object; a pointer because the
  // folder may only exist between setup and teardown.
  static inline std::unique_ptr<QTemporaryDir> Dir;
  TTagWriter Writer;
};

// The title mixes Swedish and Cyrillic letters with quotes, so a writer that loses Unicode or
// mangles quotes fails. Number and total are separate fields here, and the formats join them
// differently: "3/12" in ID3v2, the pair (3, 12) in MP4, two comments in Ogg.
TTag FullTag() {
  TTag t;
  t.Title = QStringLiteral("Sång \"Ёлка\"");
  t.Artist = QStringLiteral("Artist");
  t.Album = QStringLiteral("Album");
  t.Comment = QStringLiteral("Comment");
  t.Genre = QStringLiteral("Rock");
  t.Track = QStringLiteral("3");
  t.TrackTotal = QStringLiteral("12");
  t.Disc = QStringLiteral("1");
  t.DiscTotal = QStringLiteral("2");
  t.Year = QStringLiteral("2024");
  return t;
}

TEST_F(TTagWriterTest, EveryFieldArrivesInTheFormatOfTheIndex) {
  TTag tag = FullTag();
  const QString title = tag.Title;
  // The index chooses the format: 0 writes ID3v2 and 3 writes MP4, while 4 decides by file name. A
  // comment language of "000000" is three zero bytes in hex.
  struct TCase {
    const char* Source;
    const char* Name;
    int Index;
    std::vector<std::pair<QString, QString>> Expected;  // mutagen key, value
  } cases[] = {
      {"src.mp3", "full.mp3", 0,
       {{"TIT2", title}, {"TPE1", "Artist"}, {"TALB", "Album"}, {"COMM", "Comment"}, {"COMM:lang", "000000"},
        {"COMM:desc", ""}, {"TCON", "Rock"}, {"TRCK", "3/12"}, {"TPOS", "1/2"}, {"TYER", "2024"}}},
      {"src.m4a", "full.m4a", 3,
       {{"\u00A9nam", title}, {"\u00A9ART", "Artist"}, {"\u00A9alb", "Album"}, {"\u00A9cmt", "Comment"},
        {"\u00A9gen", "Rock"}, {"trkn", "(3, 12)"}, {"disk", "(1, 2)"}, {"\u00A9day", "2024"}}},
      // Index 4 goes by the extension, in any case.
      {"src.mp3", "upper.MP3", 4, {{"TIT2", title}, {"TRCK", "3/12"}}},
      {"src.m4a", "by-ext.m4a", 4, {{"\u00A9nam", title}, {"trkn", "(3, 12)"}}},
  };
  QStringList files;
  for (const TCase& c : cases) {
    files << Copy(c.Source, QLatin1String(c.Name));
    // 0 means success. All files are tagged before the first is read back, so one mutagen run
    // serves the whole table.
    EXPECT_EQ(Writer.WriteTags(files.last(), &tag, c.Index, QString()), 0) << c.Name;
  }
  const QJsonObject all = Mutagen(files);
  // Files were appended in table order, so the same index fits both lists.
  for (qsizetype i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    const QJsonObject got = all.value(files[i]).toObject();
    // Only the listed keys are compared; further frames in the file do not fail the case.
    for (const auto& [key, value] : cases[i].Expected) EXPECT_EQ(got.value(key).toString(), value) << key.toStdString();
  }
  EXPECT_TRUE(Decode(files));
}

// Ogg Vorbis and Opus: the ten fields in their order, the empty ones too;
// a second call carries nothing of the first.
TEST_F(TTagWriterTest, OggCommentsHoldExactlyTheCallsValuesInOrder) {
  TTag first = FullTag();
  // Eight of its ten fields stay empty, so any value surviving from the first call would appear in
  // them.
  TTag second;
  second.Title = QStringLiteral("Second");
  second.Artist = QStringLiteral("Other");
  // The order is part of the expectation: the total of the tracks comes before the disc fields and
  // the track number last.
  const QStringList fullFields{"TITLE=" + first.Title, "ARTIST=Artist", "GENRE=Rock", "DATE=2024",
                               "ALBUM=Album",          "COMMENT=Comment", "TOTALTRACKS=12", "DISCNUMBER=1",
                               "DISCTOTAL=2",          "TRACKNUMBER=3"};
  const QStringList secondFields{"TITLE=Second", "ARTIST=Other", "GENRE=", "DATE=", "ALBUM=", "COMMENT=",
                                 "TOTALTRACKS=", "DISCNUMBER=", "DISCTOTAL=", "TRACKNUMBER="};
  struct TCase {
    const char* Source;
    const char* Ext;
    int Index;
  } cases[] = {{"src.ogg", "ogg", 1}, {"src.opus", "opus", 2}, {"src.ogg", "ogg", 4}, {"src.opus", "opus", 4}};
  QStringList firsts, seconds;
  for (const TCase& c : cases) {
    const QString tag = QLatin1String(c.Ext) + QString::number(c.Index);
    // The name joins index and extension, so a4.ogg and a4.opus stay apart and no case overwrites
    // another.
    firsts << Copy(c.Source, QStringLiteral("a%1.").arg(c.Index) + QLatin1String(c.Ext));
    seconds << Copy(c.Source, QStringLiteral("b%1.").arg(c.Index) + QLatin1String(c.Ext));
    EXPECT_EQ(Writer.WriteTags(firsts.last(), &first, c.Index, QString()), 0) << tag.toStdString();
    // The same writer goes straight from the full tag to the sparse one, which is the order in
    // which leftovers could show.
    EXPECT_EQ(Writer.WriteTags(seconds.last(), &second, c.Index, QString()), 0) << tag.toStdString();
  }
  const QJsonObject all = Mutagen(firsts + seconds);
  // Gives a file's comments as "KEY=value" in file order. Comparing whole lists catches missing,
  // extra and swapped fields alike; a file mutagen did not report gives an empty list.
  const auto fields = [&](const QString& file) {
    QStringList list;
    for (const auto& v : all.value(file).toObject().value(QStringLiteral("fields")).toArray()) list << v.toString();
    return list;
  };
  for (qsizetype i = 0; i < firsts.size(); ++i) {
    EXPECT_EQ(fields(firsts[i]), fullFields) << firsts[i].toStdString();
    EXPECT_EQ(fields(seconds[i]), secondFields) << seconds[i].toStdString();
  }
  EXPECT_TRUE(Decode(firsts + seconds));
}

// Only title and artist, as the recorder sends them: the empty track and
// disc numbers count as 0 and the file is still tagged.
TEST_F(TTagWriterTest, MP4WithOnlyTitleAndArtist) {
  TTag tag;
  tag.Title = QStringLiteral("Song");
  tag.Artist = QStringLiteral("Artist");
  const QString file = Copy("src.m4a", QStringLiteral("short.m4a"));
  EXPECT_EQ(Writer.WriteTags(file, &tag, 4, QString()), 0);
  const QJsonObject got = Mutagen({file}).value(file).toObject();
  EXPECT_EQ(got.value(QStringLiteral("\u00A9nam")).toString(), QStringLiteral("Song"));
  EXPECT_EQ(got.value(QStringLiteral("\u00A9ART")).toString(), QStringLiteral("Artist"));
  // New items can move the audio inside an MP4 file, and its chunk offsets must then follow;
  // decoding shows that they still point at the audio.
  EXPECT_TRUE(Decode({file}));
}

TEST_F(TTagWriterTest, FilesNoFormatAppliesToAreLeftAlone) {
  TTag tag = FullTag();
  // The reasons differ: an extension index 4 does not know, indexes on both sides of the valid
  // range, and contents that do not match the name.
  struct TCase {
    const char* Source;
    const char* Name;
    int Index;
  } cases[] = {
      {"src.mp3", "raw.tmp", 4},
      {"src.mp3", "other.mp3", 5},
      {"src.mp3", "other.mp3", -1},
      // A raw AAC recording is ADTS under the name .m4a.
      {"adts.m4a", "adts-copy.m4a", 4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString file = Copy(c.Source, QLatin1String(c.Name));
    const QByteArray before = Bytes(file);
    EXPECT_NE(Writer.WriteTags(file, &tag, c.Index, QString()), 0);
    // The whole contents are compared, so a failed call may not leave even a partial tag behind.
    EXPECT_EQ(Bytes(file), before);
  }
  // Nothing is made where there was no file.
  const QString missing = Dir->filePath(QStringLiteral("missing.m4a"));
  EXPECT_NE(Writer.WriteTags(missing, &tag, 4, QString()), 0);
  // The writer must not create the file while trying to open it for tagging.
  EXPECT_FALSE(QFile::exists(missing));
}

}  // namespace
