/*
 * Makes audio files by running ffmpeg and reads their properties back in two ways: through the
 * mediainfo command and through the library in this process. The ffmpeg runs all go through one
 * function that reports a failure to the running test and returns false. The shared set of files
 * is built at the first request for its folder and kept in a temporary folder until the program
 * ends.
 */
#include "MediaFixtures.h"

#include "platform/core/MediaInfoDll.h"
#include "platform/core/MediaInfoWorker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>

bool RunFfmpeg(const QStringList& args) {
  const QStringList all = QStringList{"-loglevel", "error", "-y"} + args;
  QProcess p;
  p.start("ffmpeg", all);
  // No limit of our own: a loaded machine may take minutes, and CTest's
  // limit still ends a run that hangs.
  p.waitForFinished(-1);
  // The failed start has to be ruled out first: a QProcess that never ran still reports a normal
  // exit with code 0, which would pass for success.
  if (p.error() != QProcess::FailedToStart && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return true;
  const std::string how = p.error() == QProcess::FailedToStart ? "could not be started"
                          : p.exitStatus() != QProcess::NormalExit
                              ? "was ended by a signal"
                              : "ended with exit status " + std::to_string(p.exitCode());
  // ADD_FAILURE marks the test as failed but does not leave it, so callers go on with the returned
  // value.
  ADD_FAILURE() << "ffmpeg " << all.join(' ').toStdString() << " " << how << ": "
                << p.readAllStandardError().toStdString();
  return false;
}

QString SineFile(const QString& folder, const QString& name, const QStringList& args, double seconds) {
  const QString path = folder + QLatin1Char('/') + name;
  // args stand between the input and the output path, so ffmpeg takes them as options of the
  // output. The path is returned even when the run failed, in which case the file may be missing.
  RunFfmpeg(QStringList{"-f", "lavfi", "-i", QString("sine=frequency=500:duration=%1").arg(seconds)} + args +
            QStringList{path});
  return path;
}

namespace {
// d must end with "/", as names are appended directly. The chain stops at the first failing run,
// leaving the later files unmade.
bool MakeMediaFiles(const QString& d) {
  const QStringList sine{"-f", "lavfi", "-i", "sine=frequency=440:duration=1"};
  return RunFfmpeg(sine + QStringList{"-ac", "2", "-ar", "44100", d + "Song.flac"}) &&
         RunFfmpeg(sine + QStringList{"-c:a", "libmp3lame", "-b:a", "128k", "-metadata", "title=Tagged Title",
                                      "-metadata", "artist=Tag Artist", "-metadata", "album=Tag Album",
                                      d + "tagged.mp3"}) &&
         RunFfmpeg(sine + QStringList{"-c:a", "alac", d + "alac.m4a"}) &&
         RunFfmpeg(sine + QStringList{"-c:a", "libmp3lame", "-b:a", "64k", "-metadata", "title=A|B", "-metadata",
                                      "artist=X\nY", "-metadata", "album= Padded ", d + "bars.mp3"}) &&
         RunFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.1", "-c:a", "libmp3lame", "-b:a", "32k",
                    d + "tone.mp3"}) &&
         RunFfmpeg({"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "30", "-c:a", "libmp3lame", "-b:a", "8k",
                    d + "long.mp3"}) &&
         RunFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.3", "-c:a", "libmp3lame", "-b:a", "32k",
                    d + "short.mp3"});
}
}  // namespace

QString MediaFolder() {
  static QTemporaryDir dir;
  // A failed run fails the test that asked; the next one tries again.
  static bool made = false;
  if (!made) made = MakeMediaFiles(dir.path() + "/");
  return dir.path();
}

QString MediaInfoCommand(const QString& file, const QString& inform) {
  QProcess p;
  p.start("mediainfo", {"--Legacy", "--Inform=Audio;" + inform, file});
  p.waitForFinished(-1);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

void CopyFile(const QString& src, const QString& dst) {
  // A plain write: QFile::copy syncs every copy to disk.
  QDir().mkpath(QFileInfo(dst).absolutePath());
  // src is opened first, so a missing source leaves an existing dst untouched; opening dst
  // truncates it.
  QFile in(src), out(dst);
  if (in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly)) out.write(in.readAll());
}

// The values come back in the order of the property names in the loop, which tests can index by
// position. The handle is closed and deleted whether or not the file opened.
QStringList MediaInfoEntryFields(const QString& file, bool skipTag) {
  void* h = MediaInfo_New();
  // Set before the file is opened, to match the --Legacy switch that MediaInfoCommand passes.
  MediaInfo_Option(h, "Legacy", "1");
  QStringList v;
  if ((skipTag ? OpenMediaInfoSkippingID3v2(h, file) : MediaInfo_Open(h, file)) != 0)
    for (const char* p : {"Duration/String3", "BitRate/String", "Channel(s)/String", "Codec/String", "SamplingRate",
                          "Format"})
      v << MediaInfo_Get(h, MediaInfo_Stream_Audio, 0, p);
  MediaInfo_Close(h);
  MediaInfo_Delete(h);
  return v;
}
