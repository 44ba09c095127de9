#pragma once
// The effects a channel can carry: the parametric equaliser band and the
// volume effect.  They run on the channel's own rate and channel count.

#include "platform/audio/Bass.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vvaudio {

class TEffect {
 public:
  virtual ~TEffect() = default;
  HFX Handle = 0;
  DWORD Type = 0;
  int Priority = 0;

  static std::unique_ptr<TEffect> Create(DWORD type);
  // 0, or the BASS error code; a refused set keeps the old parameters.
  virtual int SetParameters(const void* params, int rate) = 0;
  virtual void GetParameters(void* params) const = 0;
  virtual void Reset() = 0;
  virtual void Process(float* data, int64_t frames, int chans) = 0;
  // A band at 0 dB changes nothing and is skipped.
  virtual bool Bypassed() const { return false; }
};

// Runs the effects in order; neighbouring equaliser bands go through one
// pass over the samples.
void ProcessEffects(const std::vector<std::unique_ptr<TEffect>>& effects, float* data, int64_t frames, int chans);

}  // namespace vvaudio
