#include "platform/audio/BassEffects.h"

#include "platform/audio/BassFx.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

namespace vvaudio {
namespace {

constexpr float kMinBandwidth = 1.0f;   // semitones
constexpr float kMaxBandwidth = 36.0f;
constexpr float kMaxGain = 15.0f;       // dB, either way

// A peaking biquad (the audio EQ cookbook's), with its state per channel.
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
    const double a = std::pow(10.0, p.fGain / 40.0);
    const double w0 = 2.0 * M_PI * p.fCenter / rate;
    const double octaves = p.fBandwidth / 12.0;
    const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2.0 * octaves * w0 / std::sin(w0));
    const double a0 = 1.0 + alpha / a;
    B0 = (1.0 + alpha * a) / a0;
    B1 = -2.0 * std::cos(w0) / a0;
    B2 = (1.0 - alpha * a) / a0;
    A1 = B1;
    A2 = (1.0 - alpha / a) / a0;
    if (!wasActive) Reset();
    return 0;
  }
  void GetParameters(void* params) const override { *static_cast<BASS_DX8_PARAMEQ*>(params) = P; }
  void Reset() override { std::fill(std::begin(Z), std::end(Z), 0.0); }
  bool Bypassed() const override { return P.fGain == 0.0f; }

  void Process(float* data, int64_t frames, int chans) override {
    TParamEQ* self = this;
    ProcessCascade(&self, 1, data, frames, chans);
  }

  // Sample by sample through every band, so that the bands' recursions
  // overlap; both stereo channels in one SSE2 register.
  static void ProcessCascade(TParamEQ* const* bands, size_t count, float* data, int64_t frames, int chans) {
    if (chans == 2) {
      for (int64_t i = 0; i < frames; ++i) {
        float* s = data + 2 * i;
        __m128d x = _mm_set_pd(s[1], s[0]);
        for (size_t k = 0; k < count; ++k) {
          TParamEQ& b = *bands[k];
          __m128d z1 = _mm_loadu_pd(&b.Z[0]);
          __m128d z2 = _mm_loadu_pd(&b.Z[2]);
          const __m128d y = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(b.B0), x), z1);
          z1 = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(_mm_set1_pd(b.B1), x), _mm_mul_pd(_mm_set1_pd(b.A1), y)), z2);
          z2 = _mm_sub_pd(_mm_mul_pd(_mm_set1_pd(b.B2), x), _mm_mul_pd(_mm_set1_pd(b.A2), y));
          _mm_storeu_pd(&b.Z[0], z1);
          _mm_storeu_pd(&b.Z[2], z2);
          x = y;
        }
        s[0] = float(_mm_cvtsd_f64(x));
        s[1] = float(_mm_cvtsd_f64(_mm_unpackhi_pd(x, x)));
      }
      return;
    }
    const int used = std::min(chans, kMaxChans);
    for (int64_t i = 0; i < frames; ++i) {
      for (int c = 0; c < used; ++c) {
        double x = data[i * chans + c];
        for (size_t k = 0; k < count; ++k) {
          TParamEQ& b = *bands[k];
          // Z holds z1 for every channel first, then z2.
          double& z1 = b.Z[c];
          double& z2 = b.Z[kMaxChans + c];
          const double y = b.B0 * x + z1;
          z1 = b.B1 * x - b.A1 * y + z2;
          z2 = b.B2 * x - b.A2 * y;
          x = y;
        }
        data[i * chans + c] = float(x);
      }
    }
  }

 private:
  static constexpr int kMaxChans = 8;
  BASS_DX8_PARAMEQ P;
  double B0 = 1, B1 = 0, B2 = 0, A1 = 0, A2 = 0;
  // Stereo: {z1 L, z1 R, z2 L, z2 R}; otherwise z1 per channel, then z2.
  double Z[2 * kMaxChans] = {};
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
  std::vector<TParamEQ*> run;
  auto flush = [&] {
    if (!run.empty()) TParamEQ::ProcessCascade(run.data(), run.size(), data, frames, chans);
    run.clear();
  };
  for (const auto& fx : effects) {
    if (fx->Bypassed()) continue;
    if (fx->Type == BASS_FX_DX8_PARAMEQ) {
      run.push_back(static_cast<TParamEQ*>(fx.get()));
      continue;
    }
    flush();
    fx->Process(data, frames, chans);
  }
  flush();
}

}  // namespace vvaudio
