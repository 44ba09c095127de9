/*
 * Makes short audio files with command-line encoders and measures audio files with ffprobe and
 * sox. A new file is written under a scratch name and then renamed into a cache folder, where
 * later calls find it by name and skip the encoder. Format first gets the source tone, tries to
 * make the ffmpeg formats in one run, and leaves what is still absent to Encode. ProbeAll stores
 * ffprobe's text next to each file in the same manner. Failures come back as false, an empty path,
 * a default value or an absent entry, so callers have to check for them.
 */
#include "platform/audio/AudioFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QVector>
#include <QtEndian>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>
#include <cstdio>

namespace AudioFixtures {
namespace {

// Held through the whole of Format, which calls Tone and Encode. The mutex is not recursive, so
// those two must not lock it themselves.
std::mutex FixtureLock;

QTemporaryDir& Dir() {
  static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vv-audio-XXXXXX"));
  return dir;
}

// Made files are shared by the test programs of one build (ffmpeg's start
// costs seconds on a busy machine); the recipe version is in the name.
QString CacheFolder() {
  // Worked out once per process, so a later change of VV_BUILD_DIR has no effect. With "/b" the
  // folder is "/b/test-fixtures/audio-1"; with nothing set it lies in the temporary folder and
  // goes away with it.
  static const QString folder = [] {
    const QString build = qEnvironmentVariable("VV_BUILD_DIR");
    const QString f = build.isEmpty() ? Dir().path() + QStringLiteral("/cache")
                                      : build + QStringLiteral("/test-fixtures/audio-1");
    QDir().mkpath(f);
    return f;
  }();
  return folder;
}

// Moves a finished file into the cache; another program may have been first.
bool Publish(const QString& made, const QString& target) {
  if (QFile::exists(target)) {
    QFile::remove(made);
    return true;
  }
  // A rename makes the file appear under its final name in one step, so a reader does not meet a
  // half-written one. If it fails, a target that exists by now still counts as success.
  return ::rename(QFile::encodeName(made).constData(), QFile::encodeName(target).constData()) == 0 ||
         QFile::exists(target);
}

// The process number goes in front, as in "1234-tone.wv", so that the extension stays last: sox
// and ffmpeg choose the file type by it.
QString Scratch(const QString& name) {
  return Dir().path() + QLatin1Char('/') + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-') + name;
}

}  // namespace

bool Run(const QString& program, const QStringList& arguments, QByteArray* output) {
  QProcess p;
  // Error output is merged in because sox writes its stats there, and SoxLevels reads them from
  // output.
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, arguments);
  // There is no time limit: a tool that hangs holds up the caller. A program that cannot be
  // started gives false here.
  if (!p.waitForFinished(-1)) return false;
  // Filled before the exit code is checked, so a caller gets the tool's text after a failed run as
  // well.
  if (output) *output = p.readAll();
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString Folder() { return Dir().path(); }

QString Tone(const QString& name, double freqLeft, double freqRight, double dbfs, int rate, double seconds,
             int channels) {
  // All parameters go into the name, so a cached file can't be taken for a tone with other
  // settings. The tone that Format asks for becomes "tone-440-660--12-44100-0.6-2.wav".
  const QString file = QStringLiteral("%1-%2-%3-%4-%5-%6-%7.wav")
                           .arg(QFileInfo(name).completeBaseName())
                           .arg(freqLeft)
                           .arg(freqRight)
                           .arg(dbfs)
                           .arg(rate)
                           .arg(seconds)
                           .arg(channels);
  const QString out = CacheFolder() + QLatin1Char('/') + file;
  if (QFile::exists(out)) return out;
  const QString made = Scratch(file);
  // sox: a full-scale sine per channel, then the gain; no dither.
  QStringList args{QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate),
                   QStringLiteral("-c"), QString::number(channels), QStringLiteral("-b"), QStringLiteral("16"), made,
                   QStringLiteral("synth"), QString::number(seconds, 'g', 10), QStringLiteral("sine"),
                   QString::number(freqLeft, 'g', 10)};
  // The second frequency is passed on for two channels only; otherwise freqRight changes just the
  // file name.
  if (channels == 2) args << QStringLiteral("sine") << QString::number(freqRight, 'g', 10);
  args << QStringLiteral("gain") << QString::number(dbfs, 'g', 10);
  return Run(QStringLiteral("sox"), args) && Publish(made, out) ? out : QString();
}

// The cache is looked up by name alone, without regard to wav or key, so a different source or
// format needs a different name. An unknown key matches no branch, leaves ok false and gives an
// empty path.
QString Encode(const QString& wav, const QString& key, const QString& name) {
  const QString target = CacheFolder() + QLatin1Char('/') + name;
  if (QFile::exists(target)) return target;
  const QString out = Scratch(name);
  // The -y option lets ffmpeg overwrite a scratch file left by an earlier failed run; without it
  // ffmpeg would not replace the file unasked.
  const QStringList ff{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                       QStringLiteral("-y"), QStringLiteral("-i"), wav};
  auto ffmpeg = [&](const QStringList& codec) { return Run(QStringLiteral("ffmpeg"), ff + codec + QStringList{out}); };
  bool ok = false;
  if (key == QLatin1String("mp3")) ok = Run(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("128"), wav, out});
  else if (key == QLatin1String("ogg")) ok = Run(QStringLiteral("oggenc"), {QStringLiteral("-Q"), wav, QStringLiteral("-o"), out});
  else if (key == QLatin1String("opus")) ok = Run(QStringLiteral("opusenc"), {QStringLiteral("--quiet"), wav, out});
  else if (key == QLatin1String("flac")) ok = Run(QStringLiteral("flac"), {QStringLiteral("-s"), QStringLiteral("-f"), wav, QStringLiteral("-o"), out});
  else if (key == QLatin1String("wv")) ok = ffmpeg({QStringLiteral("-c:a"), QStringLiteral("wavpack")});
  else if (key == QLatin1String("tta")) ok = ffmpeg({QStringLiteral("-c:a"), QStringLiteral("tta")});
  else if (key == QLatin1String("ac3")) ok = ffmpeg({QStringLiteral("-c:a"), QStringLiteral("ac3")});
  else if (key == QLatin1String("alac.m4a")) ok = ffmpeg({QStringLiteral("-c:a"), QStringLiteral("alac")});
  else if (key == QLatin1String("aac.m4a")) ok = ffmpeg({QStringLiteral("-c:a"), QStringLiteral("aac")});
  else if (key == QLatin1String("aac")) ok = ffmpeg({QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-f"), QStringLiteral("adts")});
  else if (key == QLatin1String("wma")) ok = ffmpeg({QStringLiteral("-c:a"), QStringLiteral("wmav2")});
  else if (key == QLatin1String("spx")) ok = ffmpeg({QStringLiteral("-ar"), QStringLiteral("16000"), QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-c:a"), QStringLiteral("libspeex")});
  else if (key == QLatin1String("mp2")) ok = ffmpeg({QStringLiteral("-c:a"), QStringLiteral("mp2")});
  else if (key == QLatin1String("wav")) ok = QFile::copy(wav, out);
  else if (key == QLatin1String("aiff")) ok = ffmpeg({QStringLiteral("-c:a"), QStringLiteral("pcm_s16be")});
  return ok && Publish(out, target) ? target : QString();
}

namespace {

// The formats ffmpeg makes, all in one run (its start-up is what costs).
struct TFfmpegFormat {
  const char* Key;
  // ffmpeg applies output options to the next output file named, so these must stand directly
  // before their own file.
  QStringList Codec;
};
// The options repeat those of Encode's ffmpeg branches. Change both together, or a file's content
// will depend on which of the two made it.
const QList<TFfmpegFormat>& FfmpegFormats() {
  static const QList<TFfmpegFormat> list{
      {"wv", {QStringLiteral("-c:a"), QStringLiteral("wavpack")}},
      {"tta", {QStringLiteral("-c:a"), QStringLiteral("tta")}},
      {"ac3", {QStringLiteral("-c:a"), QStringLiteral("ac3")}},
      {"alac.m4a", {QStringLiteral("-c:a"), QStringLiteral("alac")}},
      {"aac.m4a", {QStringLiteral("-c:a"), QStringLiteral("aac")}},
      {"aac", {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-f"), QStringLiteral("adts")}},
      {"wma", {QStringLiteral("-c:a"), QStringLiteral("wmav2")}},
      {"spx", {QStringLiteral("-ar"), QStringLiteral("16000"), QStringLiteral("-ac"), QStringLiteral("1"),
               QStringLiteral("-c:a"), QStringLiteral("libspeex")}},
      {"mp2", {QStringLiteral("-c:a"), QStringLiteral("mp2")}},
      {"aiff", {QStringLiteral("-c:a"), QStringLiteral("pcm_s16be")}},
  };
  return list;
}

// A key with a dot already serves as a file name: "aac.m4a" stays as it is, while "aac" becomes
// "tone.aac". This keeps the two AAC fixtures apart.
QString FormatName(const QString& key) { return key.contains(QLatin1Char('.')) ? key : QStringLiteral("tone.") + key; }

}  // namespace

QString Format(const QString& key) {
  std::lock_guard<std::mutex> lk(FixtureLock);
  static bool made = false;
  const QString src = Tone(QStringLiteral("tone.wav"), 440, 660, -12, 44100, 0.6);
  if (!made && !src.isEmpty()) {
    // Set before the run, so the joint run is tried once per process even if it fails. When the
    // source tone could not be made the flag stays false, and the next call tries again.
    made = true;
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-y"), QStringLiteral("-i"), src};
    QStringList missing;
    for (const TFfmpegFormat& f : FfmpegFormats()) {
      const QString name = FormatName(QString::fromLatin1(f.Key));
      // Formats already in the cache are left out, so a partly filled cache costs only what is
      // absent.
      if (QFile::exists(CacheFolder() + QLatin1Char('/') + name)) continue;
      // The arguments grow by one group per format, for example "-c:a wavpack 1234-tone.wv -c:a
      // tta 1234-tone.tta", all fed from the single input.
      args << f.Codec << Scratch(name);
      missing << name;
    }
    // After a failed run nothing is published, not even outputs that were finished, since it is
    // not known which ones are whole.
    if (!missing.isEmpty() && Run(QStringLiteral("ffmpeg"), args))
      for (const QString& name : missing) Publish(Scratch(name), CacheFolder() + QLatin1Char('/') + name);
  }
  const QString out = CacheFolder() + QLatin1Char('/') + FormatName(key);
  if (QFile::exists(out)) return out;
  // Reached for keys outside the ffmpeg list, such as "mp3" or "flac", and for a listed format
  // that the joint run did not deliver.
  return Encode(src, key, FormatName(key));
}

QHash<QString, TProbe> ProbeAll(const QStringList& files) {
  // A few ffprobe runs at a time.
  constexpr int kParallel = 4;
  QHash<QString, TProbe> result;
  QStringList todo;
  for (const QString& f : files) {
    // What is stored is ffprobe's raw text, so a change in ParseProbe also takes effect for files
    // probed earlier. The text is not compared with the file's age; it holds for files that stay
    // unchanged once made.
    QFile cached(f + QStringLiteral(".probe"));
    if (cached.open(QIODevice::ReadOnly)) result.insert(f, ParseProbe(cached.readAll()));
    else todo << f;
  }
  // Works in groups: ten files run as 4, 4 and 2, and a group starts only after the one before it
  // has been gone through.
  for (int at = 0; at < todo.size(); at += kParallel) {
    std::vector<std::unique_ptr<QProcess>> running;
    for (int i = at; i < std::min<int>(at + kParallel, todo.size()); ++i) {
      auto p = std::make_unique<QProcess>();
      p->start(QStringLiteral("ffprobe"), ProbeArguments(todo[i]));
      running.push_back(std::move(p));
    }
    for (size_t i = 0; i < running.size(); ++i) {
      const QString& file = todo[at + int(i)];
      // A file whose probe fails gets no entry in the result, so callers must tell an absent key
      // from a probed file.
      if (!running[i]->waitForFinished(-1) || running[i]->exitCode() != 0) continue;
      // Only standard output is taken, unlike in Run, so error messages do not get into the stored
      // text.
      const QByteArray out = running[i]->readAllStandardOutput();
      result.insert(file, ParseProbe(out));
      QFile made(Scratch(QFileInfo(file).fileName() + QStringLiteral(".probe")));
      // If the text can't be stored, the result above still stands and the file is simply probed
      // again next time.
      if (made.open(QIODevice::WriteOnly)) {
        made.write(out);
        made.close();
        Publish(made.fileName(), file + QStringLiteral(".probe"));
      }
    }
  }
  return result;
}

QStringList ProbeArguments(const QString& file) {
  // The output form chosen here, one bare key=value pair per line, is what ParseProbe splits;
  // change them together.
  return {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("a:0"),
          QStringLiteral("-show_entries"), QStringLiteral("stream=duration_ts,time_base,duration,sample_rate,channels"),
          QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1"), file};
}

TProbe ParseProbe(const QByteArray& out) {
  TProbe p;
  for (const QByteArray& line : out.split('\n')) {
    const int eq = line.indexOf('=');
    // Lines without "=" are passed over, and so are unknown keys further down. Fields that do not
    // turn up keep the defaults of TProbe.
    if (eq < 0) continue;
    const QByteArray k = line.left(eq), v = line.mid(eq + 1).trimmed();
    if (k == "duration_ts") p.DurationTs = v.toLongLong();
    else if (k == "duration") p.Duration = v == "N/A" ? -1 : v.toDouble();
    else if (k == "sample_rate") p.SampleRate = v.toInt();
    else if (k == "channels") p.Channels = v.toInt();
    else if (k == "time_base") {
      // A value of "1/44100" gives 1 and 44100, so a DurationTs of 26460 units stands for 0.6
      // seconds.
      const QList<QByteArray> nd = v.split('/');
      if (nd.size() == 2) {
        p.TimeBaseNum = nd[0].toInt();
        p.TimeBaseDen = nd[1].toInt();
      }
    }
  }
  return p;
}

TProbe Probe(const QString& file) {
  QByteArray out;
  // Asks ffprobe anew on each call, without the stored text that ProbeAll uses. A failed run gives
  // a default TProbe, with -1 for both durations.
  if (!Run(QStringLiteral("ffprobe"), ProbeArguments(file), &out)) return {};
  return ParseProbe(out);
}

TLevels SoxLevels(const QString& file, int channel, double skip) {
  TLevels l;
  QByteArray out;
  // The -n in place of an output file makes sox discard the sound. The effects run in the order
  // added: cut the start, pick the channel, then measure what is left.
  QStringList args{file, QStringLiteral("-n")};
  if (skip > 0) args << QStringLiteral("trim") << QString::number(skip, 'g', 10);
  // remix counts channels from 1, which leaves 0 free to mean that all are kept.
  if (channel > 0) args << QStringLiteral("remix") << QString::number(channel);
  args << QStringLiteral("stats");
  if (!Run(QStringLiteral("sox"), args, &out)) return l;
  for (const QByteArray& line : out.split('\n')) {
    // Splitting "RMS lev dB -15.01 -15.01 -15.01" gives RMS, lev and dB as parts 0 to 2, so part 3
    // is the first number, the overall value. If no such line comes, the level stays at -200.
    const QList<QByteArray> parts = line.simplified().split(' ');
    if (line.startsWith("RMS lev dB") && parts.size() >= 4) l.RmsDb = parts[3].toDouble();
    if (line.startsWith("Pk lev dB") && parts.size() >= 4) l.PeakDb = parts[3].toDouble();
  }
  return l;
}

TPcm ReadWav(const QString& file) {
  TPcm pcm;
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return pcm;
  const QByteArray b = f.readAll();
  // Too short or not RIFF gives an empty TPcm, whose Frames() is 0.
  if (b.size() < 44 || !b.startsWith("RIFF")) return pcm;
  const auto* u = reinterpret_cast<const uchar*>(b.constData());
  // Channel count and rate are read at the fixed places of the plain 44-byte WAV header. The file
  // must have that layout with 16-bit samples, as neither is checked here.
  pcm.Channels = qFromLittleEndian<quint16>(u + 22);
  pcm.Rate = int(qFromLittleEndian<quint32>(u + 24));
  // The number of samples comes from the file size, not from a length in the header. An odd last
  // byte is dropped: 49 bytes give (49 - 44) / 2 = 2 samples.
  const qsizetype n = (b.size() - 44) / 2;
  pcm.Samples.resize(n);
  for (qsizetype i = 0; i < n; ++i) pcm.Samples[i] = qFromLittleEndian<qint16>(u + 44 + 2 * i);
  return pcm;
}

}  // namespace AudioFixtures
