#pragma once
// Pictures made by ffmpeg, and what ffprobe and the mediainfo command say
// about picture files.

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs a tool; its standard output, trimmed (empty on failure).  Plain
// fork and exec: Qt's process launch confuses the thread sanitizer.
inline QString RunToolRaw(const QString& program, const QStringList& args, int* exitCode = nullptr) {
  std::vector<QByteArray> owned{program.toLocal8Bit()};
  for (const QString& a : args) owned.push_back(a.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return QString();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  QByteArray out;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return QString::fromUtf8(out);
}

inline QString RunTool(const QString& program, const QStringList& args, int* exitCode = nullptr) {
  return RunToolRaw(program, args, exitCode).trimmed();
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
  QString out = RunToolRaw("mediainfo", {"--Inform=Image;%Format%, %Width%x%Height%, %BitDepth/String%", path});
  while (out.endsWith('\n') || out.endsWith('\r')) out.chop(1);
  return out.toLower();
}
