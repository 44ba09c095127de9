// Our fdkaac program: the box order it promises, the WAV length rules, its
// exit codes.  Real runs of the built program, checked by ffprobe.

#include "platform/audio/AudioFixtures.h"

#include <QFile>
#include <QProcess>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// The folder of the built programs comes from the environment; with VV_BIN_DIR unset the path
// starts at the root and the start fails unless a program lies there.
QString Program() { return qEnvironmentVariable("VV_BIN_DIR") + QStringLiteral("/Encoders/fdkaac"); }

// Runs fdkaac with stdin from input; the exit code (-1: did not end).
int Fdkaac(const QStringList& args, const QByteArray& input) {
  QProcess p;
  p.start(Program(), args);
  if (!p.waitForStarted()) return -1;
  p.write(input);
  // Ends the program's standard input once the data is written. Without it a run that reads to the
  // end of the input would wait until the timeout.
  p.closeWriteChannel();
  // A crash gives -1 as well, so it cannot pass for one of the expected exit codes.
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) return -1;
  return p.exitCode();
}

// The top-level box types of an MP4 file, in order.
QList<QByteArray> Boxes(const QString& file) {
  QFile f(file);
  QList<QByteArray> names;
  if (!f.open(QIODevice::ReadOnly)) return names;
  const QByteArray b = f.readAll();
  // Each box starts with a big-endian size, which includes the 8-byte header, and a four-letter
  // type. Adding the size leads to the next box without looking inside.
  for (qsizetype at = 0; at + 8 <= b.size();) {
    const quint32 size = qFromBigEndian<quint32>(b.constData() + at);
    names << b.mid(at + 4, 4);
    // Sizes 0 (up to the end of the file) and 1 (a 64-bit size follows) are special in MP4. The
    // type is already listed; going on with 0 would loop forever.
    if (size < 8) break;
    at += size;
  }
  return names;
}

double Duration(const QString& file) { return AudioFixtures::Probe(file).Duration; }

TEST(Fdkaac, BoxOrderAndLengthRules) {
  const QString wavFile = AudioFixtures::Tone(QStringLiteral("fdk"), 440, 660, -6, 44100, 1.0);
  QFile f(wavFile);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray wav = f.readAll();
  // Skips the tag and its size field to the first sample byte. If the tag is not found, -1 + 8 = 7
  // fails the check below.
  const qsizetype dataAt = wav.indexOf("data") + 8;
  ASSERT_GT(dataAt, 8);
  // The same header claiming only half a second.
  QByteArray halfClaimed = wav;
  // Overwrites the size field just before the samples and leaves the samples whole. The mask
  // rounds down to a multiple of 4: 176402 / 2 = 88201 becomes 88200.
  qToLittleEndian<quint32>(quint32((wav.size() - dataAt) / 2) & ~3u, halfClaimed.data() + dataAt - 4);

  const struct {
    const char* Name;
    QByteArray Input;
    QStringList Extra;
    bool MoovFirst;
    double Seconds;
  } cases[] = {
      {"moov-first", wav, {"--moov-before-mdat", "--ignorelength"}, true, 1.0},
      {"mdat-first", wav, {}, false, 1.0},
      {"honours-length", halfClaimed, {}, false, 0.5},
      {"ignores-length", halfClaimed, {"--ignorelength"}, false, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString out = AudioFixtures::Folder() + QStringLiteral("/") + QLatin1String(c.Name) + QStringLiteral(".m4a");
    QStringList args{"-m", "0", "-b", "96"};
    args << c.Extra << QStringLiteral("-") << QStringLiteral("-o") << out;
    ASSERT_EQ(Fdkaac(args, c.Input), 0);
    const QList<QByteArray> boxes = Boxes(out);
    ASSERT_FALSE(boxes.isEmpty());
    EXPECT_EQ(boxes.first(), "ftyp");
    // Compares positions in the box list, so other boxes may stand between the two.
    EXPECT_EQ(boxes.indexOf("moov") < boxes.indexOf("mdat"), c.MoovFirst) << boxes.join(' ').toStdString();
    EXPECT_NEAR(Duration(out), c.Seconds, 0.05);
  }
}

TEST(Fdkaac, ExitCodes) {
  QFile f(AudioFixtures::Tone(QStringLiteral("fdk"), 440, 660, -6, 44100, 1.0));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray wav = f.readAll();
  const QString out = AudioFixtures::Folder() + QStringLiteral("/bad.m4a");
  const struct {
    QStringList Args;
    QByteArray Input;
    int Code;
  } cases[] = {
      {{"-b", "x", "-", "-o", out}, {}, 2},
      {{"--no-such-option", "-", "-o", out}, {}, 2},
      {{"-"}, {}, 2},                                      // no output
      {{"-", "-o", out}, QByteArray("not a wav file"), 1},  // no header
      {{"-", "-o", "/nonexistent/folder/x.m4a"}, wav, 1},
  };
  // Code 2 stands for a command line that cannot be used, code 1 for input or output that fails
  // once the arguments are accepted. The first three cases therefore need no input.
  for (const auto& c : cases) EXPECT_EQ(Fdkaac(c.Args, c.Input), c.Code) << c.Args.join(' ').toStdString();
}

}  // namespace
