#pragma once
// The length and bit rate MediaInfo gives a plain MPEG audio layer III
// stream, worked out from its own headers: the first frames, a Xing, Info
// or LAME frame at its start, and its size between the tags (an ID3v2 and
// an APEv2 tag before it; ID3v1, Lyrics3 and APEv2 tags after it, measured
// as MediaInfo measures them).  MediaInfo's rules are followed number for
// number (the frame count of a Xing frame or of the stream's size, its
// single-precision bit rate of a VBR stream, no length at all for a VBR
// stream without one); a stream less plain than these rules know (junk or
// zero bytes between frames, free format, VBRI, a change of rate or
// channels, tags after a stream that MediaInfo reaches before it has looked
// for them: in a short or small file) is not read.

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

// The stream starts at audioStart (after the leading ID3v2 tag that adding
// skips for MediaInfo), or after an APEv2 tag there; the device is open and
// seekable.  False, with values untouched, when the stream is not such a
// stream.
bool ReadMpegAudioValues(QIODevice& file, int64_t audioStart, TMpegAudioValues& values);

// Bytes of the tags MediaInfo finds at the end of an MPEG audio file
// (ID3v1, Lyrics3 v1 and v2, APEv2, each at most once, in any order), as it
// measures them; -1 when one of them is measured past the stream's start
// or not at all.
int64_t MpegTrailingTagsSize(QIODevice& file, int64_t audioStart);
