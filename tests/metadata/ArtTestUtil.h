#pragma once
// Pictures made by ffmpeg, and what ffprobe and the mediainfo command say
// about picture files.

#include <QByteArray>
#include <QFile>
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

// A JPEG of width x height of one flat colour that is almost all header:
// its scan stops after a few bytes, which a decoder fills with the same
// colour.  Progressive, a decoder holds every coefficient of the picture.
inline QByteArray FlatJpeg(int width, int height, bool progressive, int components = 3) {
  QByteArray j("\xFF\xD8", 2);
  auto u16 = [&](int v) { j.append(char(v >> 8)).append(char(v & 0xFF)); };
  j.append("\xFF\xDB", 2), u16(67), j.append('\0'), j.append(QByteArray(64, 1));  // quantisation
  j.append(progressive ? "\xFF\xC2" : "\xFF\xC0", 2), u16(8 + 3 * components), j.append(char(8));
  u16(height), u16(width), j.append(char(components));
  for (int c = 1; c <= components; ++c) j.append(char(c)).append(char(c == 1 && components > 1 ? 0x22 : 0x11)).append('\0');
  // One Huffman code of one bit each: DC difference 0, and AC end of block.
  for (char table : {'\x00', '\x10'}) {
    j.append("\xFF\xC4", 2), u16(2 + 1 + 16 + 1), j.append(table), j.append('\1'), j.append(QByteArray(15, 0));
    j.append('\0');
  }
  j.append("\xFF\xDA", 2), u16(6 + 2 * components), j.append(char(components));
  for (int c = 1; c <= components; ++c) j.append(char(c)).append('\0');
  j.append('\0').append(progressive ? '\0' : '\x3F').append('\0');
  j.append(QByteArray(4096, 0));
  j.append("\xFF\xD9", 2);
  return j;
}

// The process's peak resident memory in kB since the last reset.
inline long PeakResidentKb() {
  QFile f("/proc/self/status");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ')[0].toLong();
  return -1;
}
inline void ResetPeakResident() {
  QFile f("/proc/self/clear_refs");
  if (f.open(QIODevice::WriteOnly)) f.write("5");
}

// A PNG that is only its header: width x height, 8-bit RGBA.
inline QByteArray PngHeaderOnly(uint32_t width, uint32_t height) {
  auto crc = [](const QByteArray& b) {
    uint32_t c = 0xFFFFFFFFu;
    for (char ch : b) {
      c ^= uint8_t(ch);
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
  };
  auto be32 = [](uint32_t v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
  };
  const QByteArray body = QByteArray("IHDR") + be32(width) + be32(height) + QByteArray("\x08\x06\x00\x00\x00", 5);
  return QByteArray("\x89PNG\r\n\x1A\n", 8) + be32(13) + body + be32(crc(body));
}
