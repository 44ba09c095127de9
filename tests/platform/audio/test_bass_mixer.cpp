// The mixer on the no-sound device at the real pace: the end sync, the
// heard position, pause and stop, what the main thread may do while the end
// sync waits, BASS_Free while it waits, and resampling.

#include "platform/audio/AudioFixtures.h"
#include "platform/audio/Bass.h"
#include "platform/audio/BassAddons.h"
#include "platform/audio/BassMix.h"
#include "platform/audio/BassTest.h"

#include <QFile>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr DWORD kSourceFlags = BASS_UNICODE | BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT | BASS_SAMPLE_FX;
constexpr DWORD kMixerFlags = BASS_MIXER_END | BASS_MIXER_POSEX;
constexpr DWORD kAddFlags = BASS_MIXER_BUFFER | BASS_STREAM_AUTOFREE | BASS_MIXER_NORAMPIN;
constexpr DWORD kEndSync = BASS_SYNC_MIXTIME | BASS_SYNC_END;

// What the end sync saw.
struct TEnds {
  std::mutex Lock;
  std::condition_variable Cv;
  int Count = 0;
  std::thread::id Thread;
  bool SourceValidInside = false;
  HSTREAM WatchedSource = 0;
  // When set, the callback runs it (on the mixing thread) before returning.
  std::function<void()> Inside;

  static void Proc(HSYNC, DWORD channel, DWORD, void* user) {
    auto* e = static_cast<TEnds*>(user);
    std::function<void()> inside;
    {
      std::lock_guard<std::mutex> lk(e->Lock);
      ++e->Count;
      e->Thread = std::this_thread::get_id();
      e->SourceValidInside = e->WatchedSource && BASS_ChannelGetLength(e->WatchedSource, BASS_POS_BYTE) != QWORD(-1);
      inside = e->Inside;
    }
    e->Cv.notify_all();
    if (inside) inside();
    BASS_ChannelSetPosition(channel, 0, BASS_POS_BYTE);
  }
  bool WaitFor(int count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lk(Lock);
    return Cv.wait_for(lk, timeout, [&] { return Count >= count; });
  }
};

class TMixerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BASS_Init(1, 44100, 0, 0, nullptr)) << BASS_ErrorGetCode();
    Mixer = BASS_Mixer_StreamCreate(44100, 2, kMixerFlags);
    ASSERT_NE(Mixer, 0u);
    ASSERT_NE(BASS_ChannelSetSync(Mixer, kEndSync, 0, &TEnds::Proc, &Ends), 0u);
  }
  void TearDown() override {
    BASS_VV_SetFastNullDevice(false);
    BASS_Free();
  }
  HSTREAM Add(const QString& file) {
    const HSTREAM s = BASS_StreamCreateFile(file, 0, 0, kSourceFlags);
    EXPECT_NE(s, 0u) << BASS_ErrorGetCode();
    EXPECT_TRUE(BASS_Mixer_StreamAddChannel(Mixer, s, kAddFlags));
    return s;
  }
  bool WaitStopped(std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
      if (BASS_ChannelIsActive(Mixer) == BASS_ACTIVE_STOPPED) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  static double Seconds(HSTREAM h) { return BASS_ChannelBytes2Seconds(h, BASS_ChannelGetPosition(h, BASS_POS_BYTE)); }

  HSTREAM Mixer = 0;
  TEnds Ends;
};

TEST_F(TMixerTest, PlaysAtTheRealPaceAndEndsOnce) {
  const QString file = AudioFixtures::Tone(QStringLiteral("a400.wav"), 440, 440, -12, 44100, 0.4);
  const HSTREAM s = Add(file);
  Ends.WatchedSource = s;
  const auto t0 = Clock::now();
  ASSERT_TRUE(BASS_ChannelPlay(Mixer, 0));
  EXPECT_EQ(BASS_ChannelIsActive(Mixer), BASS_ACTIVE_PLAYING);
  ASSERT_TRUE(WaitStopped(30000ms));
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  // Not decoded flat out: it is heard for as long as it lasts.
  EXPECT_GE(elapsed, 0.38);
  EXPECT_LE(elapsed, 1.5);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(Ends.Count, 1) << "one end, no repeats once the mixer has stopped";
  EXPECT_NE(Ends.Thread, std::this_thread::get_id());
  EXPECT_TRUE(Ends.SourceValidInside) << "freed only after the sync returned";
  EXPECT_EQ(BASS_ChannelGetLength(s, BASS_POS_BYTE), QWORD(-1));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  EXPECT_EQ(BASS_ChannelIsActive(Mixer), BASS_ACTIVE_STOPPED);
  // And it plays again when given a new source.
  Add(file);
  ASSERT_TRUE(BASS_ChannelSetPosition(Mixer, 0, BASS_POS_BYTE));
  ASSERT_TRUE(BASS_ChannelPlay(Mixer, 0));
  ASSERT_TRUE(Ends.WaitFor(2, 30000ms));
}

TEST_F(TMixerTest, ThePositionIsTheOneBeingHeard) {
  // The source is decoded this far ahead of what is heard (and freed when
  // its decoding ends), so the checks stay within its first half.
  ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_BUFFER, 300));
  const HSTREAM s = Add(AudioFixtures::Tone(QStringLiteral("a800.wav"), 440, 440, -12, 44100, 0.8));
  const auto t0 = Clock::now();
  ASSERT_TRUE(BASS_ChannelPlay(Mixer, 0));
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(120ms);
    // Timed on both sides: this thread may lose the processor in between.
    const double before = std::chrono::duration<double>(Clock::now() - t0).count();
    const double pos = Seconds(s);
    const double after = std::chrono::duration<double>(Clock::now() - t0).count();
    // The decoding position would be 0.3 s further.
    EXPECT_GT(pos, before - 0.1) << "at " << before;
    EXPECT_LT(pos, after + 0.1) << "at " << after;
  }
}

TEST_F(TMixerTest, PauseHoldsThePositionAndStopStops) {
  const HSTREAM s = Add(AudioFixtures::Tone(QStringLiteral("a800.wav"), 440, 440, -12, 44100, 0.8));
  ASSERT_TRUE(BASS_ChannelPlay(Mixer, 0));
  std::this_thread::sleep_for(150ms);
  ASSERT_TRUE(BASS_ChannelPause(Mixer));
  EXPECT_EQ(BASS_ChannelIsActive(Mixer), BASS_ACTIVE_PAUSED);
  EXPECT_FALSE(BASS_ChannelPause(Mixer));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
  const QWORD held = BASS_ChannelGetPosition(s, BASS_POS_BYTE);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(BASS_ChannelGetPosition(s, BASS_POS_BYTE), held);
  const auto resumed = Clock::now();
  ASSERT_TRUE(BASS_ChannelPlay(Mixer, 0));
  EXPECT_EQ(BASS_ChannelIsActive(Mixer), BASS_ACTIVE_PLAYING);
  std::this_thread::sleep_for(150ms);
  // As far on as the time that passed, however long this thread slept.
  const double before = std::chrono::duration<double>(Clock::now() - resumed).count();
  const double on = Seconds(s) - BASS_ChannelBytes2Seconds(s, held);
  const double after = std::chrono::duration<double>(Clock::now() - resumed).count();
  EXPECT_GT(on, before - 0.1);
  EXPECT_LT(on, after + 0.1);
  // The engine's stop: the source (a decoding channel), then the mixer.
  EXPECT_TRUE(BASS_ChannelStop(s));
  EXPECT_TRUE(BASS_ChannelStop(Mixer));
  EXPECT_EQ(BASS_ChannelIsActive(Mixer), BASS_ACTIVE_STOPPED);
  EXPECT_FALSE(BASS_ChannelPause(Mixer));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOPLAY);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Ends.Count, 0) << "a stop is no end";
}

// While the end sync waits (as it does for the main window), another thread
// stops and frees the ended source, creates the next, gives it effects, adds
// it and plays: none of this may wait for the mixing thread, and the next
// file follows without a gap.
TEST_F(TMixerTest, TheNextSourceFollowsWhileTheEndSyncWaits) {
  // What is buffered when the first ends (up to its length and the buffer)
  // is what a blocked sync may take on a busy machine.
  ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_BUFFER, 1000));
  const QString first = AudioFixtures::Tone(QStringLiteral("a1000.wav"), 440, 440, -12, 44100, 1.0);
  const QString second = AudioFixtures::Tone(QStringLiteral("b300.wav"), 660, 660, -12, 44100, 0.3);
  const QString capture = AudioFixtures::Folder() + QStringLiteral("/gap.wav");
  HSTREAM a = Add(first);
  std::promise<void> done;
  std::shared_future<void> finished = done.get_future().share();
  std::atomic<bool> mainDone{false};
  std::thread main;
  Ends.Inside = [&] {
    if (main.joinable()) return;  // the second end: nothing to do
    main = std::thread([&] {
      EXPECT_TRUE(BASS_ChannelStop(a));
      EXPECT_TRUE(BASS_StreamFree(a)) << "still there inside the sync";
      const HSTREAM b = BASS_StreamCreateFile(second, 0, 0, kSourceFlags);
      EXPECT_NE(BASS_ChannelSetFX(b, BASS_FX_DX8_PARAMEQ, 13), 0u);
      EXPECT_TRUE(BASS_ChannelSetAttribute(b, BASS_ATTRIB_VOL, 1.0f));
      EXPECT_TRUE(BASS_Mixer_StreamAddChannel(Mixer, b, kAddFlags));
      EXPECT_TRUE(BASS_ChannelSetPosition(Mixer, 0, BASS_POS_BYTE));
      EXPECT_TRUE(BASS_ChannelPlay(Mixer, 0));
      mainDone = true;
      done.set_value();
    });
    // Blocks the mixing thread as the window's message would.
    EXPECT_EQ(finished.wait_for(2s), std::future_status::ready) << "something waited for the mixing thread";
  };
  ASSERT_TRUE(BASS_VV_StartCapture(capture));
  ASSERT_TRUE(BASS_ChannelPlay(Mixer, 0));
  ASSERT_TRUE(Ends.WaitFor(2, 30000ms));
  ASSERT_TRUE(WaitStopped(30000ms));
  BASS_SetConfig(BASS_CONFIG_BUFFER, 500);
  if (main.joinable()) main.join();
  ASSERT_TRUE(mainDone);
  ASSERT_TRUE(BASS_VV_StopCapture());
  const AudioFixtures::TPcm pcm = AudioFixtures::ReadWav(capture);
  // Both tones, back to back: the longest quiet stretch between the first
  // sound and the last is far below 30 ms (a sine crosses zero, so a
  // stretch counts as quiet when every sample stays near 0).
  int64_t first_ = -1, last = -1;
  for (int64_t i = 0; i < pcm.Frames(); ++i)
    if (std::abs(pcm.Samples[int(2 * i)]) > 300) {
      if (first_ < 0) first_ = i;
      last = i;
    }
  ASSERT_GE(first_, 0);
  int64_t run = 0, longest = 0;
  for (int64_t i = first_; i <= last; ++i) {
    run = std::abs(pcm.Samples[int(2 * i)]) < 300 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  EXPECT_LT(longest, 44100 * 30 / 1000);
  EXPECT_NEAR(double(last - first_) / 44100, 1.3, 0.03);
}

// BASS_Free while the end sync waits for the thread that frees: it must not
// wait for the mixing thread.
TEST_F(TMixerTest, FreeDoesNotWaitForABlockedSync) {
  Add(AudioFixtures::Tone(QStringLiteral("a100.wav"), 440, 440, -12, 44100, 0.1));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Ends.Inside = [released] { released.wait_for(3s); };
  ASSERT_TRUE(BASS_ChannelPlay(Mixer, 0));
  ASSERT_TRUE(Ends.WaitFor(1, 30000ms));
  const auto t0 = Clock::now();
  EXPECT_TRUE(BASS_Free());
  EXPECT_LT(Clock::now() - t0, 1s);
  EXPECT_FALSE(BASS_Free());
  release.set_value();
  std::this_thread::sleep_for(50ms);  // the callback comes back to a freed library
  ASSERT_TRUE(BASS_Init(1, 44100, 0, 0, nullptr));
}

TEST_F(TMixerTest, ResamplesEachSourceToTheMixer) {
  struct TCase {
    const char* Name;
    int Rate;
    int Channels;
  } cases[] = {{"r48.wav", 48000, 2}, {"r22.wav", 22050, 2}, {"r16m.wav", 16000, 1}, {"r441m.wav", 44100, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString file = AudioFixtures::Tone(QString::fromLatin1(c.Name), 1000, 1000, -6, c.Rate, 0.5, c.Channels);
    const HSTREAM mix = BASS_Mixer_StreamCreate(44100, 2, BASS_MIXER_END | BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    const HSTREAM s = BASS_StreamCreateFile(file, 0, 0, kSourceFlags);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mix, s, kAddFlags));
    std::vector<float> out, buf(4096);
    for (DWORD n; (n = BASS_ChannelGetData(mix, buf.data(), 4096 * 4)) != DWORD(-1) && n > 0;)
      out.insert(out.end(), buf.begin(), buf.begin() + n / 4);
    EXPECT_NEAR(double(out.size()) / 2, 0.5 * 44100, 40);
    // The tone is still 1 kHz, at full level on both sides (mono goes to
    // both), measured in the middle.
    double re = 0, im = 0, energy = 0;
    const size_t from = out.size() / 4 & ~size_t(1), count = 8820;
    for (size_t i = 0; i < count; ++i) {
      const double v = out[from + 2 * i + 1];
      re += v * std::cos(2 * M_PI * 1000 * double(i) / 44100);
      im += v * std::sin(2 * M_PI * 1000 * double(i) / 44100);
      energy += v * v;
    }
    const double amplitude = 2 * std::hypot(re, im) / double(count);
    EXPECT_NEAR(amplitude, std::pow(10.0, -6 / 20.0), 0.01);
    EXPECT_NEAR(std::sqrt(energy / double(count)), amplitude / std::sqrt(2.0), 0.005) << "nothing but the tone";
    BASS_StreamFree(mix);
  }
}

// Device 1 without the no-sound override is ALSA's default device; here
// ALSA's own null device stands behind it (it takes data at once, so only
// the way through ALSA is checked, not the pace).
TEST(AlsaOutput, PlaysThroughTheDefaultDevice) {
  const QString alsaConf = QStringLiteral("/usr/share/alsa/alsa.conf");
  if (!QFile::exists(alsaConf)) GTEST_SKIP() << "no ALSA configuration";
  const QString conf = AudioFixtures::Folder() + QStringLiteral("/asound-null.conf");
  QFile f(conf);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("<" + alsaConf.toUtf8() + ">\npcm.!default { type null }\n");
  f.close();
  const QByteArray device = qgetenv("VELVANNE_AUDIO_DEVICE");
  qunsetenv("VELVANNE_AUDIO_DEVICE");
  qputenv("ALSA_CONFIG_PATH", conf.toUtf8());
  const BOOL ok = BASS_Init(1, 44100, 0, 0, nullptr);
  qputenv("VELVANNE_AUDIO_DEVICE", device);
  qunsetenv("ALSA_CONFIG_PATH");
  ASSERT_TRUE(ok) << BASS_ErrorGetCode();
  TEnds ends;
  const HSTREAM mixer = BASS_Mixer_StreamCreate(44100, 2, kMixerFlags);
  BASS_ChannelSetSync(mixer, kEndSync, 0, &TEnds::Proc, &ends);
  const HSTREAM s = BASS_StreamCreateFile(AudioFixtures::Tone(QStringLiteral("alsa.wav"), 440, 440, -12, 44100, 0.3),
                                          0, 0, kSourceFlags);
  ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, s, kAddFlags));
  ASSERT_TRUE(BASS_ChannelPlay(mixer, 0));
  EXPECT_TRUE(ends.WaitFor(1, 30000ms));
  for (int i = 0; i < 300 && BASS_ChannelIsActive(mixer) != BASS_ACTIVE_STOPPED; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(BASS_ChannelIsActive(mixer), BASS_ACTIVE_STOPPED);
  EXPECT_EQ(ends.Count, 1);
  EXPECT_TRUE(BASS_Free());
}

TEST_F(TMixerTest, VolumeAttributeScalesTheSource) {
  BASS_VV_SetFastNullDevice(true);
  const QString capture = AudioFixtures::Folder() + QStringLiteral("/half.wav");
  const HSTREAM s = Add(AudioFixtures::Tone(QStringLiteral("v.wav"), 500, 500, -6, 44100, 0.3));
  ASSERT_TRUE(BASS_ChannelSetAttribute(s, BASS_ATTRIB_VOL, 0.5f));
  float v = 0;
  ASSERT_TRUE(BASS_ChannelGetAttribute(s, BASS_ATTRIB_VOL, &v));
  EXPECT_EQ(v, 0.5f);
  EXPECT_FALSE(BASS_ChannelSetAttribute(s, BASS_ATTRIB_VOL, -1.0f));
  ASSERT_TRUE(BASS_VV_StartCapture(capture));
  ASSERT_TRUE(BASS_ChannelPlay(Mixer, 0));
  ASSERT_TRUE(WaitStopped(30000ms));
  ASSERT_TRUE(BASS_VV_StopCapture());
  EXPECT_NEAR(AudioFixtures::SoxLevels(capture).PeakDb, -12.04, 0.1);
}

}  // namespace
