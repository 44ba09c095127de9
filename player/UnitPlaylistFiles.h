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
QByteArray FormatPlaylistFile(const TPlayItemList& items, const TQueueList& queue);

// The formats cannot hold "|", CR or LF inside a field.
bool IsStorableText(const QString& text);
// Each of those characters replaced by a blank.
QString StorableText(const QString& text);
