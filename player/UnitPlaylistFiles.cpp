#include "player/UnitPlaylistFiles.h"

#include "platform/core/TextUtils.h"

#include <unordered_set>

namespace {
const QByteArray kUtf8Bom("\xEF\xBB\xBF");

QString DecodeText(const QByteArray& bytes) {
  if (bytes.startsWith(kUtf8Bom)) return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
  const bool le = bytes.startsWith("\xFF\xFE");
  const bool be = bytes.startsWith("\xFE\xFF");
  if (!le && !be) return QString::fromUtf8(bytes);
  const qsizetype units = (bytes.size() - 2) / 2;
  QString text(units, Qt::Uninitialized);
  const auto* p = reinterpret_cast<const uchar*>(bytes.constData() + 2);
  for (qsizetype i = 0; i < units; ++i)
    text[i] = QChar(le ? char16_t(p[2 * i] | p[2 * i + 1] << 8) : char16_t(p[2 * i] << 8 | p[2 * i + 1]));
  return text;
}

QString EntryLine(const TPlayItem& e) {
  const QChar bar(u'|');
  return e.FullFileName + bar + e.Artist + bar + e.Album + bar + e.Title + bar + e.DurationStr + bar + e.Bitrate + bar +
         e.Channels + bar + e.Codec + bar + e.SampleRate + bar + QString::number(e.PlayCount) + bar +
         QString::number(e.Stars);
}
}  // namespace

QStringList DecodeLines(const QByteArray& bytes) {
  const QString text = DecodeText(bytes);
  QStringList lines;
  qsizetype start = 0;
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text.at(i);
    if (c != u'\r' && c != u'\n') continue;
    lines.append(text.mid(start, i - start));
    if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n') ++i;
    start = i + 1;
  }
  if (start < n) lines.append(text.mid(start));
  return lines;
}

QByteArray EncodeLines(const QStringList& lines, bool byteOrderMark) {
  QString text;
  qsizetype size = 0;
  for (const QString& line : lines) size += line.size() + 2;
  text.reserve(size);
  for (const QString& line : lines) {
    text += line;
    text += QLatin1String("\r\n");
  }
  QByteArray bytes = text.toUtf8();
  if (byteOrderMark) bytes.prepend(kUtf8Bom);
  return bytes;
}

QStringList SplitFields(const QString& line) { return Trim(line).split(QLatin1Char('|')); }

TPlaylistFileList ParsePlaylistIndex(const QByteArray& bytes) {
  TPlaylistFileList files;
  for (const QString& line : DecodeLines(bytes)) {
    const QStringList fields = SplitFields(line);
    if (fields.size() < 2) continue;
    auto file = std::make_unique<TPlaylistFile>();
    file->Name = fields[0];
    file->PlaylistFile = fields[1];
    int32_t index = -1;
    if (fields.size() == 3 && TryStrToInt(fields[2], index)) file->CurrentItemIndex = index;
    files.push_back(std::move(file));
  }
  return files;
}

QByteArray FormatPlaylistIndex(const TPlaylistFileList& files) {
  QStringList lines;
  lines.reserve(qsizetype(files.size()));
  for (const auto& f : files)
    lines.append(f->Name + QLatin1Char('|') + f->PlaylistFile + QLatin1Char('|') + QString::number(f->CurrentItemIndex));
  return EncodeLines(lines, false);
}

std::unique_ptr<TPlayItem> ParseEntryFields(const QStringList& fields) {
  if (fields.size() < 9) return nullptr;
  auto e = std::make_unique<TPlayItem>();
  e->FullFileName = fields[0];
  e->Artist = fields[1];
  e->Album = fields[2];
  e->Title = fields[3];
  e->DurationStr = fields[4];
  e->Bitrate = fields[5];
  e->Channels = fields[6];
  e->Codec = fields[7];
  e->SampleRate = fields[8];
  if (fields.size() > 10) {
    int32_t v = 0;
    if (TryStrToInt(fields[9], v)) e->PlayCount = v;
    if (TryStrToInt(fields[10], v)) e->Stars = v;
  }
  return e;
}

void ParsePlaylistFile(const QByteArray& bytes, TPlayItemList& items, TQueueList& queue) {
  TQueueList rows;
  for (const QString& line : DecodeLines(bytes)) {
    const QStringList fields = SplitFields(line);
    if (fields.size() >= 9) {
      items.push_back(ParseEntryFields(fields));
    } else if (fields.size() == 1 && fields[0].startsWith(QLatin1Char('#'))) {
      QString number = fields[0];
      number.remove(QLatin1Char('#'));
      int32_t row = 0;
      if (TryStrToInt(Trim(number), row)) rows.push_back(row);
    }
  }
  // Queue lines may stand before the entries they name, so they are checked
  // once all entries are there.
  std::unordered_set<int32_t> seen;
  for (int32_t row : rows)
    if (row >= 0 && row < int32_t(items.size()) && seen.insert(row).second) queue.push_back(row);
}

QByteArray FormatPlaylistFile(const TPlayItemList& items, const TQueueList& queue) {
  QStringList lines;
  lines.reserve(qsizetype(items.size() + queue.size()));
  for (const auto& e : items) lines.append(EntryLine(*e));
  for (int32_t row : queue) lines.append(QLatin1Char('#') + QString::number(row));
  return EncodeLines(lines, true);
}

bool IsStorableText(const QString& text) {
  for (QChar c : text)
    if (c == u'|' || c == u'\r' || c == u'\n') return false;
  return true;
}

QString StorableText(const QString& text) {
  if (IsStorableText(text)) return text;
  QString out = text;
  for (QChar& c : out)
    if (c == u'|' || c == u'\r' || c == u'\n') c = u' ';
  return out;
}
