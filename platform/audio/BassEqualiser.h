#pragma once
// The equaliser's peaking bands and the cascade that runs a channel's
// bands over its samples.
//
// A band is the audio EQ cookbook's peaking biquad.  Its numerator differs
// from its denominator by K (1 - z^-2) only, so it runs as
//   w = x - A1 w1 - A2 w2,   y = x + K (w - w2)
// with w1, w2 the previous two values of w: three multiplications a sample.

#include <cstddef>
#include <cstdint>

namespace vvaudio {

struct TPeakingCoefficients {
  double K = 0, A1 = 0, A2 = 0;  // all 0: the band passes its input
};

// Centre in Hz, bandwidth in semitones, gain in dB, at rate samples a second.
TPeakingCoefficients PeakingCoefficients(double centre, double bandwidth, double gain, int rate);

// What a band keeps between calls, per channel.
struct TPeakingState {
  static constexpr int kMaxChans = 8;  // further channels pass unchanged
  double W1[kMaxChans] = {};
  double W2[kMaxChans] = {};
};

struct TPeakingBand {
  const TPeakingCoefficients* Coefficients;
  TPeakingState* State;
};

// Runs data (frames of chans interleaved samples) through the bands in
// order, in place, in double precision.
void ProcessPeakingCascade(const TPeakingBand* bands, size_t count, float* data, int64_t frames, int chans);

// The same, one sample at a time through every band; for tests and for
// machines without AVX2 and FMA.
void ProcessPeakingCascadeBySample(const TPeakingBand* bands, size_t count, float* data, int64_t frames, int chans);

// The ways the cascade can run; ProcessPeakingCascade takes the first that
// the machine and the data allow.  Pipeline (stereo, AVX-512VL) and Blocks
// (stereo, AVX2 and FMA) vectorise; BySample always runs.
enum class TCascadeKernel { Pipeline, Blocks, BySample };

// Runs the cascade with that kernel; false, with data untouched, when the
// machine or the data do not allow it.  For tests and benchmarks.
bool ProcessPeakingCascadeWith(TCascadeKernel kernel, const TPeakingBand* bands, size_t count, float* data,
                               int64_t frames, int chans);

}  // namespace vvaudio
