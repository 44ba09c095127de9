// Every tag writer saves a file whose name takes the whole 255 bytes a
// file name may have, through a temporary file beside it; ffprobe reads
// the title back.

#include "FileFixtures.h"
#include "containers/FlacTagLibrary.h"
#include "containers/WAVTagLibrary.h"
#include "containers/WMATagLibrary.h"
#include "metadata/UnitTagTypes.h"
#include "metadata/UnitTagWriter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

bool RunTool(const QString& program, const QStringList& args, QString* out = nullptr) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(-1) || p.exitCode() != 0) return false;
  if (out) *out = QString::fromUtf8(p.readAllStandardOutput());
  return true;
}

QString ProbedTitle(const QString& path) {
  QString out;
  RunTool("ffprobe", {"-v", "error", "-show_entries", "format_tags=title:stream_tags=title", "-of",
                  "default=nw=1:nk=1", path},
      &out);
  return out.section('\n', 0, 0);
}

int SaveTitle(const QString& path, const QString& title) {
  const QString ext = path.section('.', -1);
  const auto save = [&](auto& tag, const char* field) {
    if (const int r = tag.LoadFromFile(path); r != 0) return r;
    tag.SetTextFrameText(QLatin1String(field), title);
    return int(tag.SaveToFile(path));
  };
  if (ext == "flac") {
    TFlacTag tag;
    return save(tag, "TITLE");
  }
  if (ext == "wav") {
    TWAVTag tag;
    return save(tag, "INAM");
  }
  if (ext == "wma") {
    TWMATag tag;
    return save(tag, "Title");
  }
  // ID3v2, Ogg and MP4 through the recording's tag writer.
  TTagWriter writer;
  TTag tag;
  tag.Title = title;
  return writer.WriteTags(path, &tag, 4, QString());
}

}  // namespace

TEST(LongNames, EveryWriterSavesAFileWhoseNameIs255Bytes) {
  QTemporaryDir dir;
  const struct {
    const char* ext;
    QStringList codec;
  } formats[] = {
      {".mp3", {"-c:a", "libmp3lame", "-write_id3v2", "0"}},
      {".flac", {"-c:a", "flac"}},
      {".ogg", {"-c:a", "libvorbis"}},
      {".opus", {"-c:a", "libopus"}},
      {".m4a", {"-c:a", "aac"}},
      {".wav", {"-c:a", "pcm_s16le"}},
      {".wma", {"-c:a", "wmav2", "-f", "asf"}},
  };
  // Longer than any padding a file brings, so that every writer rewrites.
  const QString title = QString::fromUtf8("長い題名 ").repeated(2000);
  // One ffmpeg run makes every format.
  QStringList args{"-v", "error", "-f", "lavfi", "-i", "sine=d=0.3"};
  for (const auto& f : formats) args << "-ac" << "2" << f.codec << dir.filePath(QString("source") + f.ext);
  ASSERT_TRUE(RunTool("ffmpeg", args));
  for (const auto& f : formats) {
    const QString source = dir.filePath(QString("source") + f.ext);
    {
      const QString unit = QString::fromUtf8("漢");
      const QString path = dir.filePath(NameOfBytes(255, unit, f.ext));
      ASSERT_EQ(QFile::encodeName(QFileInfo(path).fileName()).size(), 255);
      QFile::remove(path);
      ASSERT_TRUE(QFile::copy(source, path));
      EXPECT_EQ(SaveTitle(path, title), 0) << f.ext;
      EXPECT_TRUE(ProbedTitle(path) == title) << f.ext;
    }
  }
  // No temporary file left behind.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).filter(".tmp").size(), 0);
}
