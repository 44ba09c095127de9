/*
 * Makes M4A fixtures with ffmpeg and a Python script, and turns what ffmpeg, ffprobe and mutagen
 * say about a file into values a test can compare. Fixture creates a missing file through Make,
 * which may ask Fixture for another file to start from. All outside programs run through
 * TAsyncRun; the combined checks start several of them first and collect the results afterwards.
 * Decoding leaves its md5 sums in files beside the input, which are read and removed once ffmpeg
 * has ended. OurItems and Children give the library's tags and the raw atom structure for
 * comparison.
 */
#include "test_mp4_fixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <memory>

namespace Mp4Fixtures {
namespace {

// VV_SOURCE_DIR must name the source folder; unset, it leaves a path starting at /tests.
QString ScriptPath() { return qEnvironmentVariable("VV_SOURCE_DIR") + "/tests/containers/test_mp4_fixtures.py"; }

const QStringList kSine440 = {"-f", "lavfi", "-i", "sine=frequency=440:duration=2"};
const QStringList kSine880 = {"-f", "lavfi", "-i", "sine=frequency=880:duration=2"};
const QStringList kAac = {"-c:a", "aac", "-b:a", "48k", "-ac", "2"};
const QStringList kItems = {"-metadata", "title=Fixture Title", "-metadata", "artist=Fixture Artist",
                            "-metadata", "album=Fixture Album", "-metadata", "comment=Fixture comment",
                            "-metadata", "track=3/12", "-metadata", "disc=1/2", "-metadata", "genre=Ambient",
                            "-metadata", "date=2021"};

// A failure is reported but does not stop the caller. With "-v error" the error output holds only
// real complaints.
void Ffmpeg(const QStringList& Args, const QString& Out) {
  const TRun r = Run("ffmpeg", QStringList{"-v", "error", "-y"} + Args + QStringList{Out});
  if (r.ExitCode != 0) ADD_FAILURE() << "ffmpeg failed for " << Out.toStdString() << ": " << r.Err.toStdString();
}

// A name that matches no branch makes nothing, and Fixture then returns the path of a file that
// does not exist.
void Make(const QString& Name, const QString& Path) {
  const QString dir = Dir();
  if (Name == "moovlast.m4a") Ffmpeg(kSine440 + kAac + kItems, Path);
  if (Name == "faststart.m4a") Ffmpeg(kSine440 + kAac + kItems + QStringList{"-movflags", "+faststart"}, Path);
  if (Name == "twotrack_moovlast.m4a")
    Ffmpeg(kSine440 + kSine880 + QStringList{"-map", "0", "-map", "1"} + kAac + QStringList{"-metadata", "title=Two"},
           Path);
  if (Name == "twotrack_faststart.m4a")
    Ffmpeg(kSine440 + kSine880 + QStringList{"-map", "0", "-map", "1"} + kAac +
               QStringList{"-metadata", "title=Two", "-movflags", "+faststart"},
           Path);
  if (Name == "cover.m4a") {
    const QString png = dir + "/cover.png";
    Ffmpeg({"-f", "lavfi", "-i", "color=red:s=32x32:d=1", "-frames:v", "1"}, png);
    Ffmpeg(kSine440 + QStringList{"-i", png, "-map", "0", "-map", "1"} + kAac +
               QStringList{"-c:v", "copy", "-disposition:v", "attached_pic", "-metadata", "title=With Cover"},
           Path);
  }
  if (Name == "mutagen.m4a") {
    // Copied first, as the script tags the file it is given and the shared fixture must stay
    // unchanged.
    QFile::copy(Fixture("moovlast.m4a"), Path);
    EXPECT_EQ(Script({"mutagen-tag", Path}).ExitCode, 0);
  }
  if (Name == "co64.m4a") {
    EXPECT_EQ(Script({"rebuild", Fixture("twotrack_faststart.m4a"), Path, "--co64"}).ExitCode, 0);
  }
  if (Name == "adts.m4a") Ffmpeg(kSine440 + kAac + QStringList{"-f", "adts"}, Path);
}

// The low 32 bits hold two 16-bit numbers: track 3 of 12 is 0x0003000C and becomes [3, 12].
QJsonValue Tuple(TMP4AtomData& Data) {
  uint32_t low = 0;
  Data.GetAsInteger48(low);
  return QJsonArray{int(low >> 16), int(low & 0xFFFF)};
}

// The atom name decides before the data type. A cover is represented by its byte count alone, and
// numbers become doubles, as JSON has no separate integers.
QJsonValue ValueOf(const TMP4Atom& Atom, TMP4AtomData& Data) {
  const QString id = AtomNameToStr(Atom.ID);
  if (id == "covr") return QJsonObject{{"cover", int(Data.Data.Data().size())}};
  if (id == "trkn" || id == "disk") return Tuple(Data);
  if (Data.DataType == 1) return Data.GetAsText();
  return double(Data.GetAsInteger());
}

}  // namespace

TAsyncRun::TAsyncRun(const QString& Program, const QStringList& Args) : FProcess(std::make_unique<QProcess>()) {
  FProcess->start(Program, Args);
  // With its input closed, a program that reads from it sees the end at once and does not wait.
  FProcess->closeWriteChannel();
}

// Covers a run that was never waited for: the process is killed and reaped before its QProcess
// goes away.
TAsyncRun::~TAsyncRun() {
  if (FProcess->state() != QProcess::NotRunning) {
    FProcess->kill();
    FProcess->waitForFinished();
  }
}

TRun TAsyncRun::Wait() {
  TRun r;
  // A program that does not start within 10 seconds gives the default result, exit code -1 and no
  // output.
  if (!FProcess->waitForStarted(10000)) return r;
  FProcess->waitForFinished(-1);
  // A crash has no usable exit code and also counts as -1.
  r.ExitCode = FProcess->exitStatus() == QProcess::NormalExit ? FProcess->exitCode() : -1;
  r.Out = FProcess->readAllStandardOutput();
  r.Err = FProcess->readAllStandardError();
  return r;
}

TRun Run(const QString& Program, const QStringList& Args) { return TAsyncRun(Program, Args).Wait(); }

TRun Script(const QStringList& Args) { return Run("/usr/bin/python3", QStringList{ScriptPath()} + Args); }

QString Dir() {
  // Static, so all fixtures of one program run share a folder, which is removed when the program
  // ends.
  static std::unique_ptr<QTemporaryDir> dir = std::make_unique<QTemporaryDir>();
  return dir->path();
}

QString Fixture(const QString& Name) {
  const QString path = Dir() + "/" + Name;
  // The file itself serves as the cache: once it exists, it is not made again.
  if (!QFile::exists(path)) Make(Name, path);
  return path;
}

QString CopyOf(const QString& Name, const QString& Folder) {
  QDir().mkpath(Folder);
  const QString path = Folder + "/" + Name;
  // QFile::copy refuses to overwrite, so an earlier copy is removed first.
  QFile::remove(path);
  QFile::copy(Fixture(Name), path);
  // A copy takes over the source's permissions; setting them gives each test the same mode,
  // writable by the owner.
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  return path;
}

// An unreadable file gives the same empty result as an empty one.
QByteArray ReadAll(const QString& Path) {
  QFile f(Path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed ASSERT only leaves this function; the calling test goes on.
void WriteAll(const QString& Path, const QByteArray& Bytes) {
  QFile f(Path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(Bytes);
}

// Hidden is needed for names that begin with a dot.
QStringList TempFiles(const QString& Folder) { return QDir(Folder).entryList({"*.tmp"}, QDir::Files | QDir::Hidden); }

namespace {

// One run decodes every track into its own md5 file; stderr holds only
// ffmpeg's complaints.
QStringList DecodeArgs(const QString& Path, int Tracks, QStringList& Outs) {
  // Fills Outs in track order: two tracks of a.m4a give a.m4a.0.md5 and a.m4a.1.md5. Decoded must
  // get the same list.
  QStringList args{"-v", "error", "-y", "-i", Path};
  for (int k = 0; k < Tracks; ++k) {
    Outs << Path + QString(".%1.md5").arg(k);
    args << "-map" << QString("0:a:%1").arg(k) << "-f" << "md5" << Outs.last();
  }
  return args;
}

// A bad exit code is added to Errors, so a caller needs to test only that. A missing md5 file adds
// an empty string, which keeps Md5 at one entry per track.
TDecode Decoded(const TRun& R, const QStringList& Outs) {
  TDecode d;
  d.Errors = R.Err;
  if (R.ExitCode != 0) d.Errors += "exit code " + QByteArray::number(R.ExitCode);
  for (const QString& out : Outs) {
    d.Md5 << QString::fromUtf8(ReadAll(out).trimmed());
    // Removed so that a later decode cannot pick up an old sum.
    QFile::remove(out);
  }
  return d;
}

const QStringList kPacketArgs{"-v", "error", "-show_entries", "packet=stream_index,pos", "-of", "csv=p=0"};

QList<QPair<int, qint64>> Packets(const TRun& R) {
  QList<QPair<int, qint64>> out;
  for (const QByteArray& line : R.Out.split('\n')) {
    const QList<QByteArray> f = line.trimmed().split(',');
    // Skips the empty piece after the last line break and lines without exactly two fields.
    if (f.size() == 2) out.append({f[0].toInt(), f[1].toLongLong()});
  }
  return out;
}

QJsonObject Items(const TRun& R) {
  EXPECT_EQ(R.ExitCode, 0) << R.Err.toStdString();
  return QJsonDocument::fromJson(R.Out).object();
}
}  // namespace

TDecode Decode(const QString& Path, int Tracks) {
  QStringList outs;
  // Must come before Decoded, because it fills outs.
  const QStringList args = DecodeArgs(Path, Tracks, outs);
  return Decoded(Run("ffmpeg", args), outs);
}

QList<QPair<int, qint64>> PacketPositions(const QString& Path) { return Packets(Run("ffprobe", kPacketArgs + QStringList{Path})); }

QJsonObject MutagenItems(const QString& Path) { return Items(Script({"dump", Path})); }

TChecks CheckAll(const QString& Path, int Tracks) {
  QStringList outs;
  // All three programs are started before the first Wait, so the check takes about as long as the
  // slowest one.
  TAsyncRun decode("ffmpeg", DecodeArgs(Path, Tracks, outs));
  TAsyncRun probe("ffprobe", kPacketArgs + QStringList{Path});
  TAsyncRun dump("/usr/bin/python3", {ScriptPath(), "dump", Path});
  TChecks c;
  c.Decoded = Decoded(decode.Wait(), outs);
  c.Packets = Packets(probe.Wait());
  c.Items = Items(dump.Wait());
  return c;
}

// Paths must not be empty, since splitting empty output still gives one line and the count check
// would fail.
QList<TChecks> CheckMany(const QStringList& Paths, int Tracks) {
  QStringList args{"-v", "error", "-y"};
  for (const QString& path : Paths) args << "-i" << path;
  QStringList outs;
  for (int f = 0; f < Paths.size(); ++f)
    for (int k = 0; k < Tracks; ++k) {
      // Sums are listed file by file: with two tracks, those of the second file are entries 2 and
      // 3, which mid() picks out below.
      outs << Paths[f] + QString(".%1.md5").arg(k);
      args << "-map" << QString("%1:a:%2").arg(f).arg(k) << "-f" << "md5" << outs.last();
    }
  TAsyncRun decode("ffmpeg", args);
  TAsyncRun dump("/usr/bin/python3", QStringList{ScriptPath(), "dump"} + Paths);
  QList<TChecks> out(Paths.size());
  // Each file gets its own ffprobe, at most four at a time, while ffmpeg and the script are still
  // running.
  constexpr int kAtOnce = 4;
  for (int first = 0; first < Paths.size(); first += kAtOnce) {
    std::vector<std::unique_ptr<TAsyncRun>> probes;
    for (int f = first; f < std::min<int>(first + kAtOnce, Paths.size()); ++f)
      probes.push_back(std::make_unique<TAsyncRun>("ffprobe", kPacketArgs + QStringList{Paths[f]}));
    for (size_t k = 0; k < probes.size(); ++k) out[first + int(k)].Packets = Packets(probes[k]->Wait());
  }
  const TRun decoded = decode.Wait();
  for (int f = 0; f < Paths.size(); ++f) out[f].Decoded = Decoded(decoded, outs.mid(f * Tracks, Tracks));
  // Complaints name no input: find whose they are one file at a time.
  if (!decoded.Err.isEmpty() || decoded.ExitCode != 0)
    for (int f = 0; f < Paths.size(); ++f) out[f].Decoded = Decode(Paths[f], Tracks);
  const TRun dumped = dump.Wait();
  // The script prints one JSON line per path in the order given. The loop below is bounded by both
  // counts, so missing lines leave empty items.
  const QList<QByteArray> lines = dumped.Out.trimmed().split('\n');
  EXPECT_EQ(lines.size(), Paths.size()) << dumped.Err.toStdString();
  for (int f = 0; f < Paths.size() && f < lines.size(); ++f) out[f].Items = QJsonDocument::fromJson(lines[f]).object();
  return out;
}

QJsonObject OurItems(TMP4Tag& Tag) {
  QJsonObject out;
  for (const auto& atom : Tag.Atoms) {
    QString key = AtomNameToStr(atom->ID);
    // Free-form atoms all share the name "----", so mean and name are added to tell them apart;
    // both must be present.
    if (key == "----") key += ":" + atom->mean->GetAsText() + ":" + atom->name->GetAsText();
    // Starts from the values already stored, so atoms with the same key add to one list and do not
    // replace each other.
    QJsonArray values = out.value(key).toArray();
    for (const auto& data : atom->Datas) values.append(ValueOf(*atom, *data));
    out[key] = values;
  }
  return out;
}

// Lists the atoms of one level, goes into the first one with the wanted name and repeats; an empty
// Path gives the top level. A name that is not found gives an empty list, just like a parent
// without children.
QList<TTopAtom> Children(const QByteArray& File, const QList<QByteArray>& Path) {
  qint64 begin = 0, end = File.size();
  for (int depth = 0; depth <= Path.size(); ++depth) {
    QList<TTopAtom> level;
    for (qint64 pos = begin; pos + 8 <= end;) {
      const auto* b = reinterpret_cast<const uchar*>(File.constData()) + pos;
      qint64 size = qFromBigEndian<quint32>(b);
      // Size 1 means that the real size follows the name as a 64-bit number.
      if (size == 1) size = qint64(qFromBigEndian<quint64>(b + 8));
      // A size below the 8-byte header, zero included, ends the level and would otherwise keep pos
      // from moving on properly.
      if (size < 8) break;
      level.append({File.mid(pos + 4, 4), pos, size});
      pos += size;
    }
    if (depth == Path.size()) return level;
    auto it = std::find_if(level.begin(), level.end(), [&](const TTopAtom& a) { return a.Name == Path[depth]; });
    if (it == level.end()) return {};
    // "meta" has 4 bytes of version and flags before its children: for one at 100 they start at
    // 112, for other atoms at 108.
    begin = it->Start + 8 + (Path[depth] == "meta" ? 4 : 0);
    end = it->Start + it->Size;
  }
  return {};
}

QList<TTopAtom> TopLevel(const QByteArray& File) { return Children(File, {}); }

}  // namespace Mp4Fixtures
