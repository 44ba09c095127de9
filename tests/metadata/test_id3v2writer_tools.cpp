// Files our writer wrote, read back by mutagen and ffprobe, with the audio
// decoded by ffmpeg before and after; and a save loop killed at random
// points, after which the file is always one the loop wrote whole.
#include "SaveLoopStep.h"
#include "TagTestUtil.h"
#include "metadata/ID3v2Library.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace tt;

namespace {

// Set by ToolFixtures::SetUp before the first test and read through Fixture. The tests share what
// lies there, so a test that writes must work on a Copy.
QString gDir;

QString Fixture(const QString& name) { return gDir + "/" + name; }

// Out and Err are filled even when Ok is false, so a caller can still show what a failed program
// said.
struct TRun {
  QByteArray Out, Err;
  bool Ok = false;
};

TRun RunTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  TRun r;
  // The order matters: exit status and code mean something only once the process has finished. A
  // program that cannot be started makes waitForFinished return false, so it counts as failed too.
  // With -1 there is no time limit, and a hanging tool would hang the test run.
  r.Ok = p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  r.Out = p.readAllStandardOutput();
  r.Err = p.readAllStandardError();
  return r;
}

// Unlike RunTool, this records a test failure with the tool's stderr. The failure is not fatal, so
// callers must look at the result before using files the tool should have made.
bool Tool(const QString& program, const QStringList& args) {
  const TRun r = RunTool(program, args);
  if (!r.Ok) ADD_FAILURE() << program.toStdString() << ": " << r.Err.toStdString();
  return r.Ok;
}

// The decoded audio's MD5 of each file, all in one ffmpeg run.
QByteArrayList AudioMd5s(const QStringList& files, const QString& scratch) {
  QStringList args = {"-nostdin", "-v", "error", "-y"};
  // ffmpeg wants the inputs first, and applies options to the output that follows them, so -map
  // and -f are repeated for each output. Two files give "-i a -i b -map 0:a -f md5 0.md5 -map 1:a
  // -f md5 1.md5", with the outputs inside scratch.
  for (const auto& f : files) args << "-i" << f;
  for (int i = 0; i < files.size(); ++i)
    args << "-map" << QStringLiteral("%1:a").arg(i) << "-f" << "md5" << QStringLiteral("%1/%2.md5").arg(scratch).arg(i);
  QByteArrayList out;
  // A failed run returns an empty list, which the caller notices by its size.
  if (!Tool("ffmpeg", args)) return out;
  for (int i = 0; i < files.size(); ++i) out << ReadFile(QStringLiteral("%1/%2.md5").arg(scratch).arg(i)).trimmed();
  return out;
}

// mutagen's view of each file's tag: version, title, artist, comment,
// picture size.
const char* const kMutagen = R"(
import json, sys
import mutagen.id3, mutagen.wave, mutagen.aiff, mutagen.dsf
out = []
for f in sys.argv[1:]:
    kind = {"wav": mutagen.wave.WAVE, "aiff": mutagen.aiff.AIFF, "dsf": mutagen.dsf.DSF}.get(f.rsplit(".", 1)[1])
    tags = kind(f).tags if kind else mutagen.id3.ID3(f)
    comm = tags.getall("COMM")
    apic = tags.getall("APIC")
    out.append({"version": tags.version[1], "title": str(tags["TIT2"]), "artist": str(tags["TPE1"]),
                "comment": str(comm[0]) if comm else "", "picture": len(apic[0].data) if apic else 0,
                "txxx": len(str(tags.getall("TXXX")[0])) if tags.getall("TXXX") else 0})
print(json.dumps(out))
)";

// The views come back in the order of the files. If the script fails on one file it prints
// nothing, and the array is empty for all of them; the caller must compare sizes before indexing.
QJsonArray Mutagen(const QStringList& files) {
  return QJsonDocument::fromJson(RunTool("/usr/bin/python3", QStringList{"-c", kMutagen} + files).Out).array();
}

void MakeDsf(const QString& path) {
  const int count = 2822400 / 100;
  // One bit per sample: 28224 samples are 3528 bytes a channel, 7056 for two. The chunk size
  // counts its own 12-byte header, so it is 7068, and the whole file is 28 + 52 + 7068 = 7148
  // bytes.
  const QByteArray data = QByteArray("data") + LE64(12 + count / 8 * 2) + QByteArray(count / 8 * 2, '\x69');
  const QByteArray fmt = QByteArray("fmt ") + LE64(52) + LE32(1) + LE32(0) + LE32(2) + LE32(2) + LE32(2822400) +
                         LE32(1) + LE64(count) + LE32(4096) + LE32(0);
  const uint64_t total = 28 + fmt.size() + data.size();
  ASSERT_TRUE(WriteFile(path, QByteArray("DSD ") + LE64(28) + LE64(total) + LE64(0) + fmt + data));
}

// Makes the fixtures once for all tests here. plain.wav comes first because the other audio files
// but the DSF are converted from it. A failed ASSERT ends SetUp, and gtest then runs no tests. The
// directory lives as long as this object, which gtest deletes at the end.
class ToolFixtures : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    gDir = FDir.path();
    const QString ff = "ffmpeg";
    const QStringList quiet = {"-nostdin", "-v", "error", "-y"};
    // bitexact: no LIST-INFO chunk, which ffprobe would prefer to our tag.
    ASSERT_TRUE(Tool(ff, quiet + QStringList{"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", "-ac", "2",
                                              "-ar", "44100", "-fflags", "+bitexact", Fixture("plain.wav")}));
    ASSERT_TRUE(Tool(ff, quiet + QStringList{"-i", Fixture("plain.wav"), "-rf64", "always", "-fflags", "+bitexact",
                                              Fixture("plain.rf64.wav")}));
    ASSERT_TRUE(Tool(ff, quiet + QStringList{"-i", Fixture("plain.wav"), Fixture("plain.aiff")}));
    // Starts out with an ID3v2.3 tag, so that saving over an existing tag is covered, and with
    // version 4 in the test also a change of version.
    ASSERT_TRUE(Tool(ff, quiet + QStringList{"-i", Fixture("plain.wav"), "-metadata", "title=Old", "-id3v2_version",
                                              "3", "-c:a", "libmp3lame", "-b:a", "128k", Fixture("tagged.mp3")}));
    ASSERT_TRUE(Tool("lame", {"--quiet", "-b", "128", Fixture("plain.wav"), Fixture("plain.mp3")}));
    ASSERT_TRUE(Tool(ff, quiet + QStringList{"-f", "lavfi", "-i", "color=c=red:s=64x64", "-frames:v", "1",
                                              Fixture("cover.png")}));
    ASSERT_TRUE(Tool("lame", {"--quiet", "-V", "5", "--resample", "32", Fixture("plain.wav"), Fixture("vbr32.mp3")}));
    MakeDsf(Fixture("plain.dsf"));
  }

 private:
  QTemporaryDir FDir;
};

// The initializer runs before main, which registers the environment in time for the test run.
// gtest takes ownership, so nothing here may delete it.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new ToolFixtures);

class WriterTools : public ::testing::Test {
 protected:
  QString Copy(const QString& fixture, const QString& name) {
    const QString to = FDir.path() + "/" + name;
    // QFile::copy refuses to overwrite, and names such as "model" and "t0" are used again within
    // one test.
    QFile::remove(to);
    EXPECT_TRUE(QFile::copy(Fixture(fixture), to));
    return to;
  }
  QTemporaryDir FDir;
};

// Also called on a tag loaded from a file that already has these frames; the checks expect the
// same values after either round.
void FillTag(TID3v2Tag& tag) {
  tag.SetUnicodeText("TIT2", QString::fromUtf8("Wrïter títle ✓"));
  tag.SetUnicodeText("TPE1", "Artist");
  tag.SetUnicodeComment("COMM", "A comment", {'e', 'n', 'g'}, "");
  tag.SetUnicodeCoverPictureFromFile("APIC", "cover", Fixture("cover.png"), "image/png", 3);
}

}  // namespace

TEST_F(WriterTools, MutagenAndFfprobeReadWhatWeWrote) {
  struct TCase {
    const char* Fixture;
    const char* Name;
    int Version;
    bool Mutagen;  // mutagen has no RF64 reader
  } cases[] = {{"plain.mp3", "a.mp3", 3, true},      {"tagged.mp3", "b.mp3", 4, true},
               {"plain.wav", "a.wav", 3, true},      {"plain.rf64.wav", "a.rf64", 3, false},
               {"plain.aiff", "a.aiff", 4, true},    {"plain.dsf", "a.dsf", 3, true}};
  // Each file gets a new tag (kept as a copy), then a grown one over it.
  QStringList originals, saved, forMutagen;
  // Runs parallel to forMutagen: append to both or to neither. Five mutagen cases with two rounds
  // each give ten entries.
  QList<int> versions;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString f = Copy(c.Fixture, c.Name);
    for (int round = 0; round < 2; ++round) {
      TID3v2Tag tag;
      if (round == 1) {
        ASSERT_EQ(tag.LoadFromFile(f), 0);
        // A TXXX body made by hand: zero encoding byte, description, zero terminator, value. That
        // is 1 + 3 + 1 + 6000 = 6005 bytes, of which mutagen should report the 6000 of the value.
        tag.Frames[tag.AddFrame("TXXX")]->SetBody(B({0}) + "big" + B({0}) + QByteArray(6000, 'x'));
      }
      FillTag(tag);
      // Must follow LoadFromFile, which sets MajorVersion from the file.
      tag.MajorVersion = uint8_t(c.Version);
      ASSERT_EQ(tag.SaveToFile(f), 0);
      if (round == 0 && c.Mutagen) {
        // The case's name stays at the end because the Python script picks its reader by the last
        // extension. The "/first." part is what the TXXX check below looks for.
        const QString first = FDir.path() + "/first." + c.Name;
        ASSERT_TRUE(QFile::copy(f, first));
        forMutagen << first;
        versions << c.Version;
      }
    }
    originals << Fixture(c.Fixture);
    saved << f;
    if (c.Mutagen) {
      forMutagen << f;
      versions << c.Version;
    }
  }
  // Originals go in before saved files, so with six cases md5[0] pairs with md5[6].
  const QByteArrayList md5 = AudioMd5s(originals + saved, FDir.path());
  ASSERT_EQ(md5.size(), 2 * saved.size());
  for (int i = 0; i < saved.size(); ++i) {
    SCOPED_TRACE(saved[i].toStdString());
    // Two missing hashes would compare equal, so emptiness is checked on its own.
    EXPECT_FALSE(md5[i].isEmpty());
    EXPECT_EQ(md5[i], md5[i + saved.size()]);
    const TRun probe = RunTool("ffprobe", {"-v", "warning", "-show_entries", "format_tags=title", "-of",
                                           "default=nw=1:nk=1", saved[i]});
    EXPECT_TRUE(probe.Ok);
    // The DSF demuxer says this of every DSF file; nothing else may be said.
    QString warnings = QString::fromUtf8(probe.Err);
    // The dot does not match a line break, so this removes only the lines with that message and
    // leaves other warnings to fail the test.
    warnings.remove(QRegularExpression(".*Estimating duration from bitrate.*\n"));
    EXPECT_EQ(warnings.toStdString(), "");
    EXPECT_EQ(QString::fromUtf8(probe.Out).trimmed(), QString::fromUtf8("Wrïter títle ✓"));
  }
  const QJsonArray views = Mutagen(forMutagen);
  ASSERT_EQ(views.size(), forMutagen.size());
  const qint64 cover = QFileInfo(Fixture("cover.png")).size();
  for (int i = 0; i < views.size(); ++i) {
    SCOPED_TRACE(forMutagen[i].toStdString());
    const QJsonObject m = views[i].toObject();
    EXPECT_EQ(m["version"].toInt(), versions[i]);
    EXPECT_EQ(m["title"].toString(), QString::fromUtf8("Wrïter títle ✓"));
    EXPECT_EQ(m["artist"].toString(), "Artist");
    EXPECT_EQ(m["comment"].toString(), "A comment");
    EXPECT_EQ(m["picture"].toInt(), cover);
    EXPECT_EQ(m["txxx"].toInt(), forMutagen[i].contains("/first.") ? 0 : 6000);
  }
}

TEST_F(WriterTools, AKilledSaveLeavesTheOldOrTheNewFile) {
  constexpr int kSteps = 40;
  for (const char* fixture : {"plain.mp3", "plain.wav"}) {
    SCOPED_TRACE(fixture);
    // Every state the loop passes through, saved in this process.
    const QString model = Copy(fixture, "model");
    // Starts with the untouched file, since the kill may come before the first save is complete.
    // With 40 steps the set holds at most 41 hashes. The child has to write the same bytes as this
    // loop, or the lookup fails without any damage.
    QSet<QByteArray> states{QCryptographicHash::hash(ReadFile(model), QCryptographicHash::Sha1)};
    QElapsedTimer clock;
    clock.start();
    TID3v2Tag tag;
    for (int i = 0; i < kSteps; ++i) {
      SaveLoopTag(tag, i);
      ASSERT_EQ(tag.SaveToFile(model), 0);
      states.insert(QCryptographicHash::hash(ReadFile(model), QCryptographicHash::Sha1));
    }
    // Milliseconds, turned into microseconds for the random delay: 80 gives 0 to 79999. The floor
    // of 5 keeps the range from being empty when the loop is very quick.
    const qint64 span = std::max<qint64>(clock.elapsed(), 5);
    for (int trial = 0; trial < 8; ++trial) {
      const QString f = Copy(fixture, QStringLiteral("t%1").arg(trial));
      QProcess child;
      child.start(QStringLiteral(VV_SAVE_LOOP), {f, QString::number(kSteps)});
      // Waiting for the child's first output keeps its start-up time out of the random delay.
      ASSERT_TRUE(child.waitForReadyRead(10000));
      QThread::usleep(QRandomGenerator::global()->bounded(span * 1000));
      child.kill();
      // The file is read only after the child is gone, so nothing is still writing to it. A child
      // that finished before the kill left the last state, which is in the set as well.
      child.waitForFinished(10000);
      EXPECT_TRUE(states.contains(QCryptographicHash::hash(ReadFile(f), QCryptographicHash::Sha1)))
          << "trial " << trial;
    }
  }
}

TEST_F(WriterTools, FurtherFramesReadByMutagenAndVbrPlayTime) {
  const QString f = Copy("plain.mp3", "frames.mp3");
  TID3v2Tag tag;
  tag.SetUnicodeText("TIT2", "t");
  tag.SetUnicodeText("TPE1", "a");
  tag.SetPopularimeterByEmail("me@x", 196, 7);
  tag.SetUFIDByOwnerIdentifier("http://owner", "id-1");
  tag.SetUnicodeTXXXByDescription("Mood", QString::fromUtf8("grün"));
  tag.SetUnicodeUserDefinedURLLinkByDescription("Home", "http://home");
  // TIPL belongs to ID3v2.4, so the version is set before that frame is added.
  tag.MajorVersion = 4;
  tag.SetUnicodeListFrame("TIPL", {"producer=P", "mix=M"});
  ASSERT_EQ(tag.SaveToFile(f), 0);
  // mutagen finds these frames by ID, colon and email, owner or description. A missing one raises
  // an error, so nothing is printed and the comparison fails.
  const char* code = R"(
import sys, mutagen.id3 as id3
t = id3.ID3(sys.argv[1])
p, u, x, w, l = t["POPM:me@x"], t["UFID:http://owner"], t["TXXX:Mood"], t["WXXX:Home"], t["TIPL"]
print(p.rating, p.count, u.data.decode(), x.text[0], w.url, l.people)
)";
  EXPECT_EQ(QString::fromUtf8(RunTool("/usr/bin/python3", {"-c", code, f}).Out).trimmed(),
            QString::fromUtf8("196 7 id-1 grün http://home [['producer', 'P'], ['mix', 'M']]"));

  // 32 kHz: the frame length is not 26 ms.
  TID3v2Tag vbr;
  vbr.LoadFromFile(Fixture("vbr32.mp3"));
  ASSERT_TRUE(vbr.MPEGInfo.VBR);
  const double seconds = RunTool("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                             "default=nw=1:nk=1", Fixture("vbr32.mp3")}).Out.trimmed().toDouble();
  // A frame of 1152 samples lasts 36 ms at 32 kHz. Half a second needs at least 14 frames, so
  // counting 26 ms for each would be about 0.14 s short, well outside the tolerance of two frames.
  EXPECT_NEAR(vbr.PlayTime(), seconds, 0.08);
}
