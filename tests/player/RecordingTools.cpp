/*
 * Runs command-line tools on a recording and turns their output into values a test can compare.
 * The waits have no time limit, so a hanging tool blocks the test.
 */
#include "RecordingTools.h"

#include <QProcess>

// out is left untouched when the program cannot start or dies by a signal, but is filled when it
// exits with a nonzero code.
bool RunTool(const QString& program, const QStringList& args, QByteArray* out) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit) return false;
  if (out) *out = p.readAllStandardOutput();
  return p.exitCode() == 0;
}

QString Id3Text(const QString& file, const char* frame) {
  QByteArray out;
  RunTool(QStringLiteral("/usr/bin/python3"),
          {QStringLiteral("-c"),
           QStringLiteral("import sys\nfrom mutagen.id3 import ID3\nt=ID3(sys.argv[1])\nf=t.get(sys.argv[2])\n"
                          "sys.stdout.buffer.write(str(f.text[0] if f else '').encode())"),
           file, QLatin1String(frame)},
          &out);
  return QString::fromUtf8(out);
}

double Duration(const QString& file) {
  QByteArray out;
  RunTool(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file}, &out);
  return out.trimmed().toDouble();
}

QString DecodeErrors(const QString& file) {
  QProcess p;
  p.start(QStringLiteral("ffmpeg"), {"-v", "error", "-i", file, "-f", "null", "-"});
  if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit) return QStringLiteral("ffmpeg did not end");
  const QString errors = QString::fromUtf8(p.readAllStandardError()).trimmed();
  // A nonzero exit without any message still has to count as an error, so the code becomes the
  // text.
  return p.exitCode() != 0 && errors.isEmpty() ? QStringLiteral("exit code %1").arg(p.exitCode()) : errors;
}

// Tolerated lines are removed and counted, and come back as one summary line only above their
// limit: two "Invalid data" lines vanish, three give "3 frames could not be decoded". Other lines
// are kept.
QString RawDecodeErrors(const QString& file) {
  QStringList lines = DecodeErrors(file).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  const qsizetype backsteps = lines.removeIf([](const QString& line) { return line.contains(QLatin1String("backstep")); });
  if (backsteps > 1) lines << QStringLiteral("%1 frames point back out of the file").arg(backsteps);
  // The stream is cut where the song changed, not where a frame ends: one
  // frame at either end may be partial.
  const qsizetype cut = lines.removeIf([](const QString& line) {
    return line.contains(QLatin1String("Invalid data found when processing input"));
  });
  if (cut > 2) lines << QStringLiteral("%1 frames could not be decoded").arg(cut);
  return lines.join(QLatin1Char('\n'));
}
