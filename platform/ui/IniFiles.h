#pragma once
// INI files with the Windows semantics the stored settings rely on:
// case-insensitive sections and keys, booleans "1"/"0", the default for a
// missing or malformed value, UTF-8 with CR LF, replaced atomically.  Lines
// that are not written keep their bytes, invalid UTF-8 included.  A file
// is read as a profile file (ReadProfileFile) and at most kMaxIniFileSize of
// it; one that cannot be read, or is longer, is never written over.

#include "platform/ui/SystemFolders.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

// Far more than any settings file of ours, and what the start, which reads
// "settings.ini" several times, parses in well under a second.
constexpr qint64 kMaxIniFileSize = 1 << 20;  // bytes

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
  // Writes through a temporary file and a rename; false on failure, and
  // without writing when the file was there but not read whole.
  bool UpdateFile() const;
  // How the last load went: Refused when the file is there but cannot be
  // read; Cut when it was longer than kMaxIniFileSize.
  TProfileRead LoadResult() const { return FLoad; }
  bool Cut() const { return FCut; }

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
    QHash<QString, size_t> Keys;  // folded key -> its first line, when Indexed
    bool Indexed = false;
    void IndexKeys();
  };
  void Clear();
  void AddLine(QString text, QByteArray bytes);
  void FinishLines();
  void IndexSections();
  const TSection* Find(const QString& section) const;
  TSection* Find(const QString& section);
  static const TLine* FindKey(const TSection& s, const QString& key);

  QString FFileName;
  QByteArray FRaw;  // the file as read; the lines' bytes point into it
  std::vector<TSection> FSections;  // a nameless first section holds lines before any header
  QHash<QString, size_t> FIndex;    // folded name -> its first section
  TProfileRead FLoad = TProfileRead::Missing;
  bool FCut = false;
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
