/*
 * Parses INI text into sections and lines in memory, finds them by name regardless of case, and
 * writes them back with untouched lines byte for byte. Loading cuts the raw buffer into lines for
 * AddLine, then FinishLines builds the indexes. These hold positions in the vectors, so an edit
 * that moves entries must rebuild them. TIniFile holds only a file name: each read or change loads
 * a fresh TMemIniFile, and changes end in UpdateFile.
 */
#include "platform/ui/IniFiles.h"

#include "platform/core/SafeFile.h"
#include "platform/core/TextUtils.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace {

bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

QString Folded(const QString& name) { return name.toCaseFolded(); }

// The first of equal names counts.
void IndexFirst(QHash<QString, size_t>& index, const QString& name, size_t i) {
  QString folded = Folded(name);
  if (!index.contains(folded)) index.insert(std::move(folded), i);
}

// Blanks and control characters, as the stored formats trim them.
QStringView TrimView(QStringView s) {
  qsizetype b = 0, e = s.size();
  while (b < e && s[b].unicode() <= 0x20) ++b;
  while (e > b && s[e - 1].unicode() <= 0x20) --e;
  return s.sliced(b, e - b);
}

// A section this small is searched key by key.
constexpr size_t kLinearKeys = 8;

}  // namespace

TMemIniFile::TMemIniFile(const QString& fileName) : FFileName(fileName) { Reload(); }

// Each line of the file keeps its bytes with its own line break (CR LF,
// LF, a lone CR or none at the end), pointing into FRaw; its text is for
// parsing.  A UTF-8 byte-order mark stays in the first line's bytes.  A
// file cut at the cap loses its last, unfinished line.
void TMemIniFile::Reload() {
  FLoad = TProfileRead::Missing;
  FCut = false;
  FRaw.clear();
  if (!FFileName.isEmpty()) FLoad = ReadProfileFile(FFileName, kMaxIniFileSize, &FRaw, &FCut);
  // The old lines' bytes point into the buffer just released, so nothing may read them before this
  // call drops them.
  Clear();
  const qsizetype bom = FRaw.startsWith("\xEF\xBB\xBF") ? 3 : 0;
  const char* data = FRaw.constData();
  const qsizetype n = FRaw.size();
  // A header needs a '[', so their count plus the nameless section is an upper bound, and
  // FSections does not reallocate while loading.
  FSections.reserve(size_t(std::count(data, data + n, '[')) + 1);
  qsizetype start = 0;
  while (start < n) {
    qsizetype i = start;
    while (i < n && data[i] != '\r' && data[i] != '\n') ++i;
    if (i == n && FCut) break;
    qsizetype end = i;
    // In "a", CR, LF, "b" the scan stops at i = 1 and end becomes 3; with a lone CR end would be
    // 2.
    if (i < n) end = data[i] == '\r' && i + 1 < n && data[i + 1] == '\n' ? i + 2 : i + 1;
    // The mark holds no CR or LF, so on a first line that has one i is at least 3 and the text
    // length cannot be negative.
    const qsizetype textStart = start == 0 ? bom : start;
    // fromRawData copies nothing: FRaw must stay unchanged for as long as the lines refer to it.
    AddLine(QString::fromUtf8(data + textStart, i - textStart), QByteArray::fromRawData(data + start, end - start));
    start = end;
  }
  FinishLines();
}

void TMemIniFile::SetStrings(const QStringList& lines) {
  FRaw.clear();
  Clear();
  // With no bytes to keep, these lines are written from their text, ending in CR LF.
  for (const QString& line : lines) AddLine(line, QByteArray());
  FinishLines();
}

void TMemIniFile::Clear() {
  FSections.clear();
  // The null name marks the lines before any header and differs from the empty name of "[]".
  // AddLine needs this entry, as it appends to the last section.
  FSections.push_back({QString(), QByteArray(), {}, {}, false});
}

void TMemIniFile::AddLine(QString text, QByteArray bytes) {
  const QStringView t = TrimView(text);
  // One character cannot be both brackets, so t has at least two here and the length below is not
  // negative. Headers are tested before keys: "[a=b]" is a section.
  if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
    QString name = TrimView(t.sliced(1, t.size() - 2)).toString();
    if (name.isNull()) name = QStringLiteral("");  // "[]" names a section too
    FSections.push_back({std::move(name), std::move(bytes), {}, {}, false});
    return;
  }
  TLine line{QString(), QString(), QString(), std::move(bytes)};
  const qsizetype eq = text.indexOf(QLatin1Char('='));
  // A line that starts with '=' or, after blanks, with ';' keeps an empty Key, which lookups skip,
  // while its text is still kept. The first '=' splits: "a=b=c" gives key "a" and value "b=c".
  if (eq > 0 && !t.startsWith(QLatin1Char(';'))) {
    line.Key = TrimView(QStringView(text).left(eq)).toString();
    line.Value = TrimView(QStringView(text).sliced(eq + 1)).toString();
  }
  // Moved last, because t and the views above look into text.
  line.Text = std::move(text);
  FSections.back().Lines.push_back(std::move(line));
}

void TMemIniFile::FinishLines() {
  for (TSection& s : FSections) s.IndexKeys();
  IndexSections();
}

// Lookups go through these indexes, so that reading a file of many
// sections or keys stays linear.
void TMemIniFile::TSection::IndexKeys() {
  Keys.clear();
  // Comments and blank lines count too: a section of 8 lines is scanned, one of 9 gets a hash.
  Indexed = Lines.size() > kLinearKeys;
  if (!Indexed) return;
  for (size_t i = 0; i < Lines.size(); ++i)
    if (!Lines[i].Key.isEmpty()) IndexFirst(Keys, Lines[i].Key, i);
}

void TMemIniFile::IndexSections() {
  FIndex.clear();
  FIndex.reserve(qsizetype(FSections.size()));
  for (size_t i = 0; i < FSections.size(); ++i)
    if (!FSections[i].Name.isNull()) IndexFirst(FIndex, FSections[i].Name, i);
}

QStringList TMemIniFile::GetStrings() const {
  QStringList out;
  for (const TSection& s : FSections) {
    if (!s.Name.isNull()) out << QLatin1Char('[') + s.Name + QLatin1Char(']');
    for (const TLine& l : s.Lines) out << l.Text;
  }
  return out;
}

// The pointer is good only until FSections gains or loses an entry. The nameless section is not in
// the index and so is not found.
const TMemIniFile::TSection* TMemIniFile::Find(const QString& section) const {
  const auto it = FIndex.constFind(Folded(section));
  return it == FIndex.cend() ? nullptr : &FSections[*it];
}

TMemIniFile::TSection* TMemIniFile::Find(const QString& section) {
  return const_cast<TSection*>(static_cast<const TMemIniFile*>(this)->Find(section));
}

// Both ways give the first of equal keys: the scan stops there, and IndexFirst ignored the later
// ones.
const TMemIniFile::TLine* TMemIniFile::FindKey(const TSection& s, const QString& key) {
  if (!s.Indexed) {
    for (const TLine& l : s.Lines)
      if (!l.Key.isEmpty() && SameName(l.Key, key)) return &l;
    return nullptr;
  }
  const auto it = s.Keys.constFind(Folded(key));
  return it == s.Keys.cend() ? nullptr : &s.Lines[*it];
}

QString TMemIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
  const TSection* s = Find(section);
  const TLine* l = s ? FindKey(*s, key) : nullptr;
  // A key that is there with nothing after the '=' gives its empty value, not def.
  return l ? l->Value : def;
}

int32_t TMemIniFile::ReadInteger(const QString& section, const QString& key, int32_t def) const {
  return StrToIntDef(ReadString(section, key, QString()), def);
}

bool TMemIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
  // Any number other than 0 counts as true, not just the "1" that WriteBool stores.
  return StrToIntDef(ReadString(section, key, QString()), def ? 1 : 0) != 0;
}

void TMemIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
  TSection* s = Find(section);
  if (!s) {
    FSections.push_back({section, QByteArray(), {}, {}, false});
    IndexFirst(FIndex, section, FSections.size() - 1);
    s = &FSections.back();
  }
  const QString text = key + QLatin1Char('=') + value;
  if (auto* l = const_cast<TLine*>(FindKey(*s, key))) {
    // The key keeps the spelling it has in the file: writing 5 to "volume" turns "Volume = 3" into
    // "Volume=5".
    l->Text = l->Key + QLatin1Char('=') + value;
    l->Value = value;
    // Empty bytes make UpdateFile write the new Text. The key and its position stay, so the index
    // still holds.
    l->Bytes.clear();
    return;
  }
  // New keys go after the section's last key, before trailing blank lines.
  auto pos = s->Lines.end();
  while (pos != s->Lines.begin() && Trim((pos - 1)->Text).isEmpty()) --pos;
  // Worked out before the insert, which invalidates pos. If blank lines follow, they move and the
  // index must be rebuilt; a small section also goes through IndexKeys, which starts the hash at
  // its ninth line.
  const bool last = pos == s->Lines.end();
  s->Lines.insert(pos, TLine{text, key, value, QByteArray()});
  // Appending moves no line, so the index only gains the new one.
  if (last && s->Indexed)
    IndexFirst(s->Keys, key, s->Lines.size() - 1);
  else
    s->IndexKeys();
}

void TMemIniFile::WriteInteger(const QString& section, const QString& key, int32_t value) {
  WriteString(section, key, QString::number(value));
}

void TMemIniFile::WriteBool(const QString& section, const QString& key, bool value) {
  WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TMemIniFile::SectionExists(const QString& section) const { return Find(section) != nullptr; }

bool TMemIniFile::ValueExists(const QString& section, const QString& key) const {
  const TSection* s = Find(section);
  return s && FindKey(*s, key);
}

// Lists the first section of that name only; a repeated key appears once for each of its lines.
QStringList TMemIniFile::ReadSection(const QString& section) const {
  QStringList keys;
  if (const TSection* s = Find(section))
    for (const TLine& l : s->Lines)
      if (!l.Key.isEmpty()) keys << l.Key;
  return keys;
}

QStringList TMemIniFile::ReadSections() const {
  QStringList names;
  for (const TSection& s : FSections)
    if (!s.Name.isNull()) names << s.Name;
  return names;
}

void TMemIniFile::EraseSection(const QString& section) {
  for (auto it = FSections.begin(); it != FSections.end(); ++it) {
    if (!it->Name.isNull() && SameName(it->Name, section)) {
      FSections.erase(it);
      // Later sections have moved down by one, and a second section of the same name, if there is
      // one, is now the one found.
      IndexSections();
      return;
    }
  }
}

// Removes the key's first line only; a repeated key further down is then the one that lookups
// find.
void TMemIniFile::DeleteKey(const QString& section, const QString& key) {
  TSection* s = Find(section);
  if (!s) return;
  for (auto it = s->Lines.begin(); it != s->Lines.end(); ++it) {
    if (!it->Key.isEmpty() && SameName(it->Key, key)) {
      s->Lines.erase(it);
      s->IndexKeys();
      return;
    }
  }
}

bool TMemIniFile::UpdateFile() const {
  if (FFileName.isEmpty() || FLoad == TProfileRead::Refused || FCut) return false;
  // Checked again: what was missing may have been made meanwhile.
  const QString target = ProfileWriteTarget(FFileName);
  if (target.isEmpty()) return false;
  // Lines as read keep their bytes and their own line break; only lines we
  // made or changed are written anew.
  QByteArray bytes;
  bool open = false;  // the last line written has no line break
  auto add = [&](const QString& text, const QByteArray& raw) {
    // A file ending in "b=2" without a line break that gains "c=3" would otherwise run both
    // together as "b=2c=3".
    if (open) bytes += "\r\n";
    if (raw.isEmpty()) {
      bytes += text.toUtf8() + "\r\n";
      open = false;
    } else {
      bytes += raw;
      open = !raw.endsWith('\n') && !raw.endsWith('\r');
    }
  };
  for (const TSection& s : FSections) {
    if (!s.Name.isNull()) add(QLatin1Char('[') + s.Name + QLatin1Char(']'), s.HeaderBytes);
    for (const TLine& l : s.Lines) add(l.Text, l.Bytes);
  }
  return ReplaceFileContentFresh(target, bytes);
}

TIniFile::TIniFile(const QString& fileName) : FFileName(fileName) {}

// Loads and parses the whole file for this one value, so a caller with many reads does better with
// one TMemIniFile.
QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
  return TMemIniFile(FFileName).ReadString(section, key, def);
}

int32_t TIniFile::ReadInteger(const QString& section, const QString& key, int32_t def) const {
  return TMemIniFile(FFileName).ReadInteger(section, key, def);
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
  return TMemIniFile(FFileName).ReadBool(section, key, def);
}

bool TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
  TMemIniFile ini(FFileName);
  // UpdateFile refuses these cases too; stopping here only spares the edit.
  if (ini.LoadResult() == TProfileRead::Refused || ini.Cut()) return false;
  ini.WriteString(section, key, value);
  return ini.UpdateFile();
}

bool TIniFile::WriteInteger(const QString& section, const QString& key, int32_t value) {
  return WriteString(section, key, QString::number(value));
}

bool TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
  return WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TIniFile::SectionExists(const QString& section) const { return TMemIniFile(FFileName).SectionExists(section); }

bool TIniFile::ValueExists(const QString& section, const QString& key) const {
  return TMemIniFile(FFileName).ValueExists(section, key);
}

bool TIniFile::EraseSection(const QString& section) {
  TMemIniFile ini(FFileName);
  // Works on the copy in memory; if the file was refused or cut, UpdateFile then returns false and
  // leaves it alone.
  ini.EraseSection(section);
  return ini.UpdateFile();
}

bool TIniFile::DeleteKey(const QString& section, const QString& key) {
  TMemIniFile ini(FFileName);
  ini.DeleteKey(section, key);
  return ini.UpdateFile();
}
