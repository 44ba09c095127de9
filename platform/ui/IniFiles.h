#pragma once
// INI files with the Windows semantics the stored settings rely on:
// case-insensitive sections and keys, booleans "1"/"0", the default for a
// missing or malformed value, UTF-8 with CR LF, replaced atomically.  Lines
// that are not written keep their bytes, invalid UTF-8 included.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

// One line of a file: its text and its bytes with its own line break.
struct TRawLine {
  QString Text;
  QByteArray Bytes;
};

// The whole file in memory; UpdateFile() writes it back.
class TMemIniFile {
 public:
  TMemIniFile() = default;
  explicit TMemIniFile(const QString& fileName);  // loads it when it exists

  void SetStrings(const QStringList& lines);
  QStringList GetStrings() const;
  const QString& FileName() const { return FFileName; }

  QString ReadString(const QString& section, const QString& key, const QString& def) const;
  int32_t ReadInteger(const QString& section, const QString& key, int32_t def) const;
  bool ReadBool(const QString& section, const QString& key, bool def) const;
  void WriteString(const QString& section, const QString& key, const QString& value);
  void WriteInteger(const QString& section, const QString& key, int32_t value);
  void WriteBool(const QString& section, const QString& key, bool value);

  bool SectionExists(const QString& section) const;
  bool ValueExists(const QString& section, const QString& key) const;
  QStringList ReadSection(const QString& section) const;  // the keys
  QStringList ReadSections() const;
  void EraseSection(const QString& section);
  void DeleteKey(const QString& section, const QString& key);

  // Reloads from the file (empty when it is missing).
  void Reload();
  // Writes through a temporary file and a rename; false on failure.
  bool UpdateFile() const;

 private:
  struct TLine {
    QString Text;  // the line as read (kept for comments and blank lines)
    QString Key;   // empty for non-key lines
    QString Value;
    QByteArray Bytes;  // as read, line break included; empty once changed
  };
  struct TSection {
    QString Name;
    QByteArray HeaderBytes;  // as read; empty for a new section
    std::vector<TLine> Lines;
  };
  void SetRawLines(const std::vector<TRawLine>& lines);
  const TSection* Find(const QString& section) const;
  TSection* Find(const QString& section);
  static const TLine* FindKey(const TSection& s, const QString& key);

  QString FFileName;
  std::vector<TSection> FSections;  // a nameless first section holds lines before any header
};

// Every write goes straight to the file: it is read again, changed and
// written back, so other writers' sections and keys survive.
class TIniFile {
 public:
  explicit TIniFile(const QString& fileName);
  QString ReadString(const QString& section, const QString& key, const QString& def) const;
  int32_t ReadInteger(const QString& section, const QString& key, int32_t def) const;
  bool ReadBool(const QString& section, const QString& key, bool def) const;
  bool WriteString(const QString& section, const QString& key, const QString& value);
  bool WriteInteger(const QString& section, const QString& key, int32_t value);
  bool WriteBool(const QString& section, const QString& key, bool value);
  bool SectionExists(const QString& section) const;
  bool ValueExists(const QString& section, const QString& key) const;
  bool EraseSection(const QString& section);
  bool DeleteKey(const QString& section, const QString& key);
  const QString& FileName() const { return FFileName; }

 private:
  QString FFileName;
};
