#include "player/UnitPlaylistExchange.h"

#include "platform/core/AnsiCodec.h"
#include "platform/core/SafeFile.h"
#include "platform/core/TextUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace {
const QByteArray kUtf8Bom("\xEF\xBB\xBF");

bool HasBom(const QByteArray& bytes) {
  return bytes.startsWith(kUtf8Bom) || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
}

QString JoinCrLf(const QStringList& lines) {
  QString text;
  for (const QString& line : lines) {
    text += line;
    text += QLatin1String("\r\n");
  }
  return text;
}
}  // namespace

QString PpfLine(const TPlayItem& e) {
  return QStringList{e.FullFileName(), e.Artist(),   e.Album(), e.Title(),     e.DurationStr(),
                     e.Bitrate(),      e.Channels(), e.Codec(), e.SampleRate()}
      .join(QLatin1Char('|'));
}

QByteArray FormatPpfLines(const QStringList& lines) { return kUtf8Bom + JoinCrLf(lines).toUtf8(); }

QByteArray FormatM3ULines(const QStringList& paths, bool utf8) {
  const QString text = JoinCrLf(paths);
  if (utf8) return kUtf8Bom + text.toUtf8();
  // A path that Windows-1252 cannot hold would be lost: then the whole list
  // is UTF-8 without a mark, which the reader takes as UTF-8.
  QByteArray ansi = AnsiEncode(text);
  return AnsiDecode(ansi) == text ? ansi : text.toUtf8();
}

QString ResolveM3UPath(const QString& listFolder, const QString& line) {
  if (line.isEmpty() || line.startsWith(QLatin1Char('/'))) return line;
  QString relative = line;
  relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return QDir::cleanPath(listFolder + QLatin1Char('/') + relative);
}

TPlayItemList ParsePpfPlaylist(const QByteArray& bytes) {
  TPlayItemList items;
  TQueueList queue;
  ParsePlaylistFile(bytes, items, queue);
  return items;
}

QStringList ParseM3UPlaylist(const QByteArray& bytes) {
  // Our own ".m3u" is written in Windows-1252: a file without a mark that
  // is not UTF-8 is read in that code page, so such an export loads back.
  const QStringList lines = HasBom(bytes) ? DecodeLines(bytes) : DecodeLines(Utf8OrAnsiDecode(bytes).toUtf8());
  QStringList out;
  for (const QString& line : lines) {
    const QString path = Trim(line);
    if (!path.startsWith(QLatin1Char('#'))) out.append(path);
  }
  return out;
}

QString ExchangeFileName(const QString& chosen, int filterIndex) {
  static const char* const kExtensions[] = {".ppf", ".m3u", ".m3u8"};
  if (filterIndex < efPpf || filterIndex > efM3U8) return {};
  // The extension is what follows the last dot of the name part only.
  const qsizetype slash = chosen.lastIndexOf(QLatin1Char('/'));
  const qsizetype dot = chosen.lastIndexOf(QLatin1Char('.'));
  const QString stem = dot > slash ? chosen.left(dot) : chosen;
  return stem + QLatin1String(kExtensions[filterIndex - 1]);
}

bool WriteExchangeFile(const QString& fileName, const QByteArray& bytes) {
  const bool isNew = !QFileInfo::exists(fileName);
  if (!ReplaceFileContentFresh(fileName, bytes)) return false;
  if (isNew) {
    // A new list is the user's document: the usual mode, not the temporary
    // file's private one.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(QFile::encodeName(ResolveTarget(fileName)).constData(), 0666 & ~mask);
  }
  return true;
}
