// The real program on the platform layers.  FFmpeg and libcurl as it loads
// them late: what they lack is a fatal start-up error, and a load that never
// ends leaves the window answering and SIGTERM served.  Its heap after an add
// of files with large covers.

#include "player/MediaFixtures.h"
#include "player/ProgramFolder.h"
#include "player/RunningProgram.h"
#include "player/Slowdown.h"
#include "platform/audio/CurlDll.h"
#include "platform/audio/FFmpegDll.h"
#include "player/UnitPlaylistFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#define VV_NAME(name) #name,
const char* const kAvcodecFunctions[] = {VV_AVCODEC_FUNCS(VV_NAME)};
#undef VV_NAME

// A shared library built from source, in folder.
QString BuildLibrary(const QString& folder, const QString& name, const QByteArray& source) {
  const QString c = folder + "/" + name + ".c";
  QFile f(c);
  if (!f.open(QIODevice::WriteOnly)) return {};
  f.write(source);
  f.close();
  const QString so = folder + "/" + name + ".so";
  QProcess cc;
  cc.start(VV_C_COMPILER, {"-shared", "-fPIC", "-o", so, c});
  if (!cc.waitForFinished(-1) || cc.exitCode() != 0) return {};
  return so;
}

// A libavcodec with every function we call, whose only missing decoder is AAC.
QByteArray AvcodecWithoutAac() {
  QByteArray src = "static char codec[4096];\n";
  for (const char* name : kAvcodecFunctions)
    if (QByteArray(name) != "avcodec_find_decoder") src += "void* " + QByteArray(name) + "(void) { return 0; }\n";
  src += "void* avcodec_find_decoder(int id) { return id == " + QByteArray::number(int(AV_CODEC_ID_AAC)) +
         " ? 0 : codec; }\n";
  return src;
}

QStringList Boxes(const QString& err) {
  QStringList boxes;
  for (const QString& line : err.split('\n'))
    if (line.startsWith("MessageBox[")) boxes << line;
  return boxes;
}


}  // namespace

TEST(LateLoad, WhatFFmpegOrLibcurlLacksIsAFatalStartUpError) {
  const QString bass = "MessageBox[Fatal Error]: Couldn't load bass.dll library.";
  const QString aac = "MessageBox[Fatal Error]: Unable to load aac plugin!";
  const QString wma = "MessageBox[Fatal Error]: Unable to load wma plugin!";
  QTemporaryDir libs;
  const QString empty = BuildLibrary(libs.path(), "empty", "int vv_nothing_here;\n");
  const QString noAac = BuildLibrary(libs.path(), "noaac", AvcodecWithoutAac());
  ASSERT_FALSE(empty.isEmpty());
  ASSERT_FALSE(noAac.isEmpty());
  const struct {
    const char* variable;
    QString path;
    QStringList boxes;
  } cases[] = {
      {"VELVANNE_AVCODEC_LIB", "/nonexistent/libavcodec.so", {bass, aac, wma}},
      {"VELVANNE_AVFORMAT_LIB", empty, {bass, aac, wma}},
      {"VELVANNE_AVCODEC_LIB", noAac, {aac}},
      {"VELVANNE_CURL_LIB", "/nonexistent/libcurl.so", {bass}},
      {"VELVANNE_CURL_LIB", empty, {bass}},
  };
  for (const auto& c : cases) {
    const std::string name = std::string(c.variable) + "=" + c.path.toStdString();
    TTestInstall install;
    QProcessEnvironment env = install.Environment();
    env.insert("VELVANNE_STARTUP_MARK", "1");
    env.insert(c.variable, c.path);
    const TRunResult r = RunProgram(install.Program(), {}, env, 20000);
    ASSERT_TRUE(r.Finished) << name;
    EXPECT_EQ(r.ExitCode, 1) << name;
    // The window first: neither library is loaded before it paints.
    EXPECT_LT(r.Stderr.indexOf("window shown"), r.Stderr.indexOf("MessageBox[")) << name;
    EXPECT_EQ(Boxes(r.Stderr), c.boxes) << name << "\n" << r.Stderr.toStdString();
  }
}

TEST(LateLoad, ALoadThatNeverEndsLeavesTheWindowAnsweringAndTheProgramEndsOnSigterm) {
  TTestInstall install;
  // A FIFO nobody writes stands in for a library on a hung mount.
  const QString fifo = install.Root() + "/libavutil.so";
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString first = install.Root() + "/first.mp3";
  const QString second = install.Root() + "/second.mp3";
  CopyFile(MediaFolder() + "/tone.mp3", first);
  CopyFile(MediaFolder() + "/tone.mp3", second);
  QProcessEnvironment env = install.Environment();
  env.insert("VELVANNE_AVUTIL_LIB", fifo);
  QProcess velvanne;
  velvanne.setProcessEnvironment(env);
  velvanne.start(install.Program(), {first});
  ASSERT_TRUE(velvanne.waitForStarted(10000));

  // The command-line file is added, and its play waits for FFmpeg.
  QElapsedTimer t;
  t.start();
  while (SavedPaths(install) != QStringList{first} && t.elapsed() < 20000) velvanne.waitForFinished(50);
  ASSERT_EQ(SavedPaths(install), QStringList{first});
  // A second start hands its file over, which the window adds meanwhile.
  const TRunResult handOver = RunProgram(install.Program(), {second}, env, 20000);
  EXPECT_TRUE(handOver.Finished);
  EXPECT_EQ(handOver.ExitCode, 0);
  t.restart();
  while (SavedPaths(install).size() < 2 && t.elapsed() < 20000) velvanne.waitForFinished(50);
  EXPECT_EQ(SavedPaths(install), QStringList({first, second}));

  t.restart();
  velvanne.terminate();
  ASSERT_TRUE(velvanne.waitForFinished(2000 * kSanitizerSlowdown)) << "still running 2 s after SIGTERM";
  std::fprintf(stderr, "ended %lld ms after SIGTERM\n", static_cast<long long>(t.elapsed()));
  EXPECT_EQ(velvanne.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(velvanne.exitCode(), 0);
}

TEST(ProgramHeap, AnAddOfFilesWithLargeCoversKeepsLittleOfThem) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps memory of its own";
#endif
  TTestInstall install;
  // An 8 MB cover (noise does not compress) in an MP3, under 60 names.
  QImage noise(1700, 1700, QImage::Format_RGB888);
  for (int y = 0; y < noise.height(); ++y)
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(noise.scanLine(y)), noise.bytesPerLine() / 4);
  const QString cover = install.Root() + "/cover.png";
  ASSERT_TRUE(noise.save(cover, "PNG", 100));
  const QString song = install.Root() + "/song.mp3";
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-i", MediaFolder() + "/tone.mp3", "-i", cover, "-map", "0", "-map", "1",
                          "-c", "copy", "-id3v2_version", "3", song});
  ASSERT_TRUE(ffmpeg.waitForFinished(-1) && ffmpeg.exitCode() == 0);
  ASSERT_GT(QFileInfo(song).size(), 8'000'000);
  QStringList files;
  QDir().mkpath(install.Root() + "/sixty");
  for (int i = 0; i < 60; ++i) {
    files << install.Root() + QString("/sixty/%1.mp3").arg(i, 2, 10, QChar('0'));
    ASSERT_EQ(::link(QFile::encodeName(song).constData(), QFile::encodeName(files.last()).constData()), 0);
  }
  TRunningProgram velvanne(install.Program(), install.Environment(), files, {}, 10000);
  ASSERT_TRUE(velvanne.Started());
  ASSERT_TRUE(velvanne.WaitForLine("command-line files added and saved", 60000)) << velvanne.Err().toStdString();
  QThread::msleep(1000);  // the play settles
  const qint64 kb = ProcStatus(velvanne.Pid(), "VmRSS");
  std::fprintf(stderr, "resident after the add: %lld MB\n", kb / 1024);
  // About 150-175 MB, 195 MB with glibc's own settings, 250 MB when every
  // thread's heap kept up to 64 MB of freed covers.
  EXPECT_GT(kb, 0);
  EXPECT_LT(kb, 215 * 1024);
  EXPECT_GE(velvanne.Terminate(10000), 0);
}

TEST(ProgramHugeTags, AFileWith100000Id3v2FramesIsAddedAndPlayedAtOnce) {
  TTestInstall install;
  QByteArray frames;
  for (int i = 0; i < 100000; ++i) {
    const QByteArray body = '\x03' + QByteArray("k") + QByteArray::number(i) + '\0' + QByteArray("v");
    frames += QByteArray("TXXX") + QByteArray(3, '\0') + char(body.size()) + QByteArray(2, '\0') + body;
  }
  const auto n = uint32_t(frames.size());
  const QByteArray tag = QByteArray("ID3\x04\x00\x00", 6) + char((n >> 21) & 0x7F) + char((n >> 14) & 0x7F) +
                         char((n >> 7) & 0x7F) + char(n & 0x7F) + frames;
  QFile tone(MediaFolder() + "/tone.mp3");
  ASSERT_TRUE(tone.open(QIODevice::ReadOnly));
  const QString song = install.Root() + "/huge-tag.mp3";
  {
    QFile out(song);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(tag + tone.readAll());
  }
  TRunningProgram velvanne(install.Program(), install.Environment(), {song}, {}, 10000);
  ASSERT_TRUE(velvanne.Started());
  // The add and the play's start; FFmpeg's parse of the tag took minutes.
  ASSERT_TRUE(velvanne.WaitForLine("command-line files added and saved", 20000)) << velvanne.Err().toStdString();
  EXPECT_EQ(SavedPaths(install), QStringList{song});
  EXPECT_GE(velvanne.Terminate(2000 * kSanitizerSlowdown), 0) << "still running 2 s after SIGTERM";
}
