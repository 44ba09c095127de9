#pragma once
// Helpers shared by the WAV and WMA tests: running the outside tools that
// make fixtures and read our output back, and small file helpers.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace wavwma {

struct TRun {
  int ExitCode = -1;
  QByteArray Out;
  QByteArray Err;
};

inline TRun Run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
  QProcess p;
  p.start(program, args);
  TRun r;
  if (!p.waitForStarted(10000)) return r;
  if (!input.isEmpty()) p.write(input);
  p.closeWriteChannel();
  p.waitForFinished(-1);
  r.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.Out = p.readAllStandardOutput();
  r.Err = p.readAllStandardError();
  return r;
}

// mutagen lives in Debian's python, not in the first python3 on the path.
inline TRun Python(const QString& script, const QStringList& args = {}) {
  return Run(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
}

// ffmpeg, quiet and overwriting; whether it succeeded.
inline bool Ffmpeg(const QStringList& args) {
  return Run(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args).ExitCode == 0;
}

// The fixtures, the test failing where their tools failed.
template <class TFixtures>
const TFixtures& Checked(const TFixtures& f) {
  EXPECT_TRUE(f.Ok) << "fixture tools failed";
  return f;
}

inline QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool WriteAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline bool CopyFile(const QString& from, const QString& to) {
  QFile::remove(to);
  return QFile::copy(from, to) && QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
}

// Names in a folder, so a test can see that no temporary file was left.
inline QStringList Entries(const QString& dir) {
  return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

inline QJsonObject FfprobeJson(const QString& path, const QString& entries) {
  const TRun r = Run(QStringLiteral("ffprobe"),
                     {"-v", "error", "-show_entries", entries, "-of", "json", path});
  return QJsonDocument::fromJson(r.Out).object();
}

inline QJsonObject FfprobeFormatTags(const QString& path) {
  return FfprobeJson(path, QStringLiteral("format_tags")).value("format").toObject().value("tags").toObject();
}

// MD5 of the decoded audio of the first audio stream.
inline QByteArray DecodedAudioMd5(const QString& path) {
  const TRun r = Run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-map", "0:a:0", "-f", "md5", "-"});
  return r.ExitCode == 0 ? r.Out.trimmed() : QByteArray();
}

inline uint64_t LE(const QByteArray& b, qsizetype at, int n) {
  uint64_t v = 0;
  for (int i = n; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
  return v;
}

inline QByteArray LEBytes(uint64_t v, int n) {
  QByteArray out;
  for (int i = 0; i < n; ++i, v >>= 8) out.append(static_cast<char>(v & 0xFF));
  return out;
}

}  // namespace wavwma
