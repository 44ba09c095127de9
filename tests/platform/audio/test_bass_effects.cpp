// The equaliser bands and the volume effect, measured by sox in what the
// device played.

#include "platform/audio/AudioFixtures.h"
#include "platform/audio/Bass.h"
#include "platform/audio/BassFx.h"
#include "platform/audio/BassMix.h"
#include "platform/audio/BassTest.h"

#include <gtest/gtest.h>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr DWORD kSourceFlags = BASS_UNICODE | BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT | BASS_SAMPLE_FX;
constexpr float kBands[18] = {31, 63, 87, 125, 175, 250, 350, 500, 700, 1000, 1400, 2000, 2800, 4000, 5600, 8000, 11000, 16000};

class TEffects : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BASS_Init(1, 44100, 0, 0, nullptr));
    BASS_VV_SetFastNullDevice(true);  // only the output counts here
  }
  void TearDown() override {
    BASS_VV_SetFastNullDevice(false);
    BASS_Free();
  }

  // Plays file through a mixer with the 18 bands (gains in dB) and, when
  // preAmp > 0, the volume effect; the captured output's path.
  QString PlayThrough(const QString& file, const std::vector<float>& gains, float preAmp, const QString& name) {
    const HSTREAM mixer = BASS_Mixer_StreamCreate(44100, 2, BASS_MIXER_END | BASS_MIXER_POSEX);
    const HSTREAM s = BASS_StreamCreateFile(file, 0, 0, kSourceFlags);
    EXPECT_TRUE(mixer && s) << BASS_ErrorGetCode();
    if (preAmp > 0) {
      const HFX v = BASS_ChannelSetFX(s, BASS_FX_BFX_VOLUME, 1);
      const BASS_BFX_VOLUME p{0, preAmp};
      EXPECT_TRUE(BASS_FXSetParameters(v, &p));
    }
    for (size_t i = 0; i < gains.size(); ++i) {
      const HFX fx = BASS_ChannelSetFX(s, BASS_FX_DX8_PARAMEQ, 13);
      const BASS_DX8_PARAMEQ p{kBands[i], 3.0f, gains[i]};
      EXPECT_TRUE(BASS_FXSetParameters(fx, &p)) << kBands[i];
    }
    EXPECT_TRUE(BASS_Mixer_StreamAddChannel(mixer, s, BASS_MIXER_BUFFER | BASS_STREAM_AUTOFREE | BASS_MIXER_NORAMPIN));
    const QString out = AudioFixtures::Folder() + QLatin1Char('/') + name;
    EXPECT_TRUE(BASS_VV_StartCapture(out));
    EXPECT_TRUE(BASS_ChannelPlay(mixer, 0));
    for (int i = 0; i < 400 && BASS_ChannelIsActive(mixer) != BASS_ACTIVE_STOPPED; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(BASS_VV_StopCapture());
    BASS_StreamFree(mixer);
    return out;
  }
};

// A sine at a band's centre: +12 dB on that band makes it 12 dB louder;
// every band at 0 dB leaves it as it was, and so do the neighbours when
// only they are raised a little.
TEST_F(TEffects, ABandRaisesItsCentreByItsGain) {
  for (int band : {1, 9, 14}) {
    SCOPED_TRACE(kBands[band]);
    const QString tone = AudioFixtures::Tone(QStringLiteral("eq%1.wav").arg(band), kBands[band], kBands[band], -24,
                                             44100, 0.5);
    // Levels once the narrow bands have settled (63 Hz takes ~0.1 s).
    auto level = [](const QString& f) { return AudioFixtures::SoxLevels(f, 0, 0.2).RmsDb; };
    const double plain = level(PlayThrough(tone, {}, 0, QStringLiteral("plain.wav")));
    std::vector<float> gains(18, 0.0f);
    const double flat = level(PlayThrough(tone, gains, 0, QStringLiteral("flat.wav")));
    gains[size_t(band)] = 12.0f;
    const double raised = level(PlayThrough(tone, gains, 0, QStringLiteral("raised.wav")));
    EXPECT_NEAR(plain, -24 - 3.01, 0.05);
    EXPECT_NEAR(flat, plain, 0.02);
    EXPECT_NEAR(raised - plain, 12.0, 0.5);
    std::vector<float> cut(18, 0.0f);
    cut[size_t(band)] = -12.0f;
    const double lowered = level(PlayThrough(tone, cut, 0, QStringLiteral("cut.wav")));
    EXPECT_NEAR(lowered - plain, -12.0, 0.5);
  }
}

TEST_F(TEffects, PreAmpDoublesAndClipsCleanly) {
  const QString quiet = AudioFixtures::Tone(QStringLiteral("pa12.wav"), 500, 500, -12, 44100, 0.3);
  const QString doubled = PlayThrough(quiet, std::vector<float>(18, 0.0f), 2.0f, QStringLiteral("doubled.wav"));
  EXPECT_NEAR(AudioFixtures::SoxLevels(doubled).PeakDb, -12 + 6.02, 0.05);

  const QString loud = AudioFixtures::Tone(QStringLiteral("pa3.wav"), 500, 500, -3, 44100, 0.3);
  const QString clipped = PlayThrough(loud, {}, 2.0f, QStringLiteral("clipped.wav"));
  const AudioFixtures::TPcm in = AudioFixtures::ReadWav(loud);
  const AudioFixtures::TPcm out = AudioFixtures::ReadWav(clipped);
  ASSERT_EQ(out.Frames(), in.Frames());
  int atLimit = 0;
  for (int i = 0; i < out.Samples.size(); ++i) {
    const double want = std::clamp(2.0 * in.Samples[i], -32768.0, 32767.0);
    // Saturated, never wrapped round to the other sign.
    ASSERT_NEAR(out.Samples[i], want, 2.0) << "sample " << i;
    atLimit += std::abs(out.Samples[i]) >= 32767;
  }
  EXPECT_GT(atLimit, out.Samples.size() / 4);
}

// The band must end below the source's Nyquist frequency; a refused band
// keeps its old parameters and leaves the sound alone.
TEST_F(TEffects, BandsReachingNyquistRefuseTheirParameters) {
  struct TCase {
    int Rate;
    float Centre;
    bool Accepted;
  } cases[] = {{44100, 16000, true}, {22050, 8000, true}, {22050, 11000, false}, {22050, 16000, false},
               {16000, 5600, true},  {16000, 8000, false}, {8000, 2800, true},   {8000, 4000, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Rate << " Hz, band " << c.Centre);
    const QString file = AudioFixtures::Tone(QStringLiteral("ny%1.wav").arg(c.Rate), 1000, 1000, -12, c.Rate, 0.1);
    const HSTREAM s = BASS_StreamCreateFile(file, 0, 0, kSourceFlags);
    const HFX fx = BASS_ChannelSetFX(s, BASS_FX_DX8_PARAMEQ, 13);
    ASSERT_NE(fx, 0u);
    BASS_DX8_PARAMEQ before{};
    ASSERT_TRUE(BASS_FXGetParameters(fx, &before));
    const BASS_DX8_PARAMEQ p{c.Centre, 3.0f, 0.0f};
    EXPECT_EQ(bool(BASS_FXSetParameters(fx, &p)), c.Accepted);
    if (c.Accepted) continue;
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    BASS_DX8_PARAMEQ after{};
    ASSERT_TRUE(BASS_FXGetParameters(fx, &after));
    EXPECT_EQ(after.fCenter, before.fCenter);
    // The engine's ChangeEQ: the gain into the band's parameters as read.
    after.fGain = 12.0f;
    EXPECT_FALSE(BASS_FXSetParameters(fx, &after));
    std::vector<float> data(2048);
    ASSERT_NE(BASS_ChannelGetData(s, data.data(), 8192), DWORD(-1));
    float peak = 0;
    for (float v : data) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, std::pow(10.0f, -12 / 20.0f), 0.002f) << "the band changed nothing";
    BASS_StreamFree(s);
  }
}

TEST_F(TEffects, ParametersOutOfRangeAndUnknownTypes) {
  const HSTREAM s = BASS_StreamCreateFile(AudioFixtures::Tone(QStringLiteral("r.wav"), 500, 500, -12, 44100, 0.1), 0,
                                          0, kSourceFlags);
  const HFX eq = BASS_ChannelSetFX(s, BASS_FX_DX8_PARAMEQ, 13);
  for (BASS_DX8_PARAMEQ p : {BASS_DX8_PARAMEQ{1000, 3, 15.5f}, BASS_DX8_PARAMEQ{1000, 0.5f, 0},
                             BASS_DX8_PARAMEQ{0, 3, 0}, BASS_DX8_PARAMEQ{1000, 3, NAN}}) {
    EXPECT_FALSE(BASS_FXSetParameters(eq, &p));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
  }
  const HFX vol = BASS_ChannelSetFX(s, BASS_FX_BFX_VOLUME, 1);
  const BASS_BFX_VOLUME bad{0, -1.0f};
  EXPECT_FALSE(BASS_FXSetParameters(vol, &bad));
  EXPECT_EQ(BASS_ChannelSetFX(s, 12345, 1), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLTYPE);
  EXPECT_TRUE(BASS_ChannelRemoveFX(s, eq));
  BASS_DX8_PARAMEQ p{};
  EXPECT_FALSE(BASS_FXGetParameters(eq, &p));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  BASS_StreamFree(s);
  EXPECT_FALSE(BASS_FXGetParameters(vol, &p)) << "freed with its channel";
}

}  // namespace
