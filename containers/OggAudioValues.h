#pragma once
// The numbers MediaInfo takes the audio values of a plain Ogg Vorbis or
// Opus file (one logical stream, not chained) from, read from its header
// pages and from the pages MediaInfo walks to the end (all, or those of its
// last 256 KB).  MediaInfo spends about a millisecond on each such file,
// mostly on work these few fields do not need; anything less plain, and any
// file whose pages do not run as one chain to its end, is left to it.

#include <QIODevice>
#include <QString>
#include <cstdint>

struct TOggAudioValues {
  const char* Codec = nullptr;  // "Vorbis" or "Opus"
  int Channels = 0;
  int64_t SampleRate = 0;    // Hz, as MediaInfo shows it (Opus: the input's)
  int64_t GranuleRate = 0;   // granules a second
  int64_t LastGranule = 0;   // the last page's granule MediaInfo reads, > 0
  int64_t NominalBitRate = 0;  // bits per second; 0: none given
};

// False, with values untouched, when the file is not such a file.
bool ReadOggAudioValues(const QString& fileName, TOggAudioValues& values);
// The same over an open, seekable device.
bool ReadOggAudioValues(QIODevice& file, TOggAudioValues& values);
