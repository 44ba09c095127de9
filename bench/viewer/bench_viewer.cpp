// The viewer's report of a 10-minute MP3 as a user waits for it, against the
// `mediainfo` command on the same file, by turns in one run.  Both sides are
// timed from the spawn of their process: `quorrel FILE` until it says the
// report's rows have been painted, `mediainfo FILE` until it exits.  The
// viewer ends itself right after saying so; CPU is each process's own as
// its wait gives it (every thread, the ones that ended early too, and the
// process's start and end).  Prints the medians and the ratios (the goal is
// 0.5 or less).  Run it pinned (`taskset -c N`) to give both sides one core.
//   bench_viewer [FILE] [RUNS]

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/BenchCommon.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct TRun {
  double Ms = 0;     // wall time from the spawn
  double CpuMs = 0;  // user and system time of every thread
};

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double CpuMs(const rusage& usage) {
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

pid_t Spawn(const std::vector<std::string>& argv, int stderrFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// `quorrel FILE` until its "report shown" line; it exits right after.
TRun Viewer(const std::string& program, const std::string& file) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  const Clock::time_point start = Clock::now();
  const pid_t pid = Spawn({program, file}, fds[1]);
  close(fds[1]);
  TRun run;
  std::string seen;
  char buffer[4096];
  ssize_t n = 0;
  while (pid > 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0) {
    seen.append(buffer, size_t(n));
    if (seen.find("report shown") != std::string::npos) {
      run.Ms = MsSince(start);
      break;
    }
  }
  rusage usage{};
  if (pid > 0) {
    if (run.Ms == 0) kill(pid, SIGTERM);
    if (wait4(pid, nullptr, 0, &usage) == pid) run.CpuMs = CpuMs(usage);
  }
  close(fds[0]);
  if (run.Ms == 0) std::fprintf(stderr, "quorrel never showed the report:\n%s\n", seen.c_str());
  return run;
}

// `mediainfo FILE` until it exits, its report written (to /dev/null).
TRun Command(const std::string& file) {
  const Clock::time_point start = Clock::now();
  const pid_t pid = Spawn({"mediainfo", file}, -1);
  TRun run;
  int status = 0;
  rusage usage{};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    run.Ms = MsSince(start);
    run.CpuMs = CpuMs(usage);
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir dir;
  // No server to find, no box to answer: the viewer works alone.
  setenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()).constData(), 1);
  setenv("QUORREL_REPORT_MARK", "exit", 1);
  setenv("VELVANNE_MESSAGEBOX", "stderr", 1);
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

  std::string file = argc > 1 ? argv[1] : "";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
  if (file.empty()) {
    file = QFile::encodeName(dir.filePath("ten-minutes.mp3")).toStdString();
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "sine=frequency=440:duration=600", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "192k",
                            "-metadata", "title=Bench", QString::fromStdString(file)});
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) {
      std::fprintf(stderr, "ffmpeg failed\n");
      return 1;
    }
  }

  std::vector<double> viewerMs, viewerCpu, commandMs, commandCpu;
  // One of each first, unmeasured: both start from a warm file cache.
  Viewer(QUORREL_PROGRAM, file);
  Command(file);
  for (int i = 0; i < runs; ++i) {
    const TRun v = Viewer(QUORREL_PROGRAM, file);
    const TRun c = Command(file);
    if (v.Ms == 0 || c.Ms == 0) return 1;
    viewerMs.push_back(v.Ms);
    viewerCpu.push_back(v.CpuMs);
    commandMs.push_back(c.Ms);
    commandCpu.push_back(c.CpuMs);
  }
  const double vt = bench::Median(viewerMs), vc = bench::Median(viewerCpu);
  const double ct = bench::Median(commandMs), cc = bench::Median(commandCpu);
  std::printf("quorrel FILE to report shown: %.1f ms, CPU %.1f ms (median of %d)\n", vt, vc, runs);
  std::printf("mediainfo FILE to exit:       %.1f ms, CPU %.1f ms\n", ct, cc);
  std::printf("time ratio %.2f, CPU ratio %.2f (goal 0.5 or less), load %.1f\n", vt / ct, vc / cc,
              bench::LoadAverage());
  return 0;
}
