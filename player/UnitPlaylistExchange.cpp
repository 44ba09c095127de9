#include "player/UnitPlaylistExchange.h"

#include "platform/core/AnsiCodec.h"
#include "platform/core/SafeFile.h"
#include "platform/core/TextUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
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
  // UTF-8 both: the players that read ".m3u" on Linux take it as UTF-8, and
  // our reader still takes a Windows-1252 list of an earlier version.
  const QByteArray text = JoinCrLf(paths).toUtf8();
  return utf8 ? kUtf8Bom + text : text;
}

QString ResolveM3UPath(const QString& listFolder, const QString& line) {
  if (line.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
    // As other players write them: percent-encoded UTF-8 (or plain text),
    // no host or "localhost".  Any other host names no file here.
    QUrl url(line, QUrl::TolerantMode);
    if (!url.isValid() || !url.isLocalFile()) return {};
    if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) url.setHost(QString());
    if (!url.host().isEmpty()) return {};
    return url.toLocalFile();
  }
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
  // Earlier versions wrote ".m3u" in Windows-1252: a file without a mark
  // that is not UTF-8 is read in that code page, so such a list loads.
  const QStringList lines = HasBom(bytes) ? DecodeLines(bytes) : DecodeLines(Utf8OrAnsiDecode(bytes).toUtf8());
  QStringList out;
  for (const QString& line : lines) {
    const QString path = Trim(line);
    if (!path.startsWith(QLatin1Char('#'))) out.append(path);
  }
  return out;
}

namespace {
const char* const kExchangeExtensions[] = {".ppf", ".m3u", ".m3u8"};

// What follows the last dot of the name part, dot included; empty for none.
QString NameExtension(const QString& fileName) {
  const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  return dot > slash ? fileName.mid(dot) : QString();
}
}  // namespace

int ExchangeFormatOf(const QString& fileName) {
  const QString extension = NameExtension(fileName).toLower();
  for (int f = efPpf; f <= efM3U8; ++f)
    if (extension == QLatin1String(kExchangeExtensions[f - 1])) return f;
  return 0;
}

QString ExchangeFileName(const QString& chosen, int filterIndex) {
  if (filterIndex < efPpf || filterIndex > efM3U8) return {};
  // A typed extension of ours says the format, whatever the filter.
  if (ExchangeFormatOf(chosen) != 0) return chosen;
  const QString extension = NameExtension(chosen);
  return chosen.left(chosen.size() - extension.size()) + QLatin1String(kExchangeExtensions[filterIndex - 1]);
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
