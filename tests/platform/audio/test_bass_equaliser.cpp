// The 18 equaliser bands against a plain reference: the audio EQ
// cookbook's peaking biquad in transposed direct form II, double precision,
// one sample at a time.  The bands' magnitude response is measured from
// their impulse response (an FFT of 2^18 samples, every bin from 20 Hz to
// 20 kHz) for the shipped presets and for extreme gains; the signal itself
// is compared sample by sample, fed in pieces of uneven size.

#include "platform/audio/BassEffects.h"
#include "platform/audio/BassEqualiser.h"
#include "platform/audio/BassFx.h"

#include <QFile>
#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

using vvaudio::TEffect;

constexpr float kBands[18] = {31, 63, 87, 125, 175, 250, 350, 500, 700, 1000, 1400, 2000, 2800, 4000, 5600, 8000, 11000, 16000};

// ---------------------------------------------------------------- reference

struct TReferenceBand {
  double B0 = 1, B1 = 0, B2 = 0, A1 = 0, A2 = 0;
  double Z1[2] = {}, Z2[2] = {};

  TReferenceBand(double centre, double bandwidth, double gain, int rate) {
    const double a = std::pow(10.0, gain / 40.0);
    const double w0 = 2.0 * M_PI * centre / rate;
    const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2.0 * (bandwidth / 12.0) * w0 / std::sin(w0));
    const double a0 = 1.0 + alpha / a;
    B0 = (1.0 + alpha * a) / a0;
    B1 = -2.0 * std::cos(w0) / a0;
    B2 = (1.0 - alpha * a) / a0;
    A1 = B1;
    A2 = (1.0 - alpha / a) / a0;
  }
  double Step(double x, int c) {
    const double y = B0 * x + Z1[c];
    Z1[c] = B1 * x - A1 * y + Z2[c];
    Z2[c] = B2 * x - A2 * y;
    return y;
  }
};

// The bands with their gains (0 dB bands are left out, as the player's
// effects skip them); rate gives which bands fit below Nyquist.
struct TSetting {
  std::vector<float> Centres, Gains;
};

TSetting Setting(const std::vector<float>& gains, int rate) {
  TSetting s;
  for (size_t i = 0; i < gains.size(); ++i) {
    if (gains[i] == 0.0f || double(kBands[i]) * std::pow(2.0, 3.0 / 24.0) >= rate / 2.0) continue;
    s.Centres.push_back(kBands[i]);
    s.Gains.push_back(gains[i]);
  }
  return s;
}

// Interleaved frames through the reference, one sample at a time.
std::vector<float> Reference(const TSetting& s, std::vector<float> data, int chans, int rate) {
  for (int c = 0; c < chans; ++c) {
    std::vector<TReferenceBand> bands;
    for (size_t i = 0; i < s.Centres.size(); ++i) bands.emplace_back(s.Centres[i], 3.0, s.Gains[i], rate);
    for (size_t i = c; i < data.size(); i += size_t(chans)) {
      double x = data[i];
      for (TReferenceBand& b : bands) x = b.Step(x, 0);
      data[i] = float(x);
    }
  }
  return data;
}

// The same through the player's effects, fed in pieces of the given sizes
// (repeated until the data ends).
std::vector<float> Ours(const TSetting& s, std::vector<float> data, int chans, int rate,
                        const std::vector<int64_t>& pieces = {1 << 30}) {
  std::vector<std::unique_ptr<TEffect>> effects;
  for (size_t i = 0; i < s.Centres.size(); ++i) {
    effects.push_back(TEffect::Create(BASS_FX_DX8_PARAMEQ));
    const BASS_DX8_PARAMEQ p{s.Centres[i], 3.0f, s.Gains[i]};
    EXPECT_EQ(effects.back()->SetParameters(&p, rate), 0) << s.Centres[i];
  }
  const int64_t frames = int64_t(data.size()) / chans;
  for (int64_t at = 0, k = 0; at < frames; ++k) {
    const int64_t n = std::min(pieces[size_t(k) % pieces.size()], frames - at);
    vvaudio::ProcessEffects(effects, data.data() + at * chans, n, chans);
    at += n;
  }
  return data;
}

// In-place radix-2 FFT; the size is a power of two.
void Fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2.0 * M_PI / double(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> t = 1.0;
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * t;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        t *= w;
      }
    }
  }
}

// Magnitude in dB of one channel's impulse response, per FFT bin.
std::vector<double> Response(const std::vector<float>& data, int chans, int c) {
  std::vector<std::complex<double>> a;
  for (size_t i = size_t(c); i < data.size(); i += size_t(chans)) a.emplace_back(data[i], 0.0);
  Fft(a);
  std::vector<double> db;
  for (const auto& v : a) db.push_back(20.0 * std::log10(std::abs(v)));
  return db;
}

// Magnitude in dB at one frequency.
double ResponseAt(const std::vector<float>& data, double f, int rate) {
  std::complex<double> sum = 0.0;
  for (size_t i = 0; i < data.size(); ++i) sum += double(data[i]) * std::polar(1.0, -2.0 * M_PI * f * double(i) / rate);
  return 20.0 * std::log10(std::abs(sum));
}

std::vector<float> Preset(const QString& name) {
  QFile file(qEnvironmentVariable("VV_SOURCE_DIR") + QStringLiteral("/data/EQ/") + name + QStringLiteral(".txt"));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
  std::vector<float> gains;
  for (const QByteArray& line : file.readAll().split('\n'))
    if (!line.trimmed().isEmpty()) gains.push_back(line.trimmed().toFloat() / 100.0f);  // the engine's dB
  EXPECT_EQ(gains.size(), 18u);
  return gains;
}

struct TCase {
  const char* Name;
  std::vector<float> Gains;
};

std::vector<TCase> Cases() {
  std::vector<TCase> cases;
  for (const char* preset : {"Bass Boost", "Treble Boost", "Vocal", "Rock"})
    cases.push_back({preset, Preset(QString::fromLatin1(preset))});
  cases.push_back({"all +15", std::vector<float>(18, 15.0f)});
  cases.push_back({"all -15", std::vector<float>(18, -15.0f)});
  std::vector<float> alternate, uneven;
  std::mt19937 random(11);
  for (int i = 0; i < 18; ++i) {
    alternate.push_back(i % 2 ? 15.0f : -15.0f);
    uneven.push_back(i % 5 == 2 ? 0.0f : float(int(random() % 3001) - 1500) / 100.0f);
  }
  cases.push_back({"alternating +-15", alternate});
  cases.push_back({"uneven, some at 0", uneven});
  cases.push_back({"one band", {0, 0, 0, 0, 0, 0, 0, 0, 0, 12.0f, 0, 0, 0, 0, 0, 0, 0, 0}});
  return cases;
}

// Long enough for the 31 Hz band at +15 dB to ring out below -300 dB.
constexpr int64_t kImpulseFrames = 1 << 18;

// ---------------------------------------------------------------- tests

TEST(TEqualiser, ResponseMatchesTheReferenceWithinAHundredthOfADecibel) {
  for (int rate : {44100, 48000, 22050}) {
    for (const TCase& c : Cases()) {
      SCOPED_TRACE(testing::Message() << c.Name << " at " << rate);
      const TSetting s = Setting(c.Gains, rate);
      // Stereo: an impulse on the left, half of one on the right.
      std::vector<float> impulse(size_t(2 * kImpulseFrames), 0.0f);
      impulse[0] = 1.0f;
      impulse[1] = 0.5f;
      const std::vector<float> ref = Reference(s, impulse, 2, rate);
      const std::vector<float> ours = Ours(s, impulse, 2, rate, {1024, 4096, 333, 17, 1});
      const std::vector<double> refLeft = Response(ref, 2, 0);
      const std::vector<double> oursLeft = Response(ours, 2, 0);
      const std::vector<double> oursRight = Response(ours, 2, 1);
      const double binHz = double(rate) / double(kImpulseFrames);
      double worst = 0;
      for (size_t i = size_t(20.0 / binHz); i < size_t(std::min(20000.0, 0.49 * rate) / binHz); ++i) {
        worst = std::max(worst, std::abs(oursLeft[i] - refLeft[i]));
        // The right channel has its own state: the same response, 6 dB down.
        worst = std::max(worst, std::abs(oursRight[i] + 20.0 * std::log10(2.0) - refLeft[i]));
      }
      EXPECT_LT(worst, 0.01);
    }
  }
}

TEST(TEqualiser, TheReferenceIsTheBandsGainAtTheirCentres) {
  // One band alone reaches its gain at its centre.
  for (int band : {0, 9, 17}) {
    for (float gain : {-15.0f, 6.0f, 15.0f}) {
      std::vector<float> gains(18, 0.0f);
      gains[size_t(band)] = gain;
      std::vector<float> impulse(size_t(kImpulseFrames), 0.0f);
      impulse[0] = 1.0f;
      const std::vector<float> ours = Ours(Setting(gains, 44100), impulse, 1, 44100);
      EXPECT_NEAR(ResponseAt(ours, kBands[band], 44100), gain, 0.01) << kBands[band];
    }
  }
}

// Noise fed in pieces of many sizes (a piece shorter than one stretch of
// the cascade, pieces that end inside one, single frames) gives the
// reference's samples, in stereo and with other channel counts.
TEST(TEqualiser, PiecesOfAnySizeGiveTheReferencesSamples) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  const std::vector<std::vector<int64_t>> pieceSets = {{1}, {7, 1, 31, 32, 33}, {1024}, {1000, 24, 4096, 5}, {100000}};
  for (int chans : {2, 1, 3}) {
    for (const TCase& c : Cases()) {
      const TSetting s = Setting(c.Gains, 44100);
      std::vector<float> in(size_t(chans) * 20000);
      for (float& v : in) v = noise(random);
      const std::vector<float> ref = Reference(s, in, chans, 44100);
      for (const auto& pieces : pieceSets) {
        SCOPED_TRACE(testing::Message() << c.Name << ", " << chans << " channels, pieces from " << pieces[0]);
        const std::vector<float> ours = Ours(s, in, chans, 44100, pieces);
        double worst = 0;
        for (size_t i = 0; i < in.size(); ++i) worst = std::max(worst, double(std::abs(ours[i] - ref[i])));
        // Float output of values up to about 4: a few units in the last place.
        EXPECT_LT(worst, 2e-6);
      }
    }
  }
}

// Each vectorised cascade this machine can run agrees with the one that
// goes sample by sample.
TEST(TEqualiser, TheCascadeMatchesItsSampleBySampleForm) {
  std::mt19937 random(9);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  int kernels = 0;
  for (vvaudio::TCascadeKernel kernel : {vvaudio::TCascadeKernel::Pipeline, vvaudio::TCascadeKernel::Blocks}) {
    for (size_t count : {1u, 2u, 3u, 17u, 18u, 19u, 40u}) {
      std::vector<vvaudio::TPeakingCoefficients> coefficients;
      std::vector<vvaudio::TPeakingState> fast(count), slow(count);
      for (size_t i = 0; i < count; ++i)
        coefficients.push_back(vvaudio::PeakingCoefficients(kBands[i % 18], 3.0, i % 2 ? 9.0 : -7.0, 44100));
      std::vector<vvaudio::TPeakingBand> a, b;
      for (size_t i = 0; i < count; ++i) {
        a.push_back({&coefficients[i], &fast[i]});
        b.push_back({&coefficients[i], &slow[i]});
      }
      std::vector<float> x(2 * 5000);
      for (float& v : x) v = noise(random);
      std::vector<float> y = x;
      // Pieces of 1, 4, 13, 40, ... frames.
      bool ran = true;
      for (int64_t at = 0, n = 1; at < 5000; at += n, n = 3 * n + 1)
        ran = vvaudio::ProcessPeakingCascadeWith(kernel, a.data(), count, x.data() + 2 * at,
                                                 std::min<int64_t>(n, 5000 - at), 2) &&
              ran;
      if (!ran) break;  // not on this machine
      if (count == 1) ++kernels;
      vvaudio::ProcessPeakingCascadeBySample(b.data(), count, y.data(), 5000, 2);
      for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(x[i], y[i], 1e-5) << int(kernel) << ", " << count << " bands, sample " << i;
    }
  }
  std::fprintf(stderr, "%d vectorised kernels checked\n", kernels);
}

}  // namespace
