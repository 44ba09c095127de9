#pragma once
// The values MediaInfo gives the audio of a plain Ogg Vorbis or Opus file
// (one logical stream, not chained), read from its header pages and from
// the pages MediaInfo walks to the end (all, or those of its last 256 KB).
// MediaInfo spends about a millisecond on each such file, mostly on work
// these few fields do not need; anything less plain, and any file whose
// pages do not run as one chain to its end, is left to it.

#include "platform/core/MediaInfoWorker.h"

#include <QIODevice>
#include <QString>
#include <cstdint>

// False, with values untouched, when the file is not such a file.
bool ReadOggAudioValues(const QString& fileName, TMediaInfoValues& values);
// The same over an open, seekable device.
bool ReadOggAudioValues(QIODevice& file, TMediaInfoValues& values);

// MediaInfo's texts for a bit rate in bits per second ("112 kb/s"), a
// length in milliseconds ("00:03:25.040") and a channel count ("2 channels").
QString MediaInfoBitRateText(int64_t bitsPerSecond);
QString MediaInfoDurationText(int64_t ms);
QString MediaInfoChannelsText(int channels);
