// The engine over the real sound layer on the no-sound device, with a
// message window of this thread as the main window.

#include "platform/audio/AudioFixtures.h"
#include "platform/audio/Bass.h"
#include "platform/audio/BassTest.h"
#include "platform/core/MediaInfoDll.h"
#include "player/UnitLog.h"
#include "player/UnitMainGlobals.h"
#include "player/UnitMusicPlayer.h"

#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct TFormat {
  const char* Key;
  DWORD CType;  // tells which creator opened it
  bool Lossless;
};

const TFormat kFormats[] = {
    {"mp3", BASS_CTYPE_STREAM_MP3, false},    {"ogg", BASS_CTYPE_STREAM_VORBIS, false},
    {"opus", BASS_CTYPE_STREAM_OPUS, false},  {"flac", BASS_CTYPE_STREAM_FLAC, true},
    {"wv", BASS_CTYPE_STREAM_WV, true},       {"tta", BASS_CTYPE_STREAM_TTA, true},
    {"ac3", BASS_CTYPE_STREAM_AC3, false},    {"alac.m4a", BASS_CTYPE_STREAM_ALAC, true},
    {"aac.m4a", BASS_CTYPE_STREAM_MP4, false}, {"aac", BASS_CTYPE_STREAM_AAC, false},
    {"wma", BASS_CTYPE_STREAM_WMA, false},    {"spx", BASS_CTYPE_STREAM_SPX, false},
    {"wav", BASS_CTYPE_STREAM_WAV, true},     {"aiff", BASS_CTYPE_STREAM_AIFF, true},
};

class TEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "test_musicplayer";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    EnsureUtf8Locale();
    ASSERT_TRUE(MediaInfoDLL_Load());
    Log = std::make_unique<TLogForm>();
    LogForm = Log.get();
  }
  static void TearDownTestSuite() {
    LogForm = nullptr;
    Log.reset();
  }

  void SetUp() override {
    Window = CreateMessageWindow([this](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
      if (msg == WM_PLAYER_HUB && w == 13) {
        ++Code13;
        if (OnEnd) OnEnd();
        return 0;
      }
      return DefWindowProc(h, msg, w, l);
    });
    MainWindowHandle = Window;
    Player = std::make_unique<TMusicPlayer>(Window);
    ASSERT_EQ(Player->ErrorMsg(), 0);
    // As the main window does after creating the engine.
    ASSERT_NE(BASS_PluginLoad(QStringLiteral("bass_aac.dll"), BASS_UNICODE), 0u);
    ASSERT_NE(BASS_PluginLoad(QStringLiteral("basswma.dll"), BASS_UNICODE), 0u);
    Player->SetBuffer(500);
    Log->LogList->clear();
  }
  void TearDown() override {
    Player.reset();
    BASS_VV_SetFastNullDevice(false);
    DestroyWindow(Window);
    MainWindowHandle = 0;
  }

  // Handles this thread's messages until done() or the timeout.
  template <class Done>
  bool Pump(std::chrono::milliseconds timeout, Done done) {
    const auto until = Clock::now() + timeout;
    for (;;) {
      ProcessPendingMessages();
      if (done()) return true;
      if (Clock::now() >= until) return false;
      std::this_thread::sleep_for(2ms);
    }
  }
  void PumpFor(std::chrono::milliseconds t) {
    Pump(t, [] { return false; });
  }
  bool Start(const QString& file) {
    Player->SetFileName(file);
    Player->Play();
    return Player->ErrorMsg() == 0;
  }

  static std::unique_ptr<TLogForm> Log;
  HWND Window = 0;
  std::unique_ptr<TMusicPlayer> Player;
  int Code13 = 0;
  std::function<void()> OnEnd;
};
std::unique_ptr<TLogForm> TEngine::Log;

class TEngineFormats : public TEngine, public ::testing::WithParamInterface<TFormat> {
 protected:
  static void SetUpTestSuite() {
    TEngine::SetUpTestSuite();
    QStringList files;
    for (const TFormat& f : kFormats) files << AudioFixtures::Format(QString::fromLatin1(f.Key));
    Probes = AudioFixtures::ProbeAll(files);
  }
  static QHash<QString, AudioFixtures::TProbe> Probes;
};
QHash<QString, AudioFixtures::TProbe> TEngineFormats::Probes;

// Plays, pauses, resumes, seeks to the last tenth of a second, and ends:
// one code 13 at the main window, and the mixer stops.
TEST_P(TEngineFormats, PlaysSeeksPausesAndEndsOnce) {
  const TFormat& f = GetParam();
  const QString file = AudioFixtures::Format(QString::fromLatin1(f.Key));
  // Decoded no further ahead than this, the 0.6 s files end only after the
  // seek below.
  Player->SetBuffer(150);
  ASSERT_TRUE(Start(file)) << Player->ErrorMsg() << " / " << Player->BassErrorCode();
  EXPECT_EQ(Player->PlayerStatus(), psPlaying);
  EXPECT_EQ(Player->PlayerStatus2(), psPlaying);
  BASS_CHANNELINFO info;
  ASSERT_TRUE(BASS_ChannelGetInfo(Player->Channel(), &info));
  EXPECT_EQ(info.ctype, f.CType);
  const AudioFixtures::TProbe probe = Probes.value(file);
  const int64_t frameBytes = int64_t(info.chans) * 4;
  const int64_t frames = Player->TotalLength() / frameBytes;
  if (f.Lossless) EXPECT_EQ(frames, probe.DurationTs * probe.TimeBaseNum * probe.SampleRate / probe.TimeBaseDen);
  else EXPECT_NEAR(double(frames) / info.freq, probe.Duration, 0.05);
  EXPECT_EQ(Player->DurationAsSec(), 1);

  ASSERT_TRUE(Pump(30000ms, [&] { return Player->Position() > 0; }));
  const int64_t heard = Player->Position();
  EXPECT_LT(heard, Player->TotalLength() / 2);
  Player->Pause();
  EXPECT_EQ(Player->PlayerStatus(), psPaused);
  EXPECT_EQ(Player->PlayerStatus2(), psPaused);
  const int64_t held = Player->Position();
  PumpFor(40ms);
  EXPECT_EQ(Player->Position(), held);
  Player->Resume();
  EXPECT_EQ(Player->PlayerStatus2(), psPlaying);

  const int64_t target = (frames - int64_t(info.freq) / 10) * frameBytes;
  ASSERT_TRUE(Player->SetPosition(target));
  EXPECT_NEAR(double(Player->Position()), double(target), double(info.freq) * frameBytes / 50);
  ASSERT_TRUE(Pump(30000ms, [&] { return Code13 > 0; }));
  EXPECT_TRUE(Pump(30000ms, [&] { return Player->PlayerStatus2() == psStopped; }));
  PumpFor(100ms);
  EXPECT_EQ(Code13, 1);
}

INSTANTIATE_TEST_SUITE_P(Files, TEngineFormats, ::testing::ValuesIn(kFormats), [](const auto& info) {
  return QString::fromLatin1(info.param.Key).replace(QLatin1Char('.'), QLatin1Char('_')).toStdString();
});

TEST_F(TEngine, BeforeTheFirstStart) {
  EXPECT_EQ(Player->PlayerStatus(), psStopped);
  EXPECT_EQ(Player->PlayerStatus2(), psStopped);
  EXPECT_EQ(Player->Channel(), 0u);
  EXPECT_NE(Player->MixHandle(), 0u);
  EXPECT_EQ(Player->TotalLength(), 0);
  EXPECT_EQ(Player->Position(), 0);
  EXPECT_EQ(Player->DurationAsSec(), 0);
  EXPECT_EQ(Player->PositionStr(), QString());
  Player->Stop();
  Player->Pause();
  Player->Resume();
  EXPECT_EQ(Player->PlayerStatus(), psStopped);
}

TEST_F(TEngine, StopIsNoEnd) {
  ASSERT_TRUE(Start(AudioFixtures::Format(QStringLiteral("flac"))));
  PumpFor(50ms);
  Player->Stop();
  EXPECT_EQ(Player->PlayerStatus(), psStopped);
  EXPECT_EQ(Player->PlayerStatus2(), psStopped);
  PumpFor(100ms);
  EXPECT_EQ(Code13, 0);
  EXPECT_EQ(Player->PositionStr(), QStringLiteral("00:00:00"));
}

// One file that fails must not leave its error for the next start.
TEST_F(TEngine, AFailedFileLeavesNoErrorForTheNext) {
  const QString junk = AudioFixtures::Folder() + QStringLiteral("/junk.flac");
  QFile j(junk);
  ASSERT_TRUE(j.open(QIODevice::WriteOnly));
  j.write(QByteArray(3000, 'z'));
  j.close();
  int enableCalls = 0;
  int errorDuringEnable = -1;
  Player->OnEQEnable = [&] {
    ++enableCalls;
    errorDuringEnable = Player->ErrorMsg();
  };
  EXPECT_FALSE(Start(junk));
  EXPECT_EQ(Player->ErrorMsg(), 3);
  EXPECT_EQ(enableCalls, 0);
  EXPECT_FALSE(Start(AudioFixtures::Folder() + QStringLiteral("/missing.ofr")));
  EXPECT_EQ(Player->ErrorMsg(), 3);
  ASSERT_TRUE(Start(AudioFixtures::Format(QStringLiteral("flac"))));
  EXPECT_EQ(enableCalls, 1);
  EXPECT_EQ(errorDuringEnable, 0) << "cleared when the start began";
}

// The last row ended and nothing followed: the mixer freed that source; a
// new start afterwards works (no error 4 for the source that is gone).
TEST_F(TEngine, PlaysAgainAfterTheListRanOut) {
  ASSERT_TRUE(Start(AudioFixtures::Tone(QStringLiteral("short.wav"), 440, 440, -12, 44100, 0.2)));
  ASSERT_TRUE(Pump(30000ms, [&] { return Code13 == 1 && Player->PlayerStatus2() == psStopped; }));
  EXPECT_EQ(Player->TotalLength(), 0) << "the source is gone";
  ASSERT_TRUE(Start(AudioFixtures::Format(QStringLiteral("mp3"))));
  EXPECT_EQ(Player->PlayerStatus2(), psPlaying);
}

// The engine is destroyed while its end sync waits in SendMessage for this
// very thread: the destruction must not wait for it.
TEST_F(TEngine, DestroyedWhileTheEndSyncWaitsForTheWindow) {
  ASSERT_TRUE(Start(AudioFixtures::Tone(QStringLiteral("short.wav"), 440, 440, -12, 44100, 0.2)));
  // No messages handled: the end sync's send waits in this thread's queue.
  ASSERT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 30000, QS_SENDMESSAGE), WAIT_OBJECT_0);
  EXPECT_EQ(Code13, 0);
  const auto t0 = Clock::now();
  Player.reset();
  EXPECT_LT(Clock::now() - t0, 1s);
  // The send is handled, the sync comes back to a released library.
  EXPECT_TRUE(Pump(30000ms, [&] { return Code13 == 1; }));
  PumpFor(50ms);
  Player = std::make_unique<TMusicPlayer>(Window);
  EXPECT_EQ(Player->ErrorMsg(), 0);
  ASSERT_NE(BASS_PluginLoad(QStringLiteral("basswma.dll"), BASS_UNICODE), 0u);
  EXPECT_TRUE(Start(AudioFixtures::Format(QStringLiteral("wma"))));
}

// Two files one after the other through the end-of-track choice, with the
// main window's 100 ms wait after each start: no gap between them.
TEST_F(TEngine, TheNextFileFollowsWithoutAGap) {
  // What is buffered when the first ends (up to its length and the buffer)
  // is what the handling may take on a busy machine.
  Player->SetBuffer(1000);
  const QStringList rows{AudioFixtures::Tone(QStringLiteral("g1.wav"), 440, 440, -12, 44100, 1.0),
                         AudioFixtures::Tone(QStringLiteral("g2.wav"), 660, 660, -12, 44100, 0.3)};
  int32_t current = 0;
  OnEnd = [&] {
    TEndOfTrackState s;
    s.Order = PlaybackOrderNormal;
    s.Count = int32_t(rows.size());
    s.Current = current;
    const TEndOfTrackChoice c = ChooseNextTrack(s, ClockRandom());
    if (!c.Started()) return;
    current = c.Row;
    Start(rows[c.Row]);
    std::this_thread::sleep_for(100ms);
  };
  const QString capture = AudioFixtures::Folder() + QStringLiteral("/engine-gap.wav");
  ASSERT_TRUE(BASS_VV_StartCapture(capture));
  ASSERT_TRUE(Start(rows[0]));
  ASSERT_TRUE(Pump(30000ms, [&] { return Code13 == 2 && Player->PlayerStatus2() == psStopped; }));
  ASSERT_TRUE(BASS_VV_StopCapture());
  EXPECT_EQ(current, 1);
  const AudioFixtures::TPcm pcm = AudioFixtures::ReadWav(capture);
  int64_t first = -1, last = -1;
  for (int64_t i = 0; i < pcm.Frames(); ++i)
    if (std::abs(pcm.Samples[int(2 * i)]) > 300) {
      if (first < 0) first = i;
      last = i;
    }
  ASSERT_GE(first, 0);
  int64_t run = 0, longest = 0;
  for (int64_t i = first; i <= last; ++i) {
    run = std::abs(pcm.Samples[int(2 * i)]) < 300 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  EXPECT_LT(longest, 44100 * 30 / 1000);
  EXPECT_NEAR(double(last - first) / 44100, 1.3, 0.03);
}

// The engine's pre-amplification (x2), the volume bar and the equaliser, in
// what the device played.  At the real pace: the gains come after the start
// (from OnEQEnable), and only a moment of sound is made before them.
TEST_F(TEngine, PreAmpVolumeBarAndEqualiserReachTheOutput) {
  const QString tone = AudioFixtures::Tone(QStringLiteral("k1.wav"), 1000, 1000, -18, 44100, 0.4);
  auto played = [&](int32_t bar, const TEQValues& gains, const QString& name) {
    Player->VolumeBarPosition = [bar] { return bar; };
    Player->OnEQEnable = [&] { Player->ChangeEQ(gains); };
    const QString out = AudioFixtures::Folder() + QLatin1Char('/') + name;
    EXPECT_TRUE(BASS_VV_StartCapture(out));
    EXPECT_TRUE(Start(tone));
    EXPECT_TRUE(Pump(30000ms, [&] { return Player->PlayerStatus2() == psStopped; }));
    EXPECT_TRUE(BASS_VV_StopCapture());
    return AudioFixtures::SoxLevels(out, 0, 0.2);
  };
  TEQValues flat{};
  EXPECT_NEAR(played(50, flat, QStringLiteral("bar50.wav")).PeakDb, -18.0, 0.1) << "0.5 x 2";
  EXPECT_NEAR(played(0, flat, QStringLiteral("bar0.wav")).PeakDb, -18.0 + 6.02, 0.1) << "1.0 x 2";
  // Peaks of the settled sine: a moment of silence from a busy machine
  // does not move them.
  const double flatPeak = played(50, flat, QStringLiteral("flat.wav")).PeakDb;
  TEQValues boost{};
  boost[9] = 12.0f;  // 1000 Hz
  EXPECT_NEAR(played(50, boost, QStringLiteral("boost.wav")).PeakDb - flatPeak, 12.0, 0.5);
  const QString log = Log->LogList->toPlainText();
  // The pre-amp's handle, error and value are logged only when it fails.
  EXPECT_FALSE(log.contains(QRegularExpression(QStringLiteral("^(handle|error|val): "),
                                               QRegularExpression::MultilineOption)));
  EXPECT_FALSE(log.contains(QStringLiteral("EQ error")));
}

// A 22.05 kHz file: the two bands that reach its Nyquist frequency refuse
// their parameters and are logged; the others work.
TEST_F(TEngine, BandsALowRateFileCannotTakeAreLogged) {
  const QString wav = AudioFixtures::Tone(QStringLiteral("low.wav"), 440, 440, -12, 22050, 0.3);
  const QString mp3 = AudioFixtures::Encode(wav, QStringLiteral("mp3"), QStringLiteral("low.mp3"));
  ASSERT_TRUE(Start(mp3));
  const QString log = Log->LogList->toPlainText();
  EXPECT_TRUE(log.contains(QStringLiteral("EQ error: Unable to set params for freq: 11000")));
  EXPECT_TRUE(log.contains(QStringLiteral("EQ error: Unable to set params for freq: 16000")));
  EXPECT_EQ(log.count(QStringLiteral("EQ error")), 2);
  EXPECT_FALSE(log.contains(QStringLiteral("Cant't create equalizer")));
}

}  // namespace
