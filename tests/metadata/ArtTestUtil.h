#pragma once
// Pictures made by ffmpeg, and what ffprobe and the mediainfo command say
// about picture files.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

// Runs a tool; its standard output, trimmed (empty on failure).
inline QString RunTool(const QString& program, const QStringList& args, int* exitCode = nullptr) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(60000)) return QString();
  if (exitCode) *exitCode = p.exitCode();
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// A test picture of width x height; the kind follows the file's extension.
inline bool MakePicture(const QString& path, int width, int height, const QStringList& extra = {}) {
  int code = -1;
  RunTool("ffmpeg", QStringList{"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                QString("testsrc=size=%1x%2:rate=1").arg(width).arg(height), "-frames:v", "1"} +
                        extra + QStringList{path},
          &code);
  return code == 0;
}

// "codec widthxheight" of the first video stream, as ffprobe sees it.
inline QString Probe(const QString& path) {
  const QStringList parts = RunTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                "stream=codec_name,width,height", "-of", "csv=p=0", path})
                                .split(',');
  return parts.size() == 3 ? parts[0] + " " + parts[1] + "x" + parts[2] : QString();
}

// The description the mediainfo command gives, lower case.
inline QString MediaInfoPicture(const QString& path) {
  QProcess p;
  p.start("mediainfo", {"--Inform=Image;%Format%, %Width%x%Height%, %BitDepth/String%", path});
  p.waitForFinished(60000);
  QString out = QString::fromUtf8(p.readAllStandardOutput());
  while (out.endsWith('\n') || out.endsWith('\r')) out.chop(1);
  return out.toLower();
}
