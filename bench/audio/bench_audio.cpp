// The sound layer's costs.
//
// Chain/<file>: one minute of 44.1 kHz stereo decoded (stream created with
// the engine's flags, prescan included), through the 18 equaliser bands
// (all at non-zero gains), the pre-amplification and the volume, mixed by a
// decoding mixer (44.1 kHz stereo; the 48 kHz file is resampled), pulled as
// fast as possible.  Ffmpeg/<file>: the command `ffmpeg -i FILE -f null -`
// on the same file, wall time of the whole command; its own "-benchmark"
// real time (without its start-up) is reported as ffmpeg_loop_s.  The
// ratios are printed at the end.
//
// RealPaceCpu: the same chain playing at the real pace for 10 s on the
// output device (VELVANNE_AUDIO_DEVICE=null: the no-sound device); the
// process' CPU time over that time, in percent of one core.  With
// VV_BENCH_PLAY=FILE it plays that file instead (through ALSA when the
// variable for the no-sound device is not set).

#include "platform/audio/Bass.h"
#include "platform/audio/BassAddons.h"
#include "platform/audio/BassFx.h"
#include "platform/audio/BassMix.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <map>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr DWORD kSourceFlags = BASS_UNICODE | BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT | BASS_SAMPLE_FX;
constexpr float kBands[18] = {31, 63, 87, 125, 175, 250, 350, 500, 700, 1000, 1400, 2000, 2800, 4000, 5600, 8000, 11000, 16000};
constexpr double kSeconds = 60.0;

QTemporaryDir& Dir() {
  static QTemporaryDir dir;
  return dir;
}

bool Run(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  p.waitForFinished(600000);
  if (out) *out = p.readAll();
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// One minute of a tone with pink noise (so that the coders have work).
QString Fixture(const QString& key) {
  static std::map<QString, QString> made;
  if (made.count(key)) return made[key];
  const QString base = Dir().path() + QStringLiteral("/base%1.wav");
  auto source = [&](int rate) {
    const QString f = base.arg(rate);
    if (!QFile::exists(f))
      Run(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                     QStringLiteral("sine=frequency=440:sample_rate=%1:duration=60").arg(rate),
                                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                     QStringLiteral("anoisesrc=d=60:c=pink:a=0.2:r=%1").arg(rate),
                                     QStringLiteral("-filter_complex"),
                                     QStringLiteral("[0][1]amix=inputs=2,pan=stereo|c0=c0|c1=0.8*c0"),
                                     QStringLiteral("-ar"), QString::number(rate), f});
    return f;
  };
  QString out;
  if (key == QLatin1String("mp3")) {
    out = Dir().path() + QStringLiteral("/min.mp3");
    Run(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("192"), source(44100), out});
  } else if (key == QLatin1String("flac")) {
    out = Dir().path() + QStringLiteral("/min.flac");
    Run(QStringLiteral("flac"), {QStringLiteral("-s"), QStringLiteral("-f"), source(44100), QStringLiteral("-o"), out});
  } else {
    out = Dir().path() + QStringLiteral("/min48.flac");
    Run(QStringLiteral("flac"), {QStringLiteral("-s"), QStringLiteral("-f"), source(48000), QStringLiteral("-o"), out});
  }
  return made[key] = out;
}

HSTREAM CreateSource(const QString& file) {
  return file.endsWith(QLatin1String(".flac")) ? BASS_FLAC_StreamCreateFile(file, 0, 0, kSourceFlags)
                                                : BASS_StreamCreateFile(file, 0, 0, kSourceFlags);
}

// The engine's effects: the pre-amp, 18 bands, the volume at half.
void AddEffects(HSTREAM s) {
  const HFX v = BASS_ChannelSetFX(s, BASS_FX_BFX_VOLUME, 1);
  const BASS_BFX_VOLUME vp{0, 2.0f};
  BASS_FXSetParameters(v, &vp);
  BASS_ChannelSetAttribute(s, BASS_ATTRIB_VOL, 0.5f);
  for (int i = 0; i < 18; ++i) {
    const HFX fx = BASS_ChannelSetFX(s, BASS_FX_DX8_PARAMEQ, 13);
    const BASS_DX8_PARAMEQ p{kBands[i], 3.0f, i % 2 ? 3.0f : -3.0f};
    BASS_FXSetParameters(fx, &p);
  }
}

std::map<QString, double> ChainSeconds, FfmpegSeconds, FfmpegLoopSeconds;

void Chain(benchmark::State& state, const QString& key) {
  const QString file = Fixture(key);
  BASS_Init(0, 44100, 0, 0, nullptr);
  std::vector<float> buf(16384);
  double total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const HSTREAM mixer = BASS_Mixer_StreamCreate(44100, 2, BASS_MIXER_END | BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    const HSTREAM s = CreateSource(file);
    if (!s) {
      state.SkipWithError("stream");
      break;
    }
    AddEffects(s);
    BASS_Mixer_StreamAddChannel(mixer, s, BASS_MIXER_BUFFER | BASS_STREAM_AUTOFREE | BASS_MIXER_NORAMPIN);
    int64_t bytes = 0;
    for (DWORD n; (n = BASS_ChannelGetData(mixer, buf.data(), DWORD(buf.size() * 4))) != DWORD(-1) && n > 0;) bytes += n;
    BASS_StreamFree(mixer);
    const double t = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(t);
    total += t;
    benchmark::DoNotOptimize(bytes);
  }
  BASS_Free();
  ChainSeconds[key] = total / double(state.iterations());
  state.counters["x_realtime"] = kSeconds / ChainSeconds[key];
}

void Ffmpeg(benchmark::State& state, const QString& key) {
  const QString file = Fixture(key);
  double total = 0, loop = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    QByteArray out;
    Run(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-benchmark"),
                                   QStringLiteral("-i"), file, QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
        &out);
    const double t = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(t);
    total += t;
    const auto m = QRegularExpression(QStringLiteral("rtime=([0-9.]+)s")).match(QString::fromUtf8(out));
    loop += m.hasMatch() ? m.captured(1).toDouble() : 0;
  }
  FfmpegSeconds[key] = total / double(state.iterations());
  FfmpegLoopSeconds[key] = loop / double(state.iterations());
  state.counters["x_realtime"] = kSeconds / FfmpegSeconds[key];
  state.counters["ffmpeg_loop_s"] = FfmpegLoopSeconds[key];
}

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void RealPaceCpu(benchmark::State& state) {
  const QString chosen = qEnvironmentVariable("VV_BENCH_PLAY");
  const QString file = chosen.isEmpty() ? Fixture(QStringLiteral("mp3")) : chosen;
  if (!BASS_Init(1, 44100, 0, 0, nullptr)) {
    state.SkipWithError("no output device (set VELVANNE_AUDIO_DEVICE=null)");
    return;
  }
  for (auto _ : state) {
    const HSTREAM mixer = BASS_Mixer_StreamCreate(44100, 2, BASS_MIXER_END | BASS_MIXER_POSEX);
    const HSTREAM s = CreateSource(file);
    if (!s) {
      state.SkipWithError("stream");
      break;
    }
    AddEffects(s);
    BASS_Mixer_StreamAddChannel(mixer, s, BASS_MIXER_BUFFER | BASS_STREAM_AUTOFREE | BASS_MIXER_NORAMPIN);
    BASS_ChannelPlay(mixer, 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // past the first buffer fill
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    state.SetIterationTime(wall);
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    BASS_StreamFree(mixer);
  }
  BASS_Free();
}

}  // namespace

int main(int argc, char** argv) {
  for (const char* key : {"mp3", "flac", "flac48"}) {
    const QString k = QString::fromLatin1(key);
    benchmark::RegisterBenchmark((std::string("Chain/") + key).c_str(), Chain, k)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);
    if (k != QLatin1String("flac48"))
      benchmark::RegisterBenchmark((std::string("Ffmpeg/") + key).c_str(), Ffmpeg, k)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);
  }
  benchmark::RegisterBenchmark("RealPaceCpu", RealPaceCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (const auto& [key, chain] : ChainSeconds) {
    if (!FfmpegSeconds.count(key)) continue;
    std::printf("%s: chain %.1f ms, ffmpeg command %.1f ms (its loop %.1f ms): throughput ratio %.2f (%.2f against the loop)\n",
                key.toUtf8().constData(), chain * 1e3, FfmpegSeconds[key] * 1e3, FfmpegLoopSeconds[key] * 1e3,
                FfmpegSeconds[key] / chain, FfmpegLoopSeconds[key] / chain);
  }
  benchmark::Shutdown();
  return 0;
}
