// The sound layer's costs, beside their anchors.
//
// Chain_vs_ffmpeg/<file>: a 10-minute file (made by ffmpeg from a tone
// with pink noise, 44.1 kHz stereo) through the engine's chain: the source
// created with the engine's flags (prescan included), the pre-amp (x2),
// the 18 equaliser bands (all at non-zero gains), the volume at half, a
// 44.1 kHz stereo mixer pulled as fast as it goes (16-bit, as the device
// takes it).  Two anchors on the same file, each one thread: ffmpeg doing
// the same work (`-af` with the pre-amp, the same 18 peaking bands of a
// quarter octave, the volume, to 16-bit), and ffmpeg's bare decode
// (`-f null`).  Their CPU time, user and system, start-up included; our
// side is this process' CPU time over the chain.  Rounds rotate the three;
// the medians give nanoseconds per stereo sample and the ratios
// ours/ffmpeg (below 1 we are cheaper).  ffmpeg_bands_ns_per_sample is
// what its filters add to its bare decode, beside Equaliser/cascade.
//
// Equaliser: the 18 bands alone on a stereo float buffer, CPU time per
// stereo sample: the cascade the sound layer uses (its pipeline where the
// machine has AVX-512VL), its blocks (machines with AVX2 only), the same
// bands one sample at a time (machines without AVX2), and beside them the form the
// sound layer used before (transposed direct form II, both channels in
// one SSE2 register, one sample at a time through every band).
//
// RealPaceCpu: the chain playing at the real pace for 10 s on the output
// device (VELVANNE_AUDIO_DEVICE=null: the no-sound device); the process'
// CPU time over that time, in percent of one core.  With VV_BENCH_PLAY=FILE
// it plays that file instead.
//
//   cmake --build build --target bench_audio && build/bench/bench_audio
// VV_BENCH_DIR keeps the generated files; VV_BENCH_ROUNDS (5) the rounds.

#include "bench/BenchCommon.h"
#include "platform/audio/Bass.h"
#include "platform/audio/BassAddons.h"
#include "platform/audio/BassEqualiser.h"
#include "platform/audio/BassFx.h"
#include "platform/audio/BassMix.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <emmintrin.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr DWORD kSourceFlags = BASS_UNICODE | BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT | BASS_SAMPLE_FX;
constexpr float kBands[18] = {31, 63, 87, 125, 175, 250, 350, 500, 700, 1000, 1400, 2000, 2800, 4000, 5600, 8000, 11000, 16000};
constexpr double kSeconds = 600.0;
constexpr double kRate = 44100.0;

int Rounds() {
  const char* v = std::getenv("VV_BENCH_ROUNDS");
  return v && *v ? std::max(1, std::atoi(v)) : 5;
}

// Runs a program to its end; its CPU time (user and system), or -1.
double ChildCpuSeconds(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

QString Dir() {
  static std::unique_ptr<QTemporaryDir> temp;
  static QString dir;
  if (dir.isEmpty()) {
    dir = qEnvironmentVariable("VV_BENCH_DIR");
    if (dir.isEmpty()) {
      temp = std::make_unique<QTemporaryDir>();
      dir = temp->path();
    }
    QDir().mkpath(dir);
  }
  return dir;
}

// Ten minutes of a tone with pink noise (so that the coders have work).
QString Fixture(const QString& key) {
  const QString out = Dir() + "/ten-minutes." + key;
  if (QFile::exists(out)) return out;
  const std::string codec = key == "mp3" ? "libmp3lame" : "flac";
  std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=44100:duration=600", "-f", "lavfi", "-i",
                                   "anoisesrc=d=600:c=pink:a=0.2:r=44100", "-filter_complex",
                                   "[0][1]amix=inputs=2,pan=stereo|c0=c0|c1=0.8*c0", "-c:a", codec};
  if (key == "mp3") args.insert(args.end(), {"-b:a", "192k"});
  args.push_back(out.toStdString());
  if (ChildCpuSeconds(args) < 0) return {};
  return out;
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

// CPU seconds of the whole chain over the file; -1 on failure.
double ChainCpuSeconds(const QString& file) {
  std::vector<int16_t> buf(2 * 4096);
  const double c0 = bench::Seconds(CLOCK_PROCESS_CPUTIME_ID);
  const HSTREAM mixer = BASS_Mixer_StreamCreate(44100, 2, BASS_MIXER_END | BASS_MIXER_POSEX | BASS_STREAM_DECODE);
  const HSTREAM s = CreateSource(file);
  if (!mixer || !s) return -1;
  AddEffects(s);
  BASS_Mixer_StreamAddChannel(mixer, s, BASS_MIXER_BUFFER | BASS_STREAM_AUTOFREE | BASS_MIXER_NORAMPIN);
  int64_t bytes = 0;
  for (DWORD n; (n = BASS_ChannelGetData(mixer, buf.data(), DWORD(buf.size() * 2))) != DWORD(-1) && n > 0;) bytes += n;
  BASS_StreamFree(mixer);
  const double cpu = bench::Seconds(CLOCK_PROCESS_CPUTIME_ID) - c0;
  // Within a frame of ten minutes, or the comparison is off.
  return std::abs(double(bytes) / 4.0 - kSeconds * kRate) < 2048 ? cpu : -1;
}

// ffmpeg's filters for the engine's work: pre-amp, 18 bands, volume.
std::string FfmpegSameFilters() {
  std::string af = "volume=2";
  for (int i = 0; i < 18; ++i)
    af += ",equalizer=f=" + std::to_string(int(kBands[i])) + ":t=o:w=0.25:g=" + (i % 2 ? "3" : "-3");
  return af + ",volume=0.5";
}

void Chain(benchmark::State& state, const QString& key) {
  const QString file = Fixture(key);
  if (file.isEmpty()) {
    state.SkipWithError("no fixture");
    return;
  }
  BASS_Init(0, 44100, 0, 0, nullptr);
  const std::vector<std::string> bare = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "1",
                                         "-i", file.toStdString(), "-f", "null", "-"};
  const std::vector<std::string> same = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "1",
                                         "-filter_threads", "1", "-i", file.toStdString(), "-af", FfmpegSameFilters(),
                                         "-ar", "44100", "-ac", "2", "-c:a", "pcm_s16le", "-f", "null", "-"};
  std::vector<double> ours, theirsBare, theirsSame;
  for (auto _ : state) {
    for (int r = 0; r < Rounds(); ++r) {
      for (int k = 0; k < 3; ++k) {
        switch ((r + k) % 3) {
          case 0: ours.push_back(ChainCpuSeconds(file)); break;
          case 1: theirsBare.push_back(ChildCpuSeconds(bare)); break;
          case 2: theirsSame.push_back(ChildCpuSeconds(same)); break;
        }
      }
      if (std::min({ours.back(), theirsBare.back(), theirsSame.back()}) < 0) {
        state.SkipWithError("a run failed");
        break;
      }
    }
  }
  BASS_Free();
  const double samples = kSeconds * kRate;
  const double us = bench::Median(ours), bareCpu = bench::Median(theirsBare), sameCpu = bench::Median(theirsSame);
  state.counters["ours_ns_per_sample"] = us / samples * 1e9;
  state.counters["ffmpeg_same_ns_per_sample"] = sameCpu / samples * 1e9;
  state.counters["ffmpeg_bare_ns_per_sample"] = bareCpu / samples * 1e9;
  state.counters["ffmpeg_bands_ns_per_sample"] = (sameCpu - bareCpu) / samples * 1e9;
  state.counters["x_ffmpeg_same_cpu"] = us / sameCpu;
  state.counters["x_ffmpeg_bare_cpu"] = us / bareCpu;
  state.counters["load1"] = bench::LoadAverage();
}

// ---------------------------------------------------------------- equaliser

// The previous form, kept here as the yardstick.
struct TPreviousBand {
  double B0, B1, B2, A1, A2;
  double Z[4] = {};  // z1 left, z1 right, z2 left, z2 right
  explicit TPreviousBand(double centre, double gain) {
    const double a = std::pow(10.0, gain / 40.0), w0 = 2.0 * M_PI * centre / kRate;
    const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2.0 * 0.25 * w0 / std::sin(w0)), a0 = 1.0 + alpha / a;
    B0 = (1.0 + alpha * a) / a0;
    B1 = A1 = -2.0 * std::cos(w0) / a0;
    B2 = (1.0 - alpha * a) / a0;
    A2 = (1.0 - alpha / a) / a0;
  }
};

void PreviousCascade(std::vector<TPreviousBand>& bands, float* data, int64_t frames) {
  for (int64_t i = 0; i < frames; ++i) {
    float* s = data + 2 * i;
    __m128d x = _mm_set_pd(s[1], s[0]);
    for (TPreviousBand& b : bands) {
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
}

enum class TEqForm { Cascade, Blocks, BySample, Previous };

void Equaliser(benchmark::State& state, TEqForm form) {
  std::vector<vvaudio::TPeakingCoefficients> coefficients;
  std::vector<vvaudio::TPeakingState> states(18);
  std::vector<vvaudio::TPeakingBand> bands;
  std::vector<TPreviousBand> previous;
  for (int i = 0; i < 18; ++i) {
    const double gain = i % 2 ? 3.0 : -3.0;
    coefficients.push_back(vvaudio::PeakingCoefficients(kBands[i], 3.0, gain, int(kRate)));
    previous.emplace_back(kBands[i], gain);
  }
  for (int i = 0; i < 18; ++i) bands.push_back({&coefficients[size_t(i)], &states[size_t(i)]});
  constexpr int64_t kFrames = 4096;
  std::vector<float> buf(2 * kFrames);
  std::mt19937 random(3);
  std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
  for (float& v : buf) v = noise(random);
  const std::vector<float> input = buf;
  std::vector<double> perSample;
  for (auto _ : state) {
    const double c0 = bench::Seconds(CLOCK_THREAD_CPUTIME_ID);
    constexpr int kPasses = 200;
    for (int p = 0; p < kPasses; ++p) {
      if (p % 16 == 0) buf = input;  // the level stays where music is
      switch (form) {
        case TEqForm::Cascade: vvaudio::ProcessPeakingCascade(bands.data(), bands.size(), buf.data(), kFrames, 2); break;
        case TEqForm::Blocks:
          vvaudio::ProcessPeakingCascadeWith(vvaudio::TCascadeKernel::Blocks, bands.data(), bands.size(), buf.data(),
                                             kFrames, 2);
          break;
        case TEqForm::BySample:
          vvaudio::ProcessPeakingCascadeBySample(bands.data(), bands.size(), buf.data(), kFrames, 2);
          break;
        case TEqForm::Previous: PreviousCascade(previous, buf.data(), kFrames); break;
      }
    }
    perSample.push_back((bench::Seconds(CLOCK_THREAD_CPUTIME_ID) - c0) / double(kPasses * kFrames) * 1e9);
    benchmark::DoNotOptimize(buf.data());
  }
  state.counters["ns_per_stereo_sample"] = bench::Median(perSample);
  state.counters["load1"] = bench::LoadAverage();
}

// ---------------------------------------------------------------- real pace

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
    const double cpu0 = bench::Seconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = bench::Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    state.SetIterationTime(wall);
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    BASS_StreamFree(mixer);
  }
  BASS_Free();
}

}  // namespace

int main(int argc, char** argv) {
  for (int r = 0; r < 3; ++r) {  // interleaved, for the load
    benchmark::RegisterBenchmark("Equaliser/cascade", Equaliser, TEqForm::Cascade)->Iterations(9)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Equaliser/previous", Equaliser, TEqForm::Previous)->Iterations(9)->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("Equaliser/blocks", Equaliser, TEqForm::Blocks)->Iterations(9)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Equaliser/by_sample", Equaliser, TEqForm::BySample)->Iterations(9)->Unit(benchmark::kMillisecond);
  for (const char* key : {"mp3", "flac"})
    benchmark::RegisterBenchmark((std::string("Chain_vs_ffmpeg/") + key).c_str(), Chain, QString::fromLatin1(key))
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("RealPaceCpu", RealPaceCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
