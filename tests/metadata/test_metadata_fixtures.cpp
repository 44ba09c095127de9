// Our readers against mutagen on files made by lame, ffmpeg and mutagen,
// and our writers read back by mutagen with the audio checked by ffmpeg.
// The fixtures are made once for the whole program (make_fixtures.py).
#include "metadata/APEv2Library.h"
#include "metadata/ID3v1Library.h"
#include "metadata/ID3v2Library.h"
#include "metadata/UnitTagReader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Filled by FixtureEnvironment::SetUp. The unnamed namespace keeps it apart from the gDir of the
// writer tools test, which has a directory of its own.
QString gDir;
// Maps a fixture's file name to mutagen's views of it: "id3", "id3v1", "ape" and "reader". The
// reader tests loop over its keys, so a fixture added to expected.json is picked up by them
// without a change here.
QJsonObject gExpected;

QString Fixture(const QString& name) { return gDir + "/" + name; }

// Lower-case hex, the form Python's hexdigest gives, so the two can be compared as strings.
QString Sha1(const QByteArray& b) { return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha1).toHex()); }

// A missing or non-array value gives an empty list, not an error.
QStringList Strings(const QJsonValue& v) {
  QStringList out;
  for (const auto& x : v.toArray()) out << x.toString();
  return out;
}

// Standard output of a program; empty when it fails.
QByteArray Run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  // A program that cannot be started also ends up here, because waitForFinished then returns
  // false. The failure is recorded but not fatal, so the caller goes on with empty output.
  if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString() << ": " << p.readAllStandardError().toStdString();
    return {};
  }
  return p.readAllStandardOutput();
}

// If the script fails the object is empty, and each lookup in it yields an empty string or zero.
QJsonObject Mutagen(const QString& code, const QString& file) {
  return QJsonDocument::fromJson(Run("/usr/bin/python3", {"-c", code, file})).object();
}

// Hashes the decoded samples, not the file's bytes, so a changed tag leaves the result alone.
// "0:a" keeps cover pictures out, and "-" sends the hash to standard output.
QByteArray AudioMd5(const QString& file) {
  return Run("ffmpeg", {"-nostdin", "-v", "error", "-i", file, "-map", "0:a", "-f", "md5", "-"}).trimmed();
}

class FixtureEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    gDir = FDir.path();
    // A failing script is recorded by Run without stopping SetUp; the ASSERT on expected.json is
    // what stops the run.
    Run("/usr/bin/python3", {QStringLiteral(VV_FIXTURE_SCRIPT), gDir});
    QFile f(Fixture("expected.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "fixtures were not made";
    gExpected = QJsonDocument::fromJson(f.readAll()).object();
    // With an empty object the loops over its keys would pass without checking anything.
    ASSERT_GE(gExpected.size(), 20);
  }

 private:
  QTemporaryDir FDir;
};

// Registered before main runs; gtest owns the object and deletes it, and its directory with it, at
// the end.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new FixtureEnvironment);

}  // namespace

// ---------------------------------------------------------------- readers against mutagen

TEST(Fixtures, ID3v2MatchesMutagen) {
  for (const QString& name : gExpected.keys()) {
    SCOPED_TRACE(name.toStdString());
    // A key that is absent turns into an empty object, which stands for "mutagen found no such
    // tag" here and in the ID3v1 and APEv2 tests.
    const QJsonObject view = gExpected[name].toObject()["id3"].toObject();
    TID3v2Tag tag;
    const int result = tag.LoadFromFile(Fixture(name));
    // Checked both ways: loading must succeed where mutagen found a tag and fail where it did not.
    // Being an ASSERT, it ends the whole test at the first fixture that differs.
    ASSERT_EQ(result == 0, !view.isEmpty()) << result;
    if (view.isEmpty()) continue;
    EXPECT_TRUE(tag.Loaded);
    // mutagen's version is a triple such as [2, 3, 0], so the number to compare is the second.
    EXPECT_EQ(tag.MajorVersion, view["version"].toArray()[1].toInt());
    const QJsonObject texts = view["text"].toObject();
    for (const QString& id : texts.keys()) {
      QStringList ours;
      tag.GetUnicodeTextMultiple(id, ours);
      EXPECT_EQ(ours, Strings(texts[id])) << id.toStdString();
    }
    const QJsonObject comm = view["comm"].toObject();
    if (!comm.isEmpty()) {
      TLanguageID lang;
      QString description;
      EXPECT_EQ(tag.GetUnicodeComment("COMM", lang, description), comm["text"].toString());
      EXPECT_EQ(description, comm["desc"].toString());
      // The language is three bytes without a terminator, hence the explicit length.
      EXPECT_EQ(QString::fromLatin1(reinterpret_cast<const char*>(lang.data()), 3), comm["lang"].toString());
    }
    const QJsonObject apic = view["apic"].toObject();
    EXPECT_EQ(tag.CoverArtCount() > 0, !apic.isEmpty());
    // Skips the rest for fixtures without a picture, so checks that are not about pictures belong
    // above this line.
    if (apic.isEmpty()) continue;
    TMemoryStream picture;
    QString mime, description;
    // No picture type is negative, so a type that was never filled in fails the comparison.
    int type = -1;
    ASSERT_TRUE(tag.GetUnicodeCoverPictureStream("APIC", picture, mime, description, type));
    EXPECT_EQ(mime, apic["mime"].toString());
    EXPECT_EQ(type, apic["type"].toInt());
    EXPECT_EQ(description, apic["desc"].toString());
    EXPECT_EQ(picture.Size(), apic["size"].toInt());
    EXPECT_EQ(Sha1(picture.Data()), apic["sha1"].toString());
  }
}

TEST(Fixtures, ID3v1MatchesMutagen) {
  for (const QString& name : gExpected.keys()) {
    SCOPED_TRACE(name.toStdString());
    const QJsonObject view = gExpected[name].toObject()["id3v1"].toObject();
    TID3v1Tag tag;
    ASSERT_EQ(tag.LoadFromFile(Fixture(name)) == 0, !view.isEmpty());
    if (view.isEmpty()) continue;
    EXPECT_EQ(tag.Title, view["title"].toString());
    EXPECT_EQ(tag.Artist, view["artist"].toString());
    EXPECT_EQ(tag.Album, view["album"].toString());
    EXPECT_EQ(tag.Year, view["year"].toString());
    EXPECT_EQ(tag.Comment, view["comment"].toString());
    EXPECT_EQ(tag.Genre, view["genre"].toString());
    // mutagen leaves out a track of 0, which an ID3v1.1 trailer still holds.
    const QString track = view["track"].toString();
    // Both readings are accepted because mutagen's view cannot tell a track of 0 from no track.
    if (track.isEmpty()) {
      EXPECT_TRUE(tag.TrackString.isEmpty() || tag.TrackString == "0");
    } else {
      EXPECT_EQ(tag.TrackString, track);
    }
  }
}

TEST(Fixtures, APEv2MatchesMutagen) {
  for (const QString& name : gExpected.keys()) {
    SCOPED_TRACE(name.toStdString());
    const QJsonObject view = gExpected[name].toObject()["ape"].toObject();
    TAPEv2Tag tag;
    ASSERT_EQ(tag.LoadFromFile(Fixture(name)) == 0, !view.isEmpty());
    if (view.isEmpty()) continue;
    const QJsonObject items = view["items"].toObject();
    // Catches items we read beyond mutagen's; the loop below catches those we miss.
    EXPECT_EQ(tag.Count(), items.size());
    for (const QString& key : items.keys()) {
      const QJsonObject item = items[key].toObject();
      const int index = tag.FrameExists(key);
      // The index is used on Frames next, so a missing item has to end the test here.
      ASSERT_GE(index, 0) << key.toStdString();
      if (item["kind"] == "text") {
        EXPECT_EQ(tag.Frames[index]->Format, ffApeText);
        EXPECT_EQ(tag.ReadFrameByNameAsText(key), item["value"].toString());
      } else {
        EXPECT_EQ(tag.Frames[index]->Format, ffBinary);
        EXPECT_EQ(Sha1(tag.Frames[index]->Value()), item["sha1"].toString());
      }
    }
  }
}

TEST(Fixtures, TagReaderFollowsTheChain) {
  // One reader serves all the files in turn, so a title or picture left over from the previous
  // file would show up as a mismatch.
  TTagReader reader;
  // A picture kind that expected.json names but this map lacks would silently become the enum's
  // zero value, so new kinds must be added here.
  const QMap<QString, TCoverArtType> kinds{{"none", TCoverArtType::none}, {"jpeg", TCoverArtType::jpeg},
                                           {"png", TCoverArtType::png}, {"bmp", TCoverArtType::bmp}};
  for (const QString& name : gExpected.keys()) {
    SCOPED_TRACE(name.toStdString());
    const QJsonObject view = gExpected[name].toObject()["reader"].toObject();
    const auto item = reader.ReadTags(Fixture(name));
    EXPECT_EQ(item->Title(), view["title"].toString());
    EXPECT_EQ(item->Artist(), view["artist"].toString());
    EXPECT_EQ(item->Album(), view["album"].toString());
    reader.ReadArtwork(Fixture(name));
    EXPECT_EQ(reader.PicType(), kinds.value(view["pic"].toString()));
    // Not a string when there is no picture hash to compare; the kind has been checked by then.
    if (view["pic_sha1"].isString()) {
      EXPECT_EQ(Sha1(reader.PicStream().Data()), view["pic_sha1"].toString());
    }
  }
}

TEST(Fixtures, ContainersAreNotMistakenForMpeg) {
  // The MP3 is the counter-check: a reader that never answered MPEG would pass the first three.
  const QMap<QString, TSourceFileType> types{{"id3.wav", sftWAVE}, {"id3.aiff", sftAIFF}, {"id3.dsf", sftDSF},
                                             {"lame_v23_v1.mp3", sftMPEG}};
  for (auto it = types.begin(); it != types.end(); ++it) {
    TID3v2Tag tag;
    ASSERT_EQ(tag.LoadFromFile(Fixture(it.key())), 0) << it.key().toStdString();
    EXPECT_EQ(tag.SourceFileType(), it.value()) << it.key().toStdString();
  }
  TID3v2Tag wav;
  wav.LoadFromFile(Fixture("id3.wav"));
  EXPECT_EQ(wav.WAVInfo.SamplesPerSec, 44100u);
  EXPECT_EQ(wav.WAVInfo.Channels, 2);
  TID3v2Tag aiff;
  aiff.LoadFromFile(Fixture("id3.aiff"));
  EXPECT_EQ(aiff.AIFFInfo.SampleRate, 44100.0);
  TID3v2Tag mp3;
  mp3.LoadFromFile(Fixture("lame_v23_v1.mp3"));
  EXPECT_EQ(mp3.BitRate, 128);
  EXPECT_TRUE(mp3.MPEGInfo.VBR);  // lame's Info header
}

// ---------------------------------------------------------------- writers read back

namespace {
// Parses the last 128 bytes, where an ID3v1 tag sits. mutagen returns its fields under ID3v2 frame
// names, and without a tag each value printed is an empty string.
const char* kReadV1 = R"(
import json, sys, mutagen.id3 as m
f = m.ParseID3v1(open(sys.argv[1], 'rb').read()[-128:]) or {}
t = lambda k: str(f[k].text[0]) if k in f else ''
print(json.dumps({'title': t('TIT2'), 'artist': t('TPE1'), 'album': t('TALB'), 'year': t('TDRC'),
                  'comment': t('COMM'), 'track': t('TRCK'), 'genre': f['TCON'].genres[0] if 'TCON' in f else ''}))
)";

// Text items come back as they are, binary ones as SHA-1. "@trailer" is added to the items, so the
// object has one entry more than the tag; it holds the ID3v1 title, or an empty string when there
// is no trailer.
const char* kReadApe = R"(
import json, sys, hashlib, mutagen.apev2 as a, mutagen.id3 as m
data = open(sys.argv[1], 'rb').read()
t = a.APEv2(sys.argv[1])
out = {k: (str(v) if isinstance(v, a.APETextValue) else hashlib.sha1(v.value).hexdigest()) for k, v in t.items()}
v1 = m.ParseID3v1(data[-128:])
out['@trailer'] = str(v1['TIT2'].text[0]) if v1 else ''
print(json.dumps(out))
)";

QString CopyFixture(const QString& name, const QString& as) {
  // The prefix keeps the copy from replacing a fixture in the same directory that other tests
  // read.
  const QString target = gDir + "/written-" + as;
  QFile::remove(target);
  EXPECT_TRUE(QFile::copy(Fixture(name), target));
  return target;
}
}  // namespace

namespace {
QByteArray Bytes(const QString& file) {
  QFile f(file);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

// ffmpeg's MPEG demuxer knows neither Lyrics3 blocks nor APEv2 tags and
// decodes them as audio (mutagen's own tags too); there the bytes before
// the tags are compared instead.
TEST(Writers, ID3v1AndLyricsReadBackByMutagen) {
  const QByteArray audio = AudioMd5(Fixture("plain.mp3"));
  const QByteArray plain = Bytes(Fixture("plain.mp3"));
  ASSERT_FALSE(audio.isEmpty());
  for (bool lyrics : {false, true}) {
    const QString file = CopyFixture("plain.mp3", lyrics ? "lyrics.mp3" : "v1.mp3");
    TID3v1Tag tag;
    // A hex escape takes in as many hex digits as follow, so the character after it must not be
    // one; the space here ends it.
    tag.Title = QString::fromUtf8("Caf\xC3\xA9 title");
    tag.Artist = "Writer Artist";
    tag.Album = "Writer Album";
    tag.Year = "1984";
    tag.Comment = "Short comment";
    tag.Track = 5;
    tag.Genre = "Jazz";
    if (lyrics) tag.SetLyrics(QString::fromUtf8("Ly\xC3\xADrics line"));
    ASSERT_EQ(tag.SaveToFile(file, lyrics), 0);
    ASSERT_EQ(tag.SaveToFile(file, lyrics), 0);  // a second save replaces, never stacks
    const QJsonObject back = Mutagen(kReadV1, file);
    EXPECT_EQ(back["title"].toString(), tag.Title);
    EXPECT_EQ(back["artist"].toString(), "Writer Artist");
    EXPECT_EQ(back["album"].toString(), "Writer Album");
    EXPECT_EQ(back["year"].toString(), "1984");
    EXPECT_EQ(back["comment"].toString(), "Short comment");
    EXPECT_EQ(back["track"].toString(), "5");
    EXPECT_EQ(back["genre"].toString(), "Jazz");
    // Tags are appended after the audio, so the old file must still be there, byte for byte, as
    // the start of the new one.
    EXPECT_EQ(Bytes(file).left(plain.size()), plain);
    if (!lyrics) {
      EXPECT_EQ(AudioMd5(file), audio);
    }
    // A fresh object can know the lyrics only from the file, which the one that saved them would
    // not prove.
    TID3v1Tag again;
    ASSERT_EQ(again.LoadFromFile(file), 0);
    EXPECT_EQ(again.GetLyrics(), tag.GetLyrics());
  }
}

TEST(Writers, APEv2ReadBackByMutagen) {
  struct {
    // kept chooses the audio check: -1 compares decoded audio, otherwise that many leading bytes
    // must be unchanged. For lame_v1.mp3 it is the size less the 128-byte ID3v1 trailer, whose
    // title must survive the save.
    const char* source;
    QString trailer;
    qsizetype kept;  // bytes before the old tags
  } cases[] = {{"plain.wv", "", -1}, {"lame_v1.mp3", "Only v1", Bytes(Fixture("lame_v1.mp3")).size() - 128},
               {"ape.wv", "", -1}, {"plain.mp3", "", Bytes(Fixture("plain.mp3")).size()}};
  QFile jpeg(Fixture("cover.jpg"));
  ASSERT_TRUE(jpeg.open(QIODevice::ReadOnly));
  TMemoryStream cover(jpeg.readAll());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const QByteArray audio = AudioMd5(Fixture(c.source));
    const QByteArray original = Bytes(Fixture(c.source));
    const QString file = CopyFixture(c.source, QString("ape-") + c.source);
    TAPEv2Tag tag;
    // The names are looked up below as "Title" and "Artist", and JSON keys are case-sensitive.
    tag.UpperCaseFieldNamesToWrite = false;
    tag.AddTextFrame("Title", QString::fromUtf8("Wr\xC3\xAEtten"));
    tag.AddTextFrame("Artist", "Writer");
    tag.SetListFrameText("Pairs", {"a=1"});
    tag.AddCoverArtFrame("Cover Art (Front)", &cover, "cover.jpg");
    ASSERT_EQ(tag.SaveToFile(file), 0);
    const QJsonObject back = Mutagen(kReadApe, file);
    // Title, Artist, Pairs and the cover make four; "@trailer" is the fifth.
    EXPECT_EQ(back.size(), 5);  // the old tag's items are gone
    EXPECT_EQ(back["Title"].toString(), QString::fromUtf8("Wr\xC3\xAEtten"));
    EXPECT_EQ(back["Artist"].toString(), "Writer");
    // The item's value is the file name, a zero byte and the picture. The zero is built as a
    // QByteArray because a string literal would end at it.
    EXPECT_EQ(back["Cover Art (Front)"].toString(), Sha1("cover.jpg" + QByteArray(1, '\0') + cover.Data()));
    EXPECT_EQ(back["@trailer"].toString(), c.trailer);
    if (c.kept < 0) {
      EXPECT_EQ(AudioMd5(file), audio);
    } else {
      EXPECT_EQ(Bytes(file).left(c.kept), original.left(c.kept));
    }
    TTagReader reader;
    if (c.trailer.isEmpty()) {
      reader.ReadArtwork(file);
      EXPECT_EQ(reader.PicType(), TCoverArtType::jpeg);
      EXPECT_EQ(reader.PicStream().Data(), cover.Data());
    }
  }
}
