#pragma once
// Audio files made at test time by the real encoders, and the outside tools
// that check what the sound layer does (ffprobe, sox).

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>

namespace AudioFixtures {

// Runs program with arguments; true when it exits with 0.
bool Run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr);

// A folder for this test program's own files, removed at exit.  Made
// fixtures are kept in the build tree and shared by the test programs.
QString Folder();

// A 16-bit WAV tone made by sox: left at freqLeft, right at freqRight (0 =
// silent), peak in dBFS, at rate for seconds.  name is only the file name's
// start: the parameters make the rest.
QString Tone(const QString& name, double freqLeft, double freqRight, double dbfs, int rate, double seconds,
             int channels = 2);

// The fixture of a format key, made once from the same 0.6 s stereo tone
// (440 Hz left, 660 Hz right): "mp3" (lame), "ogg" (oggenc), "opus"
// (opusenc), "flac" (flac), "wv", "tta", "ac3", "alac.m4a", "aac.m4a",
// "aac" (ADTS), "wma", "spx" (16 kHz mono), "mp2", "wav", "aiff" (ffmpeg).
QString Format(const QString& key);
// Encodes wav into the format of key next to it; the new file's path.
QString Encode(const QString& wav, const QString& key, const QString& name);

// ffprobe's stream values of the first audio stream.
struct TProbe {
  int64_t DurationTs = -1;  // in time-base units
  int TimeBaseNum = 0;
  int TimeBaseDen = 0;
  double Duration = -1;  // seconds
  int SampleRate = 0;
  int Channels = 0;
};
TProbe Probe(const QString& file);
// Several files, a few ffprobe runs at a time.
QHash<QString, TProbe> ProbeAll(const QStringList& files);
QStringList ProbeArguments(const QString& file);
TProbe ParseProbe(const QByteArray& ffprobeOutput);

// sox's "stats" of a file in dBFS: channel 0 = all, n = that channel;
// from skip seconds on.
struct TLevels {
  double RmsDb = -200;
  double PeakDb = -200;
};
TLevels SoxLevels(const QString& file, int channel = 0, double skip = 0);

// Interleaved 16-bit samples of a PCM WAV file (as the capture writes it).
struct TPcm {
  int Rate = 0;
  int Channels = 0;
  QVector<int16_t> Samples;
  int64_t Frames() const { return Channels ? Samples.size() / Channels : 0; }
};
TPcm ReadWav(const QString& file);

}  // namespace AudioFixtures
