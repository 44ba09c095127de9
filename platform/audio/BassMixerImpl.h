#pragma once
// The mixer channel.

#include "platform/audio/BassInternal.h"

namespace vvaudio {

class TMixer : public TChannel {
 public:
  std::vector<std::unique_ptr<TInput>> Inputs;
  int64_t Rendered = 0;  // frames made since creation
  int64_t PosBase = 0;   // Rendered at the frame that BASS_ChannelSetPosition called 0
  // The last playing source ran out and the end syncs were queued; the next
  // Read decides whether a source was added meanwhile.
  bool EndPending = false;
  bool EndedState = false;

  bool IsMixer() const override { return true; }
  TRead Read(float* out, int64_t frames, TDeferred& deferred) override;
  int64_t ReadPosition() const override { return Rendered; }
  bool SetPositionLocked(int64_t frame) override;
  bool IsDecodeActive() const override { return !EndedState; }

  // Caller holds Lock.
  TInput* Find(DWORD source);
  bool AnyPlayingInput() const;
  void Restart() {
    EndedState = false;
    EndPending = false;
  }

 private:
  std::vector<float> Tmp_;
};

}  // namespace vvaudio
