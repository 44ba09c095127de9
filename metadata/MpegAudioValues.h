#pragma once
// The length and bit rate MediaInfo gives a plain MPEG audio layer III
// stream, worked out from its own headers: the first frames, a Xing, Info
// or LAME frame at its start, and its size between the tags.  MediaInfo's
// rules are followed number for number (the frame count of a Xing frame or
// of the stream's size, its single-precision bit rate of a VBR stream, no
// length at all for a VBR stream without one); a stream less plain than
// these rules know (junk or zero bytes between frames, free format, VBRI,
// a change of rate or channels, a tag after the stream) is not read.

#include <QIODevice>
#include <cstdint>

struct TMpegAudioValues {
  int Version = 0;         // 10: MPEG-1, 20: MPEG-2, 25: MPEG-2.5
  int Layer = 0;           // always 3
  int Channels = 0;
  int64_t SampleRate = 0;  // Hz
  int64_t DurationMs = -1; // -1: MediaInfo gives none
  int64_t BitRate = 0;     // bits per second; 0: MediaInfo gives none
};

// The stream starts at audioStart (after a leading ID3v2 tag); the device is
// open and seekable.  False, with values untouched, when the stream is not
// such a stream.
bool ReadMpegAudioValues(QIODevice& file, int64_t audioStart, TMpegAudioValues& values);

// Bytes of the tags MediaInfo finds at the end of an MPEG audio file
// (ID3v1, Lyrics3 v2, APEv2, each at most once, in any order); -1 when a
// tag there is one it measures otherwise (Lyrics3 v1).
int64_t MpegTrailingTagsSize(QIODevice& file, int64_t audioStart);
