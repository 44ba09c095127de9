#pragma once
// One audio file decoded with FFmpeg into interleaved float frames at the
// file's own rate and channel count.
//
// With prescan the length is exact and every seek lands on the very frame
// asked for: a second reader of the file finds the end the decoder really
// reaches (a demux pass where FFmpeg needs one for exact timestamps, then a
// decode of the last part), and the output is held to that length.  Seeks
// go a little before the target and drop frames up to it by their
// timestamps.

#include "platform/audio/Bass.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace vvaudio {

// Which files a creator takes: FFmpeg demuxer names and codec names (as in
// avcodec_get_name); no codecs = any codec of that demuxer.
struct TFormatRule {
  std::vector<const char*> Demuxers;
  std::vector<const char*> Codecs;
  DWORD CType;
};

class TDecoder {
 public:
  // error: the BASS error code when null is returned.
  static std::unique_ptr<TDecoder> Open(const QString& path, QWORD offset, QWORD length,
                                        const std::vector<TFormatRule>& rules, bool prescan, int& error);
  ~TDecoder();
  TDecoder(const TDecoder&) = delete;
  TDecoder& operator=(const TDecoder&) = delete;

  int Rate() const;
  int Channels() const;
  DWORD CType() const;
  int BitsPerSample() const;  // of the source, 0 when not known
  // Frames; -1 when not known (no prescan and no duration in the file).
  int64_t Length() const;
  int64_t Position() const;  // next frame Read gives
  // Gives fewer frames only at the end.
  int64_t Read(float* out, int64_t frames);
  // false when the frame is not before the end.
  bool Seek(int64_t frame);
  // Bytes of the file window: read so far, and its size.
  int64_t FileCurrent() const;
  int64_t FileSize() const;

  struct TImpl;
  explicit TDecoder(std::unique_ptr<TImpl> impl);

 private:
  std::unique_ptr<TImpl> D;
};

}  // namespace vvaudio
