#pragma once
// The numbers MediaInfo takes a native FLAC file's audio values from: the
// STREAMINFO block and the bytes after the last metadata block.  A file
// with blocks MediaInfo reads more into (a cue sheet, an unknown kind) or
// tags after the audio is not read.

#include <QIODevice>
#include <cstdint>

struct TFlacAudioValues {
  int Channels = 0;
  int64_t SampleRate = 0;   // Hz
  int64_t Samples = 0;      // a channel's, over the whole stream
  int64_t AudioBytes = 0;   // from the first frame to the end of the file
};

// The stream starts at audioStart (after a leading ID3v2 tag); the device is
// open and seekable.  False, with values untouched, when it is not such a
// stream.
bool ReadFlacAudioValues(QIODevice& file, int64_t audioStart, TFlacAudioValues& values);
