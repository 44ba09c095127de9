#include "player/UnitPlaylistFiles.h"

#include "platform/core/TextUtils.h"

#include <QByteArrayView>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QVarLengthArray>
#include <string_view>
#include <unordered_map>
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

// Writes UTF-8 straight into one buffer sized for the worst case; only the
// bytes written are ever touched.
class TUtf8Writer {
 public:
  explicit TUtf8Writer(qsizetype units) : FBytes(3 * units, Qt::Uninitialized), FEnd(FBytes.data()) {}
  void Add(QStringView text) { FEnd = FEncoder.appendToBuffer(FEnd, text); }
  void Add(char c) { *FEnd++ = c; }
  void AddNumber(int32_t n) { Add(QString::number(n)); }
  void EndLine() {
    *FEnd++ = '\r';
    *FEnd++ = '\n';
  }
  QByteArray Take() {
    FBytes.truncate(FEnd - FBytes.data());
    return std::move(FBytes);
  }

 private:
  QByteArray FBytes;
  char* FEnd;
  QStringEncoder FEncoder{QStringEncoder::Utf8};
};

void AddEntryLine(TUtf8Writer& out, const TPlayItem& e) {
  for (const QString* field : {&e.FullFileName, &e.Artist, &e.Album, &e.Title, &e.DurationStr, &e.Bitrate, &e.Channels,
                               &e.Codec, &e.SampleRate}) {
    out.Add(*field);
    out.Add('|');
  }
  out.AddNumber(e.PlayCount);
  out.Add('|');
  out.AddNumber(e.Stars);
  out.EndLine();
}

// Calls fn for every line, cut at CR LF, LF or a lone CR.  Works on
// UTF-8 bytes as well as on UTF-16 text: line breaks are single units in
// both.
template <typename View, typename Fn>
void ForEachLine(View text, Fn&& fn) {
  const qsizetype n = text.size();
  qsizetype start = 0;
  for (qsizetype i = 0; i < n; ++i) {
    const auto c = text[i];
    if (c != '\r' && c != '\n') continue;
    fn(text.sliced(start, i - start));
    if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < n) fn(text.sliced(start));
}

// Blanks and control characters are single bytes in UTF-8 too.
QByteArrayView TrimBytes(QByteArrayView s) {
  qsizetype b = 0, e = s.size();
  while (b < e && uchar(s[b]) <= 0x20) ++b;
  while (e > b && uchar(s[e - 1]) <= 0x20) --e;
  return s.sliced(b, e - b);
}

using TFieldViews = QVarLengthArray<QByteArrayView, 16>;

void SplitBytes(QByteArrayView line, TFieldViews& fields) {
  fields.clear();
  qsizetype start = 0;
  for (qsizetype i = 0; i < line.size(); ++i) {
    if (line[i] != '|') continue;
    fields.append(line.sliced(start, i - start));
    start = i + 1;
  }
  fields.append(line.sliced(start));
}

// The bytes of a file as UTF-8, without a byte-order mark: a UTF-16 file
// is converted into converted, which then holds the bytes.
QByteArrayView Utf8Body(const QByteArray& bytes, QByteArray& converted) {
  if (bytes.startsWith(kUtf8Bom)) return QByteArrayView(bytes).sliced(3);
  if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
    converted = DecodeText(bytes).toUtf8();
    return converted;
  }
  return bytes;
}

// A field's text.  A byte-order mark at the start of a field is a
// character of the field (the file's own mark is gone by then), so it is
// kept as the line-by-line text reading keeps it.
QString FieldText(QByteArrayView field) {
  QStringDecoder decoder(QStringConverter::Utf8,
                         QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
  return decoder.decode(field);
}

bool ReadInt(QByteArrayView field, int32_t& value) {
  if (field.size() == 1 && field[0] >= '0' && field[0] <= '9') {
    value = field[0] - '0';
    return true;
  }
  return TryStrToInt(QString::fromUtf8(field), value);
}

// Entries share most of their artist, album and technical texts: a value
// seen before in the same file shares its storage.  Each column remembers
// a bounded number of values, so a column of unique texts costs no more
// than comparing with the previous entry's.
class TFieldSharing {
 public:
  QString Take(int column, QByteArrayView value) {
    TColumn& c = FColumns[column];
    if (c.Seen && c.LastBytes == value) return c.Last;
    const std::string_view key(value.data(), size_t(value.size()));
    // A full table means a column of mostly unique texts: it is no longer
    // searched.
    auto found = c.Known.size() < kMaxKnown ? c.Known.find(key) : c.Known.end();
    if (found == c.Known.end()) {
      QString text = FieldText(value);
      if (c.Known.size() >= kMaxKnown) {
        c.Seen = true;
        c.LastBytes = value;
        c.Last = text;
        return text;
      }
      found = c.Known.emplace(key, std::move(text)).first;
    }
    c.Seen = true;
    c.LastBytes = value;
    c.Last = found->second;
    return c.Last;
  }

 private:
  static constexpr size_t kMaxKnown = 4096;
  struct TColumn {
    bool Seen = false;
    QByteArrayView LastBytes;  // views into the buffer being parsed
    QString Last;
    std::unordered_map<std::string_view, QString> Known;
  };
  TColumn FColumns[9];
};

// An entry from the fields of one line; nullptr for fewer than 9.
std::unique_ptr<TPlayItem> EntryFromFields(const TFieldViews& fields, TFieldSharing& shared) {
  if (fields.size() < 9) return nullptr;
  auto e = std::make_unique<TPlayItem>();
  e->FullFileName = FieldText(fields[0]);
  e->Artist = shared.Take(1, fields[1]);
  e->Album = shared.Take(2, fields[2]);
  e->Title = FieldText(fields[3]);
  e->DurationStr = shared.Take(4, fields[4]);
  e->Bitrate = shared.Take(5, fields[5]);
  e->Channels = shared.Take(6, fields[6]);
  e->Codec = shared.Take(7, fields[7]);
  e->SampleRate = shared.Take(8, fields[8]);
  // The counters count only when both are there.
  if (fields.size() > 10) {
    int32_t v = 0;
    if (ReadInt(fields[9], v)) e->PlayCount = v;
    if (ReadInt(fields[10], v)) e->Stars = v;
  }
  return e;
}
}  // namespace

QStringList DecodeLines(const QByteArray& bytes) {
  QStringList lines;
  const QString text = DecodeText(bytes);
  ForEachLine(QStringView(text), [&](QStringView line) { lines.append(line.toString()); });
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

std::unique_ptr<TPlayItem> ParseEntryLine(const QString& line) {
  const QByteArray bytes = line.toUtf8();
  TFieldSharing shared;
  TFieldViews fields;
  SplitBytes(TrimBytes(bytes), fields);
  return EntryFromFields(fields, shared);
}

void ParsePlaylistFile(const QByteArray& bytes, TPlayItemList& items, TQueueList& queue) {
  QByteArray converted;
  const QByteArrayView body = Utf8Body(bytes, converted);
  TQueueList rows;
  TFieldSharing shared;
  TFieldViews fields;
  ForEachLine(body, [&](QByteArrayView line) {
    SplitBytes(TrimBytes(line), fields);
    if (fields.size() >= 9) {
      items.push_back(EntryFromFields(fields, shared));
    } else if (fields.size() == 1 && fields[0].startsWith('#')) {
      QString number = QString::fromUtf8(fields[0]);
      number.remove(QLatin1Char('#'));
      int32_t row = 0;
      if (TryStrToInt(Trim(number), row)) rows.push_back(row);
    }
  });
  // Queue lines may stand before the entries they name, so they are checked
  // once all entries are there.
  std::unordered_set<int32_t> seen;
  for (int32_t row : rows)
    if (row >= 0 && row < int32_t(items.size()) && seen.insert(row).second) queue.push_back(row);
}

QByteArray FormatPlaylistFile(const TPlayItemList& items, const TQueueList& queue) {
  // 22 units cover the separators, the two counters and the line break.
  qsizetype units = 1 + qsizetype(queue.size()) * 14;
  for (const auto& e : items)
    units += e->FullFileName.size() + e->Artist.size() + e->Album.size() + e->Title.size() + e->DurationStr.size() +
             e->Bitrate.size() + e->Channels.size() + e->Codec.size() + e->SampleRate.size() + 34;
  TUtf8Writer out(units);
  for (char c : kUtf8Bom) out.Add(c);
  for (const auto& e : items) AddEntryLine(out, *e);
  for (int32_t row : queue) {
    out.Add('#');
    out.AddNumber(row);
    out.EndLine();
  }
  return out.Take();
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
