#include "platform/ui/IniFiles.h"

#include "platform/core/SafeFile.h"
#include "platform/core/TextUtils.h"

#include <QFile>
#include <QFileInfo>

namespace {

bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Each line of the file as read: its bytes with its own line break (CR LF,
// LF, a lone CR or none at the end), and its text for parsing.  A UTF-8
// byte-order mark stays in the first line's bytes.
std::vector<TRawLine> ReadLines(const QString& fileName) {
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = f.readAll();
  const qsizetype bom = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
  std::vector<TRawLine> lines;
  const qsizetype n = bytes.size();
  qsizetype start = 0;
  while (start < n) {
    qsizetype i = start;
    while (i < n && bytes[i] != '\r' && bytes[i] != '\n') ++i;
    qsizetype end = i;
    if (i < n) end = bytes[i] == '\r' && i + 1 < n && bytes[i + 1] == '\n' ? i + 2 : i + 1;
    const qsizetype textStart = start == 0 ? bom : start;
    lines.push_back({QString::fromUtf8(bytes.constData() + textStart, i - textStart), bytes.sliced(start, end - start)});
    start = end;
  }
  return lines;
}

}  // namespace

TMemIniFile::TMemIniFile(const QString& fileName) : FFileName(fileName) { Reload(); }

void TMemIniFile::Reload() { SetRawLines(FFileName.isEmpty() ? std::vector<TRawLine>() : ReadLines(FFileName)); }

void TMemIniFile::SetStrings(const QStringList& lines) {
  std::vector<TRawLine> raw;
  raw.reserve(size_t(lines.size()));
  for (const QString& line : lines) raw.push_back({line, QByteArray()});
  SetRawLines(raw);
}

void TMemIniFile::SetRawLines(const std::vector<TRawLine>& lines) {
  FSections.clear();
  FSections.push_back({QString(), QByteArray(), {}});
  for (const TRawLine& raw : lines) {
    const QString t = Trim(raw.Text);
    if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
      FSections.push_back({Trim(t.mid(1, t.size() - 2)), raw.Bytes, {}});
      continue;
    }
    TLine line{raw.Text, QString(), QString(), raw.Bytes};
    const qsizetype eq = raw.Text.indexOf(QLatin1Char('='));
    if (eq > 0 && !t.startsWith(QLatin1Char(';'))) {
      line.Key = Trim(raw.Text.left(eq));
      line.Value = Trim(raw.Text.mid(eq + 1));
    }
    FSections.back().Lines.push_back(line);
  }
}

QStringList TMemIniFile::GetStrings() const {
  QStringList out;
  for (const TSection& s : FSections) {
    if (!s.Name.isNull()) out << QLatin1Char('[') + s.Name + QLatin1Char(']');
    for (const TLine& l : s.Lines) out << l.Text;
  }
  return out;
}

const TMemIniFile::TSection* TMemIniFile::Find(const QString& section) const {
  for (const TSection& s : FSections)
    if (!s.Name.isNull() && SameName(s.Name, section)) return &s;
  return nullptr;
}

TMemIniFile::TSection* TMemIniFile::Find(const QString& section) {
  return const_cast<TSection*>(static_cast<const TMemIniFile*>(this)->Find(section));
}

const TMemIniFile::TLine* TMemIniFile::FindKey(const TSection& s, const QString& key) {
  for (const TLine& l : s.Lines)
    if (!l.Key.isEmpty() && SameName(l.Key, key)) return &l;
  return nullptr;
}

QString TMemIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
  const TSection* s = Find(section);
  const TLine* l = s ? FindKey(*s, key) : nullptr;
  return l ? l->Value : def;
}

int32_t TMemIniFile::ReadInteger(const QString& section, const QString& key, int32_t def) const {
  return StrToIntDef(ReadString(section, key, QString()), def);
}

bool TMemIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
  return StrToIntDef(ReadString(section, key, QString()), def ? 1 : 0) != 0;
}

void TMemIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
  TSection* s = Find(section);
  if (!s) {
    FSections.push_back({section, QByteArray(), {}});
    s = &FSections.back();
  }
  const QString text = key + QLatin1Char('=') + value;
  if (auto* l = const_cast<TLine*>(FindKey(*s, key))) {
    l->Text = l->Key + QLatin1Char('=') + value;
    l->Value = value;
    l->Bytes.clear();
    return;
  }
  // New keys go after the section's last key, before trailing blank lines.
  auto pos = s->Lines.end();
  while (pos != s->Lines.begin() && Trim((pos - 1)->Text).isEmpty()) --pos;
  s->Lines.insert(pos, TLine{text, key, value, QByteArray()});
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
      return;
    }
  }
}

void TMemIniFile::DeleteKey(const QString& section, const QString& key) {
  TSection* s = Find(section);
  if (!s) return;
  for (auto it = s->Lines.begin(); it != s->Lines.end(); ++it) {
    if (!it->Key.isEmpty() && SameName(it->Key, key)) {
      s->Lines.erase(it);
      return;
    }
  }
}

bool TMemIniFile::UpdateFile() const {
  if (FFileName.isEmpty()) return false;
  // Lines as read keep their bytes and their own line break; only lines we
  // made or changed are written anew.
  QByteArray bytes;
  bool open = false;  // the last line written has no line break
  auto add = [&](const QString& text, const QByteArray& raw) {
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
  return ReplaceFileContentFresh(FFileName, bytes);
}

TIniFile::TIniFile(const QString& fileName) : FFileName(fileName) {}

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
  ini.EraseSection(section);
  return ini.UpdateFile();
}

bool TIniFile::DeleteKey(const QString& section, const QString& key) {
  TMemIniFile ini(FFileName);
  ini.DeleteKey(section, key);
  return ini.UpdateFile();
}
