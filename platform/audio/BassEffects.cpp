#include "platform/audio/BassEffects.h"

#include "platform/audio/BassEqualiser.h"
#include "platform/audio/BassFx.h"

#include <array>
#include <cmath>

namespace vvaudio {
namespace {

constexpr float kMinBandwidth = 1.0f;   // semitones
constexpr float kMaxBandwidth = 36.0f;
constexpr float kMaxGain = 15.0f;       // dB, either way

// A peaking band (BassEqualiser.h), with its state per channel.
class TParamEQ : public TEffect {
 public:
  // No centre until one is accepted: a band that refused its parameters
  // must not act at some default frequency when only its gain is changed.
  TParamEQ() { P = {0.0f, 12.0f, 0.0f}; }

  int SetParameters(const void* params, int rate) override {
    const auto& p = *static_cast<const BASS_DX8_PARAMEQ*>(params);
    if (!(p.fBandwidth >= kMinBandwidth && p.fBandwidth <= kMaxBandwidth)) return BASS_ERROR_ILLPARAM;
    if (!(p.fGain >= -kMaxGain && p.fGain <= kMaxGain)) return BASS_ERROR_ILLPARAM;
    // The band must end below the Nyquist frequency: a peak right at it (or
    // beyond it) makes no sense and the filter there is unstable.
    const double upper = double(p.fCenter) * std::pow(2.0, p.fBandwidth / 24.0);
    if (!(p.fCenter > 0.0f) || !(upper < rate / 2.0)) return BASS_ERROR_ILLPARAM;
    const bool wasActive = !Bypassed();
    P = p;
    C = PeakingCoefficients(p.fCenter, p.fBandwidth, p.fGain, rate);
    if (!wasActive) Reset();
    return 0;
  }
  void GetParameters(void* params) const override { *static_cast<BASS_DX8_PARAMEQ*>(params) = P; }
  void Reset() override { S = TPeakingState(); }
  bool Bypassed() const override { return P.fGain == 0.0f; }

  void Process(float* data, int64_t frames, int chans) override {
    const TPeakingBand band = Band();
    ProcessPeakingCascade(&band, 1, data, frames, chans);
  }

  TPeakingBand Band() { return {&C, &S}; }

 private:
  BASS_DX8_PARAMEQ P;
  TPeakingCoefficients C;
  TPeakingState S;
};

class TVolume : public TEffect {
 public:
  int SetParameters(const void* params, int) override {
    const auto& p = *static_cast<const BASS_BFX_VOLUME*>(params);
    if (p.lChannel < 0 || !(p.fVolume >= 0.0f) || !std::isfinite(p.fVolume)) return BASS_ERROR_ILLPARAM;
    P = p;
    return 0;
  }
  void GetParameters(void* params) const override { *static_cast<BASS_BFX_VOLUME*>(params) = P; }
  void Reset() override {}
  bool Bypassed() const override { return P.fVolume == 1.0f; }
  void Process(float* data, int64_t frames, int chans) override {
    if (P.lChannel == 0) {
      for (int64_t i = 0; i < frames * chans; ++i) data[i] *= P.fVolume;
    } else if (P.lChannel <= chans) {
      for (int64_t i = 0; i < frames; ++i) data[i * chans + P.lChannel - 1] *= P.fVolume;
    }
  }

 private:
  BASS_BFX_VOLUME P{0, 1.0f};
};

}  // namespace

std::unique_ptr<TEffect> TEffect::Create(DWORD type) {
  std::unique_ptr<TEffect> fx;
  if (type == BASS_FX_DX8_PARAMEQ) fx = std::make_unique<TParamEQ>();
  else if (type == BASS_FX_BFX_VOLUME) fx = std::make_unique<TVolume>();
  if (fx) fx->Type = type;
  return fx;
}

void ProcessEffects(const std::vector<std::unique_ptr<TEffect>>& effects, float* data, int64_t frames, int chans) {
  // Neighbouring bands run as one cascade.
  std::array<TPeakingBand, 64> run;
  size_t count = 0;
  auto flush = [&] {
    if (count > 0) ProcessPeakingCascade(run.data(), count, data, frames, chans);
    count = 0;
  };
  for (const auto& fx : effects) {
    if (fx->Bypassed()) continue;
    if (fx->Type == BASS_FX_DX8_PARAMEQ) {
      if (count == run.size()) flush();
      run[count++] = static_cast<TParamEQ*>(fx.get())->Band();
      continue;
    }
    flush();
    fx->Process(data, frames, chans);
  }
  flush();
}

}  // namespace vvaudio
