#pragma once
// The playlist index "playlists.dat" and the playlist files: one record a
// line, fields joined by "|" without quoting, UTF-8 with CR LF.  Pure
// functions over bytes, so the formats can be checked without windows.

#include "metadata/UnitTagTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

// One named playlist: one line of "playlists.dat".
class TPlaylistFile {
 public:
  QString Name;
  QString PlaylistFile;           // full path of the file with the entries and queue
  int32_t CurrentItemIndex = -1;  // row last started, -1 = none
};

using TPlaylistFileList = std::vector<std::unique_ptr<TPlaylistFile>>;
using TPlayItemList = std::vector<std::unique_ptr<TPlayItem>>;
using TQueueList = std::vector<int32_t>;

// Text lines of a file: a byte-order mark selects UTF-8 or UTF-16 (either
// endianness), otherwise UTF-8.  Lines end at CR LF, LF or a lone CR; a
// final line break adds no empty line.
QStringList DecodeLines(const QByteArray& bytes);
// Every line followed by CR LF, UTF-8, with or without the byte-order mark.
QByteArray EncodeLines(const QStringList& lines, bool byteOrderMark);
// A line trimmed of blanks and control characters, split at every "|".
QStringList SplitFields(const QString& line);

TPlaylistFileList ParsePlaylistIndex(const QByteArray& bytes);
QByteArray FormatPlaylistIndex(const TPlaylistFileList& files);

// An entry from one line of 9 or more fields, nullptr for fewer.  Play
// count and stars are read only when there are more than 10 fields.
std::unique_ptr<TPlayItem> ParseEntryLine(const QString& line);
// Entries and queue of a playlist file.  Queue numbers that are not rows
// of the entries, and repeats, are dropped.
void ParsePlaylistFile(const QByteArray& bytes, TPlayItemList& items, TQueueList& queue);
// The same read from the file as it comes (ReadRegularFile's checks), so
// that a large file is never held whole beside its entries.  false, with
// nothing loaded, when it cannot be read.
bool ReadPlaylistFile(const QString& path, TPlayItemList& items, TQueueList& queue);

// The reader behind both: takes the file in pieces of any size.
class TPlaylistFileReader {
 public:
  TPlaylistFileReader(TPlayItemList& items, TQueueList& queue) : FItems(items), FQueue(queue) {}
  void Add(QByteArrayView bytes);
  // The last line, then the queue, once all rows are known.
  void Finish();

 private:
  enum class TEncoding { Unknown, Utf8, Utf16 };
  void Start();
  void AddUtf8(QByteArrayView bytes);
  void Line(QByteArrayView line);

  TPlayItemList& FItems;
  TQueueList& FQueue;
  TEncoding FEncoding = TEncoding::Unknown;
  // The file's first bytes until its mark is known, then an unfinished
  // line (UTF-8) or the whole file (UTF-16, which no version of ours writes).
  QByteArray FPending;
  bool FAfterCr = false;  // the last piece ended in CR: a LF after it is the same break
  TQueueList FRows;
};

QByteArray FormatPlaylistFile(const TPlayItemList& items, const TQueueList& queue);

// A playlist's entries as values: a copy shares its texts with the entry
// it was made from, so copying a whole list costs little, and later edits
// of the list do not reach the copy.
using TPlayItemRows = std::vector<TPlayItem>;
TPlayItemRows SnapshotRows(const TPlayItemList& items);
// The same bytes as FormatPlaylistFile of the list.
QByteArray FormatPlaylistRows(const TPlayItemRows& items, const TQueueList& queue);

// What a file system takes for one name: a longer name from a file is cut.
constexpr qsizetype kMaxNameBytes = 255;
// The name cut to at most kMaxNameBytes of UTF-8, between characters.
QString BoundedName(const QString& name);

// The formats cannot hold "|", CR or LF inside a field.
bool IsStorableText(const QString& text);
// Each of those characters replaced by a blank.
QString StorableText(const QString& text);
