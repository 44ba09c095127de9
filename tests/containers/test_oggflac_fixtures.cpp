/*
 * Builds audio and image samples with command line encoders when a test first asks for them, and
 * questions files with independent tools so that tests have an outside opinion to compare with.
 * Fixture looks a name up in a store shared by the whole process; on a miss Make creates the file,
 * calling Fixture again for its ingredients. Nearly all programs start through Run, and Mutagen
 * uses it to pass the embedded Python script a command name with its arguments. The remaining
 * functions turn the tools' output into strings, lists or JSON, where an empty problem string
 * means that nothing was reported.
 */
#include "test_oggflac_fixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>

namespace oggflac {
namespace {

// Commands of the mutagen helper; every answer is one line of JSON or text.
const char kMutagenScript[] = R"PY(
import sys, json, base64, hashlib, io
from mutagen.ogg import OggPage
from mutagen.flac import FLAC, Picture
import mutagen, mutagen.ogg

def pic_json(p):
    return {"type": p.type, "mime": p.mime, "desc": p.desc, "width": p.width, "height": p.height,
            "depth": p.depth, "colors": p.colors, "size": len(p.data), "md5": hashlib.md5(p.data).hexdigest()}

def header_packets(path):
    fh = open(path, "rb")
    pages = []
    while True:
        try:
            pages.append(OggPage(fh))
        except (EOFError, mutagen.ogg.error):
            break
    packets = OggPage.to_packets([p for p in pages if p.serial == pages[0].serial], strict=False)
    header = []
    for p in packets[1:]:
        if p[:2] in (b"\xff\xf8", b"\xff\xf9"):
            break
        header.append(p)
    return header

def tags(path):
    if path.endswith(".flac"):
        f = FLAC(path)
        pics = [pic_json(p) for p in f.pictures]
    elif path.endswith(".oga"):
        f = mutagen.File(path)
        pics = [pic_json(Picture(p[4:])) for p in header_packets(path) if p[0] & 0x7F == 6]
    else:
        f = mutagen.File(path)
        pics = [pic_json(Picture(base64.b64decode(v))) for k, v in f.tags if k.upper() == "METADATA_BLOCK_PICTURE"]
    comments = [[k, v] for k, v in f.tags if k.upper() != "METADATA_BLOCK_PICTURE"] if f.tags is not None else []
    vendor = f.tags.vendor if f.tags is not None else ""
    print(json.dumps({"vendor": vendor, "comments": comments, "pictures": pics}))

def pages(*paths):
    for path in paths:
        pages_of(path)

def pages_of(path):
    data = open(path, "rb").read()
    fh = io.BytesIO(data)
    seq = {}
    problems = []
    while fh.tell() < len(data):
        start = fh.tell()
        try:
            p = OggPage(fh)
        except (EOFError, mutagen.ogg.error):
            break  # a tail that is no whole page
        if p.write() != data[start:fh.tell()]:
            problems.append("page at %d differs when written again" % start)
        want = seq.get(p.serial, 0)
        if p.sequence != want:
            problems.append("serial %x page %d where %d was due" % (p.serial, p.sequence, want))
        seq[p.serial] = p.sequence + 1
    print("; ".join(problems))

def addpic(path, png, count, size):
    f = mutagen.File(path)
    pic = Picture()
    pic.type = 3
    pic.mime = "image/png"
    pic.desc = "noise"
    pic.width = pic.height = int(size)
    pic.depth = 24
    pic.data = open(png, "rb").read()
    value = base64.b64encode(pic.write()).decode("ascii")
    for i in range(int(count)):
        f.tags.append(("METADATA_BLOCK_PICTURE", value))
    f.save()

def packets(*paths):
    for path in paths:
        packets_of(path)

def packets_of(path):
    fh = open(path, "rb")
    pages = []
    while True:
        try:
            pages.append(OggPage(fh))
        except EOFError:
            break
    first = pages[0].serial
    sizes = [len(p) for p in OggPage.to_packets([p for p in pages if p.serial == first], strict=False)]
    print(json.dumps(sizes[:4]))

def oggflac(path):
    import mutagen.oggflac
    declared = mutagen.oggflac.OggFLAC(path).info.packets
    header = header_packets(path)
    pictures = len([p for p in header if p[0] & 0x7F == 6])
    out = io.StringIO()
    stdout, sys.stdout = sys.stdout, out
    pages_of(path)
    sys.stdout = stdout
    print(json.dumps({"declared": declared, "counted": len(header), "pictures": pictures,
                      "pages": out.getvalue().strip()}))

def vendor(path, text):
    f = mutagen.File(path)
    f.tags.vendor = text
    f.save()

cmd = sys.argv[1]
{"tags": tags, "pages": pages, "addpic": addpic, "packets": packets, "vendor": vendor,
 "oggflac": oggflac}[cmd](*sys.argv[2:])
)PY";

// Dir deletes its files when destroyed, so the paths in Made last as long as this object. Lock
// guards Made, not the making of the files.
struct TFixtures {
  QTemporaryDir Dir;
  std::mutex Lock;
  QMap<QString, QString> Made;
};

// A function-local static is built on the first call and destroyed at normal process exit, which
// is when the temporary directory goes away.
TFixtures& Store() {
  static TFixtures store;
  return store;
}

// Returns void because the gtest ASSERT macros need it; a failure carries the full command line
// and the program's error output.
void MustRun(const QString& program, const QStringList& args) {
  const TRunResult r = Run(program, args);
  ASSERT_EQ(r.ExitCode, 0) << program.toStdString() << " " << args.join(' ').toStdString() << "\n"
                           << r.Err.toStdString();
}

// How each fixture is made; names are those of the header.
void Make(const QString& name, const QString& out) {
  auto in = [](const QString& n) { return Fixture(n); };
  // An empty path for .wav and .png stops sine.wav from asking for itself without end; the images
  // need no sound. For the other names this line creates sine.wav if it is not there yet.
  const QString wav = name.endsWith(".wav") || name.endsWith(".png") ? QString() : in("sine.wav");
  if (name == "sine.wav") {
    // Dropping the metadata and asking for bitexact output keeps encoder details out of the WAV,
    // so they cannot turn up as tags in files made from it.
    MustRun("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2",
                       "-ac", "2", "-bitexact", "-map_metadata", "-1", out});
  } else if (name == "cover.png") {
    MustRun("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=red:s=16x16", "-frames:v", "1", out});
  } else if (name == "noise.png") {
    MustRun("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=gray:s=96x96", "-vf", "noise=alls=100:allf=t",
                       "-frames:v", "1", out});
  } else if (name == "tags.opus") {
    // A delay limit of 100 ms forces short pages: two seconds of sound need about twenty audio
    // pages, where the default limit of one second would need only a few.
    MustRun("opusenc", {"--quiet", "--max-delay", "100", "--title", "Opus Title", "--artist", "Opus Artist",
                        "--album", "Opus Album", "--comment", "comment=first line", "--picture", in("cover.png"),
                        wav, out});
  } else if (name == "tags.ogg") {
    MustRun("oggenc", {"-Q", "-q", "0", "-t", "Ogg Title", "-a", "Ogg Artist", "-l", "Ogg Album", "-c",
                       "comment=hello", wav, "-o", out});
  } else if (name == "bigcomment.ogg") {
    // The value alone takes 6000 bytes, or 24 Ogg lacing values (23 * 255 + 135), so the comment
    // header is far larger than in tags.ogg.
    MustRun("oggenc", {"-Q", "-q", "0", "-t", "Big", "-c", "DESCRIPTION=" + QString(6000, u'd'), wav, "-o", out});
  } else if (name == "pic2.opus" || name == "pic3.opus") {
    // Mutagen saves in place, so it works on a writable copy and leaves the shared tags.opus as it
    // was.
    QFile::copy(in("tags.opus"), out);
    QFile::setPermissions(out, QFile::ReadOwner | QFile::WriteOwner);
    // One noise picture is about 33 KB of Base64: many pages; a small
    // cover twice crosses one page boundary only.
    const bool big = name == "pic3.opus";
    // The script appends to the picture tags.opus already has, so pic3.opus ends up with 1 + 1 = 2
    // pictures and pic2.opus with 1 + 25 = 26. The last argument is stored as both width and
    // height, and matches the size at which the PNG was drawn.
    const TRunResult r =
        Mutagen({"addpic", out, in(big ? "noise.png" : "cover.png"), big ? "1" : "25", big ? "96" : "16"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  } else if (name == "tags.flac") {
    MustRun("flac", {"-s", "--padding=4000", "-T", "TITLE=Flac Title", "-T", "ARTIST=Flac Artist", "-T",
                     "ALBUM=Flac Album", "--picture=" + in("cover.png"), wav, "-o", out});
  } else if (name == "tags.oga") {
    MustRun("flac", {"-s", "--ogg", "-T", "TITLE=OggFlac Title", "-T", "ARTIST=OggFlac Artist", "-T",
                     "ALBUM=OggFlac Album", "--picture=" + in("cover.png"), wav, "-o", out});
  } else if (name == "theora.ogv") {
    // Gives an Ogg file with two interleaved streams: 0.5 s at 10 frames per second is five
    // pictures, and -t cuts the two-second sine to the same length.
    MustRun("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=0.5:size=32x24:rate=10", "-i", wav,
                       "-t", "0.5", "-c:v", "libtheora", "-c:a", "libvorbis", "-metadata", "title=Theora Title", out});
  } else if (name == "zero.flac") {
    // Written to a pipe, the encoder cannot go back to fill in the count.
    QProcess p;
    // Run would collect the output in memory, so the process is set up by hand here; the
    // redirection has to be set before start.
    p.setStandardOutputFile(out);
    p.start("ffmpeg", {"-v", "error", "-i", wav, "-f", "flac", "-"});
    ASSERT_TRUE(p.waitForFinished(-1));
    ASSERT_EQ(p.exitCode(), 0);
  } else if (name == "silence10.flac") {
    // The WAV is a by-product beside the output and does not enter the store. Ten seconds at 44100
    // Hz give 441000 silent samples per channel.
    const QString w = QFileInfo(out).path() + "/silence10.wav";
    MustRun("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo", "-t", "10", "-c:a",
                       "pcm_s16le", "-bitexact", "-map_metadata", "-1", w});
    MustRun("flac", {"-s", "-T", "TITLE=Silence", w, "-o", out});
  } else {
    FAIL() << "no fixture " << name.toStdString();
  }
}
}  // namespace

// Closing the write channel gives a program that reads standard input an end of file instead of a
// hang. The wait has no time limit, and QProcess buffers both output pipes meanwhile, so a
// talkative child does not block. A crash is reported as -1, so it cannot pass for an exit code of
// 0.
TRunResult Run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  TRunResult r;
  if (!p.waitForStarted(10000)) return r;
  p.closeWriteChannel();
  p.waitForFinished(-1);
  r.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.Out = p.readAllStandardOutput();
  r.Err = p.readAllStandardError();
  return r;
}

// With -c the script's own arguments begin at sys.argv[1], so the first entry of args must be one
// of its command names; another name ends in a Python error and a nonzero exit code.
TRunResult Mutagen(const QStringList& args) {
  // Debian's python has mutagen; the first python3 on the path may not.
  return Run("/usr/bin/python3", QStringList{"-c", kMutagenScript} + args);
}

// The lock is released before Make because Make comes back here: tags.opus asks for sine.wav and
// cover.png. Holding the non-recursive mutex across that call would deadlock. The path enters the
// map after Make has returned.
QString Fixture(const QString& name) {
  TFixtures& store = Store();
  {
    std::lock_guard<std::mutex> lock(store.Lock);
    if (store.Made.contains(name)) return store.Made[name];
  }
  const QString out = store.Dir.filePath(name);
  Make(name, out);
  std::lock_guard<std::mutex> lock(store.Lock);
  store.Made[name] = out;
  return out;
}

// QFile::copy refuses to overwrite, hence the removal first. Tests can change the writable copy
// while the shared fixture stays intact; an empty second name keeps the fixture's own.
QString CopyFixture(const QString& name, const QString& dir, const QString& as) {
  const QString to = QDir(dir).filePath(as.isEmpty() ? name : as);
  QFile::remove(to);
  QFile::copy(Fixture(name), to);
  QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  return to;
}

// A file that cannot be opened and an empty file both give an empty array.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// Hashes the decoded samples of the audio streams only, so rewritten tags or pictures leave the
// result alone while damaged sound changes it. On failure the text returned is the error, which
// then shows in the failed comparison.
QByteArray DecodedAudioMd5(const QString& path) {
  const TRunResult r = Run("ffmpeg", {"-v", "error", "-i", path, "-map", "0:a", "-f", "md5", "-"});
  return r.ExitCode == 0 ? r.Out.trimmed() : QByteArray("ffmpeg failed: " + r.Err);
}

QString OggPageProblems(const QString& path) { return OggPageProblems(QStringList{path}).value(0); }

// The script prints one line per path, in order, and an empty line means no problem. It checks
// that each page, written again, gives the same bytes and that page numbers count up from 0 within
// each serial; a tail that is no whole page ends the scan unreported. If the script fails, the
// list holds just its error text, whatever the number of paths.
QStringList OggPageProblems(const QStringList& paths) {
  const TRunResult r = Mutagen(QStringList{"pages"} + paths);
  if (r.ExitCode != 0) return QStringList(QString::fromUtf8(r.Err));
  QStringList lines = QString::fromUtf8(r.Out).split('\n');
  // Two files without problems print two line breaks, which split into three empty strings;
  // dropping the last leaves one entry per path.
  lines.removeLast();  // after the last line break
  return lines;
}

// Each inner list has the sizes of at most the first four packets of the stream that opens the
// file, so the header packets come first; packets of other serials are left out.
QList<QList<int>> OggPacketSizes(const QStringList& paths) {
  const TRunResult r = Mutagen(QStringList{"packets"} + paths);
  QList<QList<int>> all;
  for (const QByteArray& line : r.Out.split('\n')) {
    if (line.isEmpty()) continue;
    QList<int> sizes;
    for (const auto& v : QJsonDocument::fromJson(line).array()) sizes << v.toInt();
    all << sizes;
  }
  return all;
}

// The file suffix decides how the script finds pictures: FLAC blocks for .flac, raw header packets
// of block type 6 for .oga, and Base64 comments for the rest. Those comments are kept out of the
// "comments" list. Output that is not JSON gives an empty object.
QJsonObject MutagenTags(const QString& path) {
  const TRunResult r = Mutagen({"tags", path});
  EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  return QJsonDocument::fromJson(r.Out).object();
}

// A nonzero exit returns the tool's whole output; otherwise only lines that mention a warning or
// an error, in either case of letters, are returned.
QString OggInfoProblems(const QString& path) {
  const bool opus = path.endsWith(".opus");
  const TRunResult r = Run(opus ? "opusinfo" : "ogginfo", {path});
  const QString text = QString::fromUtf8(r.Out + r.Err);
  if (r.ExitCode != 0) return text;
  QStringList bad;
  for (const QString& line : text.split('\n'))
    if (line.contains("WARNING", Qt::CaseInsensitive) || line.contains("ERROR", Qt::CaseInsensitive)) bad << line;
  return bad.join('\n');
}

// With -t the decoder writes no file and compares the sound with the MD5 stored in the stream.
bool FlacTestPasses(const QString& path) { return Run("flac", {"-s", "-t", path}).ExitCode == 0; }

// Keeps the lines on block number, type, last flag and length, so that two files can be compared
// by metadata layout without their tag text.
QString MetaflacBlocks(const QString& path) {
  const TRunResult r = Run("metaflac", {"--list", path});
  QStringList keep;
  for (const QString& line : QString::fromUtf8(r.Out).split('\n'))
    if (line.startsWith("METADATA block") || line.startsWith("  type:") || line.startsWith("  is last") ||
        line.startsWith("  length"))
      keep << line.trimmed();
  return r.ExitCode == 0 ? keep.join('\n') : QString("metaflac failed: ") + QString::fromUtf8(r.Err);
}

}  // namespace oggflac
