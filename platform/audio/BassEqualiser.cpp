#include "platform/audio/BassEqualiser.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>

namespace vvaudio {

TPeakingCoefficients PeakingCoefficients(double centre, double bandwidth, double gain, int rate) {
  const double a = std::pow(10.0, gain / 40.0);
  const double w0 = 2.0 * M_PI * centre / rate;
  const double octaves = bandwidth / 12.0;
  const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2.0 * octaves * w0 / std::sin(w0));
  const double a0 = 1.0 + alpha / a;
  return {(alpha * a - alpha / a) / a0, -2.0 * std::cos(w0) / a0, (1.0 - alpha / a) / a0};
}

void ProcessPeakingCascadeBySample(const TPeakingBand* bands, size_t count, float* data, int64_t frames, int chans) {
  const int used = std::min(chans, TPeakingState::kMaxChans);
  for (int64_t i = 0; i < frames; ++i) {
    float* s = data + i * chans;
    for (int c = 0; c < used; ++c) {
      double x = s[c];
      for (size_t k = 0; k < count; ++k) {
        const TPeakingCoefficients& b = *bands[k].Coefficients;
        double& w1 = bands[k].State->W1[c];
        double& w2 = bands[k].State->W2[c];
        const double w = x - b.A1 * w1 - b.A2 * w2;
        x += b.K * (w - w2);
        w2 = w1;
        w1 = w;
      }
      s[c] = float(x);
    }
  }
}

// ---------------------------------------------------------------- stereo, AVX2

// Sample by sample, each band waits for the band before it, and one band's
// own recursion is a chain of dependent multiplications.  Here the bands
// work on different stretches of the signal at once: the block is cut into
// sub-blocks, and at step s band j runs over sub-block s - j, which band
// j - 1 finished at step s - 1.  The bands of a step are independent, so
// their recursions overlap; two bands share one AVX register (both
// channels of each), so a step needs half the instructions.
namespace {

constexpr int kSubBlock = 32;   // frames
constexpr int kSubBlocks = 32;  // per block: 1024 frames, 16 KiB of doubles
constexpr int kMaxPairs = 32;   // more bands go sample by sample
constexpr int kMaxChunk = 4;    // pairs run in one loop

// Pair p holds bands 2p and 2p + 1, lanes {2p left, 2p right, 2p+1 left,
// 2p+1 right}; an odd band count ends with a band that passes its input.
struct alignas(32) TPairs {
  double K[kMaxPairs][4], A1[kMaxPairs][4], A2[kMaxPairs][4];
  double W1[kMaxPairs][4], W2[kMaxPairs][4];
  int Count = 0;  // pairs
  int Bands = 0;
};

// The bands' coefficients and states into pairs lanes of registers (Q has
// K, A1, A2, W1, W2 as [register][lane]); lanes past count pass their input.
template <typename Q>
void Gather(const TPeakingBand* bands, size_t count, int pairs, Q& q) {
  for (int p = 0; p < pairs; ++p)
    for (int h = 0; h < 2; ++h) {
      const size_t j = size_t(2 * p + h);
      const TPeakingCoefficients none;
      const TPeakingCoefficients& c = j < count ? *bands[j].Coefficients : none;
      for (int ch = 0; ch < 2; ++ch) {
        const int lane = 2 * h + ch;
        q.K[p][lane] = c.K;
        q.A1[p][lane] = c.A1;
        q.A2[p][lane] = c.A2;
        q.W1[p][lane] = j < count ? bands[j].State->W1[ch] : 0.0;
        q.W2[p][lane] = j < count ? bands[j].State->W2[ch] : 0.0;
      }
    }
}

template <typename Q>
void Scatter(const Q& q, const TPeakingBand* bands, size_t count) {
  for (size_t j = 0; j < count; ++j)
    for (int ch = 0; ch < 2; ++ch) {
      const int lane = 2 * int(j % 2) + ch;
      bands[j].State->W1[ch] = q.W1[j / 2][lane];
      bands[j].State->W2[ch] = q.W2[j / 2][lane];
    }
}

// P pairs from p0 over L frames; lower points at pair p0's lower band's
// sub-block; each further pair works two sub-blocks further back, and a
// pair's upper band one sub-block behind its lower band.
template <int P>
__attribute__((target("avx2,fma"))) void RunChunk(TPairs& q, int p0, double* lower, ptrdiff_t sub, int L) {
  // Unrolled, so that every state stays in a register.
  __m256d w1[P], w2[P];
#pragma GCC unroll 4
  for (int k = 0; k < P; ++k) {
    w1[k] = _mm256_load_pd(q.W1[p0 + k]);
    w2[k] = _mm256_load_pd(q.W2[p0 + k]);
  }
  for (int i = 0; i < L; ++i) {
#pragma GCC unroll 4
    for (int k = 0; k < P; ++k) {
      double* lo = lower - 2 * k * sub + 2 * i;
      double* hi = lo - sub;
      const __m256d x = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(lo)), _mm_loadu_pd(hi), 1);
      __m256d w = _mm256_fnmadd_pd(_mm256_load_pd(q.A2[p0 + k]), w2[k], x);
      w = _mm256_fnmadd_pd(_mm256_load_pd(q.A1[p0 + k]), w1[k], w);
      const __m256d y = _mm256_fmadd_pd(_mm256_load_pd(q.K[p0 + k]), _mm256_sub_pd(w, w2[k]), x);
      w2[k] = w1[k];
      w1[k] = w;
      _mm_storeu_pd(lo, _mm256_castpd256_pd128(y));
      _mm_storeu_pd(hi, _mm256_extractf128_pd(y, 1));
    }
  }
#pragma GCC unroll 4
  for (int k = 0; k < P; ++k) {
    _mm256_store_pd(q.W1[p0 + k], w1[k]);
    _mm256_store_pd(q.W2[p0 + k], w2[k]);
  }
}

__attribute__((target("avx2,fma"))) void RunPairs(TPairs& q, int p0, int n, double* lower, ptrdiff_t sub, int L) {
  switch (n) {
    case 1: RunChunk<1>(q, p0, lower, sub, L); break;
    case 2: RunChunk<2>(q, p0, lower, sub, L); break;
    case 3: RunChunk<3>(q, p0, lower, sub, L); break;
    default: RunChunk<4>(q, p0, lower, sub, L); break;
  }
}

// One lane half (a band) of a pair, kept aside while its pair runs over a
// stretch that is not the band's own.
struct TSavedHalf {
  int Pair = -1, Lane = 0;
  double W1[2] = {}, W2[2] = {};
  void Save(const TPairs& q, int pair, int lane) {
    Pair = pair;
    Lane = lane;
    std::copy_n(&q.W1[pair][lane], 2, W1);
    std::copy_n(&q.W2[pair][lane], 2, W2);
  }
  void Restore(TPairs& q) const {
    if (Pair < 0) return;
    std::copy_n(W1, 2, &q.W1[Pair][Lane]);
    std::copy_n(W2, 2, &q.W2[Pair][Lane]);
  }
};

// m sub-blocks of L frames at buf + 2L; one spare sub-block on each side
// takes the work of a band whose pair runs while the band itself has none.
__attribute__((target("avx2,fma"))) void RunBlock(TPairs& q, double* buf, int m, int L) {
  const ptrdiff_t sub = 2 * L;
  const int steps = m + q.Bands - 1;
  for (int s = 0; s < steps; ++s) {
    // Pair p runs while s - 2p is in [0, m]: at 0 only its lower band has a
    // sub-block, at m only its upper one.
    const int pLo = s <= m ? 0 : (s - m + 1) / 2;
    const int pHi = std::min(q.Count - 1, s / 2);
    if (pLo > pHi) continue;
    TSavedHalf first, last;
    if (s % 2 == 0 && s / 2 <= pHi) first.Save(q, s / 2, 2);
    if (s >= m && (s - m) % 2 == 0 && (s - m) / 2 <= pHi) last.Save(q, (s - m) / 2, 0);
    const int n = pHi - pLo + 1;
    const int chunks = (n + kMaxChunk - 1) / kMaxChunk;
    for (int c = 0, p = pLo; c < chunks; ++c) {
      const int size = n / chunks + (c < n % chunks ? 1 : 0);
      RunPairs(q, p, size, buf + (s - 2 * p + 1) * sub, sub, L);
      p += size;
    }
    first.Restore(q);
    last.Restore(q);
  }
}

__attribute__((target("avx2,fma"))) void ProcessStereoAvx2(const TPeakingBand* bands, size_t count, float* data,
                                                           int64_t frames) {
  TPairs q;
  q.Count = int((count + 1) / 2);
  q.Bands = int(count);
  Gather(bands, count, q.Count, q);
  alignas(32) double buf[(kSubBlocks + 2) * kSubBlock * 2];
  for (int64_t done = 0; done < frames;) {
    const int64_t left = frames - done;
    const int L = left >= kSubBlock ? kSubBlock : int(left);
    const int m = left >= kSubBlock ? int(std::min<int64_t>(left / kSubBlock, kSubBlocks)) : 1;
    const int samples = 2 * L * m;
    float* s = data + 2 * done;
    double* real = buf + 2 * L;
    int i = 0;
    for (; i + 4 <= samples; i += 4) _mm256_storeu_pd(real + i, _mm256_cvtps_pd(_mm_loadu_ps(s + i)));
    for (; i < samples; ++i) real[i] = s[i];
    std::fill_n(buf, 2 * L, 0.0);
    std::fill_n(real + samples, 2 * L, 0.0);
    RunBlock(q, buf, m, L);
    for (i = 0; i + 4 <= samples; i += 4) _mm_storeu_ps(s + i, _mm256_cvtpd_ps(_mm256_loadu_pd(real + i)));
    for (; i < samples; ++i) s[i] = float(real[i]);
    done += L * m;
  }
  Scatter(q, bands, count);
}

}  // namespace

// ----------------------------------------------------------- stereo, AVX-512VL

// The bands as a pipeline: at step t band j works on frame t - j, on
// what band j - 1 gave at step t - 1.  The bands of one step are
// independent, so their recursions overlap, and everything stays in
// registers: one register holds two bands (both channels of each), and a
// band's input is one lane swap away from its neighbour's last output.
// The pipeline fills at the start of a call and drains at its end (those
// steps leave the state of the bands that have no frame alone), so the
// state between calls is the sample-by-sample form's.
namespace {

// The 32 vector registers of AVX-512VL hold the whole pipeline; with 16 it
// spills, and the blocks above are faster.
#define VV_EQ_TARGET __attribute__((target("avx2,fma,avx512f,avx512vl")))

constexpr int kMaxRegs = 9;  // 18 bands a pass; more bands take further passes

// Register r: lanes {band 2r left, 2r right, 2r+1 left, 2r+1 right}; an odd
// band count ends with a band that passes its input.
template <int R>
struct alignas(32) TPipe {
  double K[R][4], A1[R][4], A2[R][4];
  double W1[R][4], W2[R][4];
};

// One step at t: in is frame t (both channels), Y the bands' outputs of
// the step before.  Wa holds each band's last w and Wb the one before; the
// new w goes into Wb, so the next step takes them the other way round
// (the registers trade roles instead of being copied).  While the
// pipeline fills or drains, a band with no frame keeps its state.
template <int R, bool Edge>
VV_EQ_TARGET inline __attribute__((always_inline)) void Step(const TPipe<R>& q, __m256d (&Wa)[R], __m256d (&Wb)[R],
                                                             __m256d (&Y)[R], __m128d in, int64_t t, int64_t frames) {
  // Downwards, so that each register still sees the last step's output of
  // the one before it.
#pragma GCC unroll 16
  for (int r = R - 1; r >= 0; --r) {
    const __m256d x = r == 0 ? _mm256_permute2f128_pd(_mm256_castpd128_pd256(in), Y[0], 0x20)
                             : _mm256_permute2f128_pd(Y[r > 0 ? r - 1 : 0], Y[r], 0x21);
    // The feedback part does not wait for x: a step's critical path is the
    // lane swap, one addition, one subtraction and one multiply-add.
    const __m256d feedback =
        _mm256_fnmsub_pd(_mm256_load_pd(q.A1[r]), Wa[r], _mm256_mul_pd(_mm256_load_pd(q.A2[r]), Wb[r]));
    const __m256d w = _mm256_add_pd(x, feedback);
    Y[r] = _mm256_fmadd_pd(_mm256_load_pd(q.K[r]), _mm256_sub_pd(w, Wb[r]), x);
    if constexpr (Edge) {
      const int64_t lo = t - 2 * r, hi = lo - 1;
      const int64_t loOn = lo >= 0 && lo < frames ? -1 : 0, hiOn = hi >= 0 && hi < frames ? -1 : 0;
      const __m256d on = _mm256_castsi256_pd(_mm256_set_epi64x(hiOn, hiOn, loOn, loOn));
      // A band that is off keeps its two values, in the traded roles.
      const __m256d newest = _mm256_blendv_pd(Wa[r], w, on);
      Wa[r] = _mm256_blendv_pd(Wb[r], Wa[r], on);
      Wb[r] = newest;
    } else {
      Wb[r] = w;
    }
  }
}

// Frame t of the call's data as doubles; past its end, silence.
VV_EQ_TARGET inline __attribute__((always_inline)) __m128d Input(const float* data, int64_t t, int64_t frames) {
  if (t >= frames) return _mm_setzero_pd();
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + 2 * t))));
}

// Once the pipeline is full, the last band's output of step t is frame
// t - last.
template <int R, bool Edge>
VV_EQ_TARGET inline __attribute__((always_inline)) void Output(const __m256d (&Y)[R], float* data, int64_t t,
                                                               int last) {
  if (Edge && t < last) return;
  const __m128d y = last % 2 ? _mm256_extractf128_pd(Y[R - 1], 1) : _mm256_castpd256_pd128(Y[R - 1]);
  _mm_storel_pi(reinterpret_cast<__m64*>(data + 2 * (t - last)), _mm_cvtpd_ps(y));
}

// Steps t up to end, two at a time so that the registers come back to
// their roles; swapped says that the last w is in W2 for now.
template <int R, bool Edge>
VV_EQ_TARGET inline __attribute__((always_inline)) void Steps(const TPipe<R>& q, __m256d (&W1)[R], __m256d (&W2)[R],
                                                              __m256d (&Y)[R], float* data, int64_t& t, int64_t end,
                                                              int64_t frames, int last, bool& swapped) {
  if (swapped && t < end) {
    Step<R, Edge>(q, W2, W1, Y, Input(data, t, frames), t, frames);
    Output<R, Edge>(Y, data, t++, last);
    swapped = false;
  }
  for (; t + 2 <= end; t += 2) {
    Step<R, Edge>(q, W1, W2, Y, Input(data, t, frames), t, frames);
    Output<R, Edge>(Y, data, t, last);
    Step<R, Edge>(q, W2, W1, Y, Input(data, t + 1, frames), t + 1, frames);
    Output<R, Edge>(Y, data, t + 1, last);
  }
  if (t < end) {
    Step<R, Edge>(q, W1, W2, Y, Input(data, t, frames), t, frames);
    Output<R, Edge>(Y, data, t++, last);
    swapped = true;
  }
}

template <int R>
VV_EQ_TARGET void RunPipe(const TPeakingBand* bands, int count, float* data, int64_t frames) {
  TPipe<R> q;
  Gather(bands, size_t(count), R, q);
  __m256d W1[R], W2[R], Y[R];
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) {
    W1[r] = _mm256_load_pd(q.W1[r]);
    W2[r] = _mm256_load_pd(q.W2[r]);
    Y[r] = _mm256_setzero_pd();
  }
  const int last = count - 1;  // the band whose output is the frame's
  const int64_t steps = frames + last;
  int64_t t = 0;
  bool swapped = false;
  Steps<R, true>(q, W1, W2, Y, data, t, std::min<int64_t>(last, steps), frames, last, swapped);
  Steps<R, false>(q, W1, W2, Y, data, t, frames, frames, last, swapped);
  Steps<R, true>(q, W1, W2, Y, data, t, steps, frames, last, swapped);
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) {
    _mm256_store_pd(q.W1[r], swapped ? W2[r] : W1[r]);
    _mm256_store_pd(q.W2[r], swapped ? W1[r] : W2[r]);
  }
  Scatter(q, bands, size_t(count));
}

VV_EQ_TARGET void ProcessStereoPipeline(const TPeakingBand* bands, size_t count, float* data, int64_t frames) {
  for (size_t done = 0; done < count;) {
    const int n = int(std::min<size_t>(count - done, 2 * kMaxRegs));
    const TPeakingBand* b = bands + done;
    switch ((n + 1) / 2) {
      case 1: RunPipe<1>(b, n, data, frames); break;
      case 2: RunPipe<2>(b, n, data, frames); break;
      case 3: RunPipe<3>(b, n, data, frames); break;
      case 4: RunPipe<4>(b, n, data, frames); break;
      case 5: RunPipe<5>(b, n, data, frames); break;
      case 6: RunPipe<6>(b, n, data, frames); break;
      case 7: RunPipe<7>(b, n, data, frames); break;
      case 8: RunPipe<8>(b, n, data, frames); break;
      default: RunPipe<9>(b, n, data, frames); break;
    }
    done += size_t(n);
  }
}

#undef VV_EQ_TARGET

bool HasAvx2Fma() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return has;
}

bool HasAvx512Vl() {
  static const bool has = [] {
    __builtin_cpu_init();
    return HasAvx2Fma() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  }();
  return has;
}

}  // namespace

bool ProcessPeakingCascadeWith(TCascadeKernel kernel, const TPeakingBand* bands, size_t count, float* data,
                               int64_t frames, int chans) {
  switch (kernel) {
    case TCascadeKernel::Pipeline:
      if (chans != 2 || count == 0 || !HasAvx512Vl()) return false;
      ProcessStereoPipeline(bands, count, data, frames);
      return true;
    case TCascadeKernel::Blocks:
      if (chans != 2 || count == 0 || count > size_t(2 * kMaxPairs) || !HasAvx2Fma()) return false;
      ProcessStereoAvx2(bands, count, data, frames);
      return true;
    case TCascadeKernel::BySample:
      ProcessPeakingCascadeBySample(bands, count, data, frames, chans);
      return true;
  }
  return false;
}

void ProcessPeakingCascade(const TPeakingBand* bands, size_t count, float* data, int64_t frames, int chans) {
  for (TCascadeKernel kernel : {TCascadeKernel::Pipeline, TCascadeKernel::Blocks, TCascadeKernel::BySample})
    if (ProcessPeakingCascadeWith(kernel, bands, count, data, frames, chans)) return;
}

}  // namespace vvaudio
