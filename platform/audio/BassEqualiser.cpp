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

void Gather(const TPeakingBand* bands, size_t count, TPairs& q) {
  q.Count = int((count + 1) / 2);
  q.Bands = int(count);
  for (int p = 0; p < q.Count; ++p)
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

void Scatter(const TPairs& q, const TPeakingBand* bands, size_t count) {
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

__attribute__((target("avx2,fma"))) void ProcessStereo(const TPeakingBand* bands, size_t count, float* data,
                                                       int64_t frames) {
  TPairs q;
  Gather(bands, count, q);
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

bool HasAvx2Fma() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return has;
}

}  // namespace

void ProcessPeakingCascade(const TPeakingBand* bands, size_t count, float* data, int64_t frames, int chans) {
  if (chans == 2 && count > 0 && count <= size_t(2 * kMaxPairs) && HasAvx2Fma()) {
    ProcessStereo(bands, count, data, frames);
    return;
  }
  ProcessPeakingCascadeBySample(bands, count, data, frames, chans);
}

}  // namespace vvaudio
