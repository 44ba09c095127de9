#pragma once
// The numbers MediaInfo gives the one audio track of a plain M4A file (AAC
// or ALAC), read from the movie's boxes as MediaInfo reads them: the sample
// description, the media and track headers, the sample tables and, in a
// fragmented file, every fragment's runs.  A file MediaInfo reads more into
// (more tracks, a codec configuration it looks further at, SBR it could find
// in the frames) is not read.

#include <QIODevice>
#include <cstdint>

enum class TMp4AudioCodec { AacMain, AacLc, AacLtp, Alac };

struct TMp4AudioValues {
  TMp4AudioCodec Codec = TMp4AudioCodec::AacLc;
  int Channels = 0;
  int64_t SampleRate = 0;  // Hz
  int64_t DurationMs = 0;  // MediaInfo's, rounded as it rounds it
  int64_t StreamSize = 0;  // bytes of the samples MediaInfo counts in that length
  int64_t BitRate = 0;     // bits per second, as MediaInfo settles it
};

// The device is open and seekable and read from its start.  False, with
// values untouched, when it is not such a file.
bool ReadMp4AudioValues(QIODevice& file, TMp4AudioValues& values);

// MediaInfo's bit rate from a stream size over a length in whole
// milliseconds, a nominal and a maximum rate (0 when none): the nominal
// rate where it lies within 5 % of what stands, the maximum where what
// stands lies within 1 % of it, AAC's well-known rates, each weighed again
// whenever one changes it.
// 0 where MediaInfo gives no such rate.
int64_t Mp4BitRate(int64_t streamSize, int64_t durationMs, int64_t nominal, int64_t maximum, bool aac);
