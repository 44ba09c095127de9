#pragma once
// Playlists exchanged with the user: the player's own ".ppf" and the plain
// ".m3u" and ".m3u8" path lists.  Pure functions over bytes, plus the file
// write, so the formats can be checked without windows.

#include "player/UnitPlaylistFiles.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The save dialog's filter entries, 1-based as the dialog reports them.
enum TExchangeFormat : int { efPpf = 1, efM3U = 2, efM3U8 = 3 };

// One ".ppf" line: the first nine fields of a playlist file's entry line.
QString PpfLine(const TPlayItem& e);
// The ".ppf" bytes: the UTF-8 byte-order mark and the lines, each ended by
// CR LF.
QByteArray FormatPpfLines(const QStringList& lines);
// The ".m3u" (UTF-8 without a mark) or ".m3u8" (UTF-8 with the mark) bytes
// of a list of paths, each line ended by CR LF.
QByteArray FormatM3ULines(const QStringList& paths, bool utf8);
// The file that one line of a list names: an absolute path as written, a
// relative one ("\" counting as "/") in the list's folder, a "file:" URL
// as its local path; empty for a URL that names no local file.
QString ResolveM3UPath(const QString& listFolder, const QString& line);

// The entries of a ".ppf" (or of a playlist file, whose queue is ignored).
TPlayItemList ParsePpfPlaylist(const QByteArray& bytes);
// The lines of an ".m3u"/".m3u8" to add, trimmed, without "#" lines;
// empty lines stay.
QStringList ParseM3UPlaylist(const QByteArray& bytes);

// The chosen name as it is when it ends in ".ppf", ".m3u" or ".m3u8" (in
// any case); else with its extension replaced by the filter entry's (or the
// extension appended when it has none).  Empty for an unknown entry.
QString ExchangeFileName(const QString& chosen, int filterIndex);
// The format a name's extension says (any case), 0 for none of ours.
int ExchangeFormatOf(const QString& fileName);

// Writes the whole file through a temporary file beside it and a rename,
// so a failed write leaves an existing file as it was.
bool WriteExchangeFile(const QString& fileName, const QByteArray& bytes);
