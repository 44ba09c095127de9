#include "platform/ui/IniFiles.h"

#include "platform/core/SafeFile.h"
#include "platform/core/TextUtils.h"

#include <QFile>
#include <QFileInfo>

namespace {

bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

QStringList ReadLines(const QString& fileName) {
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QByteArray bytes = f.readAll();
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
  QString text = QString::fromUtf8(bytes);
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QStringList lines = text.split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

}  // namespace

TMemIniFile::TMemIniFile(const QString& fileName) : FFileName(fileName) { Reload(); }

void TMemIniFile::Reload() { SetStrings(FFileName.isEmpty() ? QStringList() : ReadLines(FFileName)); }

void TMemIniFile::SetStrings(const QStringList& lines) {
  FSections.clear();
  FSections.push_back({QString(), {}});
  for (const QString& raw : lines) {
    const QString t = Trim(raw);
    if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
      FSections.push_back({Trim(t.mid(1, t.size() - 2)), {}});
      continue;
    }
    TLine line{raw, QString(), QString()};
    const qsizetype eq = raw.indexOf(QLatin1Char('='));
    if (eq > 0 && !t.startsWith(QLatin1Char(';'))) {
      line.Key = Trim(raw.left(eq));
      line.Value = Trim(raw.mid(eq + 1));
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
    FSections.push_back({section, {}});
    s = &FSections.back();
  }
  const QString text = key + QLatin1Char('=') + value;
  if (auto* l = const_cast<TLine*>(FindKey(*s, key))) {
    l->Text = l->Key + QLatin1Char('=') + value;
    l->Value = value;
    return;
  }
  // New keys go after the section's last key, before trailing blank lines.
  auto pos = s->Lines.end();
  while (pos != s->Lines.begin() && Trim((pos - 1)->Text).isEmpty()) --pos;
  s->Lines.insert(pos, TLine{text, key, value});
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
  QByteArray bytes;
  for (const QString& l : GetStrings()) bytes += l.toUtf8() + "\r\n";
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
