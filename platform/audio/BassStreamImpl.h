#pragma once
// A file stream: one decoder behind a channel.

#include "platform/audio/BassDecoder.h"
#include "platform/audio/BassInternal.h"

namespace vvaudio {

class TFileStream : public TChannel {
 public:
  std::unique_ptr<TDecoder> Dec;
  bool Stopped = false;   // BASS_ChannelStop on a decoding stream
  bool EndQueued = false; // its end syncs were queued once

  TRead Read(float* out, int64_t frames, TDeferred& deferred) override;
  int64_t LengthFrames() const override { return Dec ? Dec->Length() : -1; }
  int64_t ReadPosition() const override { return Dec ? Dec->Position() : 0; }
  bool SetPositionLocked(int64_t frame) override;
  void StopDecoding() override { Stopped = true; }
  bool IsDecodeActive() const override;
};

}  // namespace vvaudio
