/*
 * Turns playlist bytes into entries and queue rows and back, and does the same for the index of
 * playlists. Reading goes through TPlaylistFileReader: Add takes pieces, Start settles the
 * encoding, AddUtf8 cuts lines, Line sorts each into an entry or a queue row, and Finish must come
 * last, as it handles the remainder and fills the queue. Writing measures all lines first, then
 * fills a single buffer of that size. The index takes a simpler route through QString lines, since
 * it holds one short record per playlist.
 */
#include "player/UnitPlaylistFiles.h"

#include "platform/core/HeapTuning.h"
#include "platform/core/SafeFile.h"
#include "platform/core/TextUtils.h"

#include <QByteArrayView>
#include <QFileInfo>
#include <QStringDecoder>
#include <QVarLengthArray>
#include <charconv>
#include <cstring>
#include <unordered_set>

namespace {
const QByteArray kUtf8Bom("\xEF\xBB\xBF");

bool HasUtf16Bom(QByteArrayView bytes) { return bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"); }

QString DecodeText(const QByteArray& bytes) {
  if (bytes.startsWith(kUtf8Bom)) return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
  const bool le = bytes.startsWith("\xFF\xFE");
  if (!HasUtf16Bom(bytes)) return QString::fromUtf8(bytes);
  // The mark's two bytes are left out and an odd byte at the end is dropped: 7 bytes give (7 - 2)
  // / 2 = 2 units.
  const qsizetype units = (bytes.size() - 2) / 2;
  QString text(units, Qt::Uninitialized);
  const auto* p = reinterpret_cast<const uchar*>(bytes.constData() + 2);
  for (qsizetype i = 0; i < units; ++i)
    text[i] = QChar(le ? char16_t(p[2 * i] | p[2 * i + 1] << 8) : char16_t(p[2 * i] << 8 | p[2 * i + 1]));
  return text;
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
    // The view points into text, so fn must copy what it wants to keep. Empty lines are passed on
    // too.
    fn(text.sliced(start, i - start));
    if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < n) fn(text.sliced(start));
}

// Blanks and control characters are single bytes in UTF-8 too.
QByteArrayView TrimBytes(QByteArrayView s) {
  // The casts to uchar matter: where char is signed, bytes from 0x80 up would be negative, pass
  // the test against 0x20 and be trimmed off non-ASCII text.
  qsizetype b = 0, e = s.size();
  while (b < e && uchar(s[b]) <= 0x20) ++b;
  while (e > b && uchar(s[e - 1]) <= 0x20) --e;
  return s.sliced(b, e - b);
}

using TFieldViews = QVarLengthArray<QByteArrayView, 16>;

// There is one field more than there are bars: "a||b" gives "a", "" and "b", and an empty line
// gives one empty field, so fields[0] can be read after any call. The fields are views into line.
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

// A field's text as decoding gives it: what is not UTF-8 becomes U+FFFD.
// A byte-order mark at the start of a field is a character of the field
// (the file's own mark is gone by then).
QString FieldText(QByteArrayView field) {
  QStringDecoder decoder(QStringConverter::Utf8,
                         QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
  return decoder.decode(field);
}

bool ReadInt(QByteArrayView field, int32_t& value) {
  // A single digit is read without making a QString; everything else, signs and empty fields
  // included, is left to TryStrToInt.
  if (field.size() == 1 && field[0] >= '0' && field[0] <= '9') {
    value = field[0] - '0';
    return true;
  }
  return TryStrToInt(QString::fromUtf8(field), value);
}

// An entry from the fields of one line; nullptr for fewer than 9.
std::unique_ptr<TPlayItem> EntryFromFields(const TFieldViews& fields) {
  constexpr int n = TPlayItem::kLineTextCount;
  if (fields.size() < n) return nullptr;
  auto e = std::make_unique<TPlayItem>();
  // The fields lie back to back in the line: one check covers them all.
  const QByteArrayView texts(fields[0].data(), fields[n - 1].data() + fields[n - 1].size() - fields[0].data());
  // The span includes the bars between the fields. They are ASCII, so they neither break a valid
  // field nor complete a broken one, and the span is valid exactly when all nine fields are.
  if (texts.isValidUtf8()) {
    e->SetUtf8Texts(fields.data(), n);
  } else {
    // Stored as decoding and encoding again would give them.
    QByteArray fixed[n];
    QByteArrayView views[n];
    for (int k = 0; k < n; ++k) {
      // A stray byte 0xFF, for example, becomes U+FFFD, stored as three bytes. The views may point
      // into fixed, which therefore has to live until SetUtf8Texts has returned.
      if (!fields[k].isValidUtf8()) fixed[k] = FieldText(fields[k]).toUtf8();
      views[k] = fields[k].isValidUtf8() ? fields[k] : QByteArrayView(fixed[k]);
    }
    e->SetUtf8Texts(views, n);
  }
  // The counters count only when both are there.
  if (fields.size() > 10) {
    // With exactly 10 fields the tenth is ignored. Each counter is read by itself, so a bad one
    // does not cost the other.
    int32_t v = 0;
    if (ReadInt(fields[9], v)) e->PlayCount = v;
    if (ReadInt(fields[10], v)) e->Stars = v;
  }
  return e;
}

// Writes into one buffer sized beforehand.
class TByteWriter {
 public:
  // FEnd is set from FBytes, so FBytes must stay declared first. No Add checks for room: the size
  // given here must cover everything written.
  explicit TByteWriter(qsizetype size) : FBytes(size, Qt::Uninitialized), FEnd(FBytes.data()) {}
  void Add(QByteArrayView bytes) {
    if (bytes.isEmpty()) return;
    std::memcpy(FEnd, bytes.data(), size_t(bytes.size()));
    FEnd += bytes.size();
  }
  void Add(char c) { *FEnd++ = c; }
  // Callers count kMaxNumber bytes for each number, so the end passed here stays inside the buffer
  // and any int32_t fits.
  void AddNumber(int32_t n) { FEnd = std::to_chars(FEnd, FEnd + kMaxNumber, n).ptr; }
  void EndLine() {
    *FEnd++ = '\r';
    *FEnd++ = '\n';
  }
  QByteArray Take() {
    // Numbers mostly take less than their reserve, so the unused tail is cut off. The writer is
    // finished after this.
    FBytes.truncate(FEnd - FBytes.data());
    return std::move(FBytes);
  }

  static constexpr qsizetype kMaxNumber = 11;  // "-2147483648"

 private:
  QByteArray FBytes;
  char* FEnd;
};

// The order is the column order of the file. EntryFromFields hands fields over by position, so a
// change here must be matched on the reading side.
constexpr TPlayItem::TText kLineTexts[TPlayItem::kLineTextCount] = {
    TPlayItem::TText::FullFileName, TPlayItem::TText::Artist,      TPlayItem::TText::Album,
    TPlayItem::TText::Title,        TPlayItem::TText::DurationStr, TPlayItem::TText::Bitrate,
    TPlayItem::TText::Channels,     TPlayItem::TText::Codec,       TPlayItem::TText::SampleRate};

qsizetype EntryLineSize(const TPlayItem& e) {
  // Nine bars after the texts, one between the counters, two numbers of up to 11 bytes and CR LF:
  // 34 bytes plus the texts. It must keep step with AddEntryLine.
  qsizetype size = TPlayItem::kLineTextCount + 1 + 2 * TByteWriter::kMaxNumber + 2;
  for (TPlayItem::TText t : kLineTexts) size += e.Utf8(t).size();
  return size;
}

// The two overloads let FormatEntriesAndQueue take a list of pointers, none of them null, or a
// list of values.
const TPlayItem& Entry(const std::unique_ptr<TPlayItem>& e) { return *e; }
const TPlayItem& Entry(const TPlayItem& e) { return e; }

void AddEntryLine(TByteWriter& out, const TPlayItem& e) {
  for (TPlayItem::TText t : kLineTexts) {
    out.Add(e.Utf8(t));
    out.Add('|');
  }
  out.AddNumber(e.PlayCount);
  out.Add('|');
  out.AddNumber(e.Stars);
  out.EndLine();
}
}  // namespace

void TPlaylistFileReader::Add(QByteArrayView bytes) {
  switch (FEncoding) {
    case TEncoding::Unknown:
      FPending.append(bytes);
      // A mark may be split between pieces, so bytes gather until three are there.
      if (FPending.size() >= 3) Start();
      break;
    case TEncoding::Utf8: AddUtf8(bytes); break;
    case TEncoding::Utf16: FPending.append(bytes); break;
  }
}

void TPlaylistFileReader::Finish() {
  if (FEncoding == TEncoding::Unknown) Start();
  if (FEncoding == TEncoding::Utf16) {
    // FPending must be emptied before AddUtf8, which would otherwise put the raw UTF-16 bytes in
    // front of the first line.
    const QByteArray utf8 = DecodeText(std::exchange(FPending, {})).toUtf8();
    AddUtf8(utf8);
  }
  if (!FPending.isEmpty()) Line(FPending);
  FPending.clear();
  // Queue lines may stand before the entries they name, so they are
  // checked once all entries are there.
  std::unordered_set<int32_t> seen;
  // The order of first mention is kept: with three entries, rows 2, 2, 7, 0 give the queue 2, 0.
  for (int32_t row : FRows)
    if (row >= 0 && row < int32_t(FItems.size()) && seen.insert(row).second) FQueue.push_back(row);
  FRows.clear();
}

// The file's mark is known from its first three bytes (or all of a shorter
// file).
void TPlaylistFileReader::Start() {
  if (HasUtf16Bom(FPending)) {
    FEncoding = TEncoding::Utf16;
    return;
  }
  FEncoding = TEncoding::Utf8;
  // Taken out first because AddUtf8 keeps its unfinished line in FPending; head holds the bytes
  // while they are read.
  const QByteArray head = std::exchange(FPending, {});
  AddUtf8(QByteArrayView(head).sliced(head.startsWith(kUtf8Bom) ? 3 : 0));
}

// Lines are cut as ForEachLine cuts them; a line that goes on in the next
// piece waits in FPending.
void TPlaylistFileReader::AddUtf8(QByteArrayView bytes) {
  const qsizetype n = bytes.size();
  qsizetype start = 0;
  // Pieces "ab", "c\r", "\nd" give the line "abc" once, and "d" waits. An empty piece leaves the
  // flag set for the next one.
  if (FAfterCr && n > 0) {
    if (bytes[0] == '\n') start = 1;
    FAfterCr = false;
  }
  for (qsizetype i = start; i < n; ++i) {
    const char c = bytes[i];
    if (c != '\r' && c != '\n') continue;
    const QByteArrayView part = bytes.sliced(start, i - start);
    // A line wholly inside one piece is passed on without copying; only one that crosses pieces is
    // joined in FPending.
    if (FPending.isEmpty()) {
      Line(part);
    } else {
      FPending.append(part);
      Line(FPending);
      FPending.clear();
    }
    if (c == '\r') {
      if (i + 1 == n)
        FAfterCr = true;
      else if (bytes[i + 1] == '\n')
        ++i;
    }
    start = i + 1;
  }
  FPending.append(bytes.sliced(start));
}

void TPlaylistFileReader::Line(QByteArrayView line) {
  TFieldViews fields;
  SplitBytes(TrimBytes(line), fields);
  // The field count is tested first, so an entry whose first text starts with "#" is still an
  // entry. Lines that fit neither case are skipped.
  if (fields.size() >= TPlayItem::kLineTextCount) {
    FItems.push_back(EntryFromFields(fields));
  } else if (fields.size() == 1 && fields[0].startsWith('#')) {
    QString number = QString::fromUtf8(fields[0]);
    number.remove(QLatin1Char('#'));
    int32_t row = 0;
    if (TryStrToInt(Trim(number), row)) FRows.push_back(row);
  }
}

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
    file->Name = BoundedName(fields[0]);
    file->PlaylistFile = fields[1];
    int32_t index = -1;
    // A line of two fields is accepted and keeps -1, as does one whose third field is no number.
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
  // The fields point into bytes, which must outlive them.
  const QByteArray bytes = line.toUtf8();
  TFieldViews fields;
  SplitBytes(TrimBytes(bytes), fields);
  return EntryFromFields(fields);
}

void ParsePlaylistFile(const QByteArray& bytes, TPlayItemList& items, TQueueList& queue) {
  // The reader appends and does not clear, and queue rows count from the start of items, so both
  // lists should come in empty.
  TPlaylistFileReader reader(items, queue);
  reader.Add(bytes);
  reader.Finish();
}

bool ReadPlaylistFile(const QString& path, TPlayItemList& items, TQueueList& queue) {
  items.clear();
  queue.clear();
  TPlaylistFileReader reader(items, queue);
  if (const qint64 size = QFileInfo(path).size(); size > (1 << 20)) PrepareHeap(size_t(size) * 3 / 2);
  if (!ReadRegularFileInPieces(path, [&](QByteArrayView piece) { reader.Add(piece); })) {
    // Pieces read before the failure may have added entries. The queue is still empty, because
    // only Finish fills it.
    items.clear();
    return false;
  }
  reader.Finish();
  return true;
}

namespace {
template <typename Items>
QByteArray FormatEntriesAndQueue(const Items& items, const TQueueList& queue) {
  // A queue line takes at most 14 bytes: "#", 11 for the number and CR LF.
  qsizetype size = kUtf8Bom.size() + qsizetype(queue.size()) * (1 + TByteWriter::kMaxNumber + 2);
  for (const auto& e : items) size += EntryLineSize(Entry(e));
  TByteWriter out(size);
  out.Add(kUtf8Bom);
  for (const auto& e : items) AddEntryLine(out, Entry(e));
  for (int32_t row : queue) {
    out.Add('#');
    out.AddNumber(row);
    out.EndLine();
  }
  return out.Take();
}
}  // namespace

QByteArray FormatPlaylistFile(const TPlayItemList& items, const TQueueList& queue) {
  return FormatEntriesAndQueue(items, queue);
}

QByteArray FormatPlaylistRows(const TPlayItemRows& items, const TQueueList& queue) {
  return FormatEntriesAndQueue(items, queue);
}

TPlayItemRows SnapshotRows(const TPlayItemList& items) {
  TPlayItemRows rows;
  rows.reserve(items.size());
  for (const auto& e : items) rows.push_back(*e);
  return rows;
}

QString BoundedName(const QString& name) {
  // UTF-8 takes at most three bytes for a UTF-16 unit.
  if (name.size() * 3 <= kMaxNameBytes) return name;
  QByteArray utf8 = name.toUtf8();
  if (utf8.size() <= kMaxNameBytes) return name;
  // The byte at end is the first one cut off. If it continues a character, end moves back to that
  // character's first byte: with two-byte letters throughout, byte 255 is a second half, so 254
  // bytes or 127 letters remain.
  qsizetype end = kMaxNameBytes;
  while (end > 0 && (uchar(utf8[end]) & 0xC0) == 0x80) --end;  // not inside a character
  utf8.truncate(end);
  return QString::fromUtf8(utf8);
}

bool IsStorableText(const QString& text) {
  for (QChar c : text)
    if (c == u'|' || c == u'\r' || c == u'\n') return false;
  return true;
}

QString StorableText(const QString& text) {
  if (IsStorableText(text)) return text;
  // Replacing one for one keeps the length: "a|b" becomes "a b".
  QString out = text;
  for (QChar& c : out)
    if (c == u'|' || c == u'\r' || c == u'\n') c = u' ';
  return out;
}
