#pragma once
// Small audio files made by ffmpeg once per test program, and what the
// mediainfo command says about them.

#include <QString>
#include <QStringList>

// The folder with "Song.flac" (no tags), "tagged.mp3" (title, artist,
// album), "alac.m4a" (ALAC), "tone.mp3" (0.1 s) and "bars.mp3" (tags
// holding "|", a line break and blanks around the album), "long.mp3" (30 s
// of silence) and "short.mp3" (0.3 s).
QString MediaFolder();
// The fields an entry stores (length, bit rate, channels, codec, rate,
// format) as MediaInfo in this process gives them, opening the whole file or
// only what follows its leading ID3v2 tag; empty when it cannot open it.
QStringList MediaInfoEntryFields(const QString& file, bool skipTag = false);
// One line of `mediainfo --Legacy --Inform=Audio;<inform>` for a file.
QString MediaInfoCommand(const QString& file, const QString& inform);
// ffmpeg with args ("-y" given), waited for however long it takes; a
// failure fails the running test, naming the command and how it ended.
bool RunFfmpeg(const QStringList& args);
// A tone of seconds, encoded by ffmpeg with args into folder/name; the path.
QString SineFile(const QString& folder, const QString& name, const QStringList& args, double seconds = 2.3);
// A copy of src at dst (folders made as needed).
void CopyFile(const QString& src, const QString& dst);
