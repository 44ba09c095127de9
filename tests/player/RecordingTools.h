#pragma once
// Outside tools that check a recording: ffmpeg, ffprobe, and mutagen run by
// /usr/bin/python3.

#include <QByteArray>
#include <QString>
#include <QStringList>

// Runs program with arguments; true when it exits with 0.
bool RunTool(const QString& program, const QStringList& args, QByteArray* out = nullptr);
// The text of an MP3's ID3v2 frame ("TIT2", "TPE1"), empty when missing.
QString Id3Text(const QString& file, const char* frame);
// ffprobe's duration in seconds.
double Duration(const QString& file);
// What ffmpeg says is wrong while decoding the whole file: empty when
// nothing is.
QString DecodeErrors(const QString& file);
// The same for a raw recording, which starts mid-stream: its first MP3
// frame may point back into the frame before the file ("backstep"), and
// the frames at its two ends may be cut.
QString RawDecodeErrors(const QString& file);
