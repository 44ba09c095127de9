/*
 * Runs one child program at a time and logs how it ended. Start does nothing while a program runs;
 * when it ends, the process object calls back into ProcessTerminate.
 */
#include "player/UnitSubProcessLauncher.h"

#include "player/UnitLogLines.h"
#include "platform/ui/ChildProcess.h"

#include <QFileInfo>
#include <cerrno>
#include <cstring>

TSubProcessLauncher::TSubProcessLauncher(bool LogCommandLine)
    : FProcess(std::make_unique<TChildProcess>()), FLogCommandLine(LogCommandLine) {
  // The callback holds this, so the launcher must stay at its address; copying is deleted.
  FProcess->OnTerminate = [this](int code) { ProcessTerminate(code); };
}

// Defined here because unique_ptr needs the complete TChildProcess to delete it.
TSubProcessLauncher::~TSubProcessLauncher() = default;

void TSubProcessLauncher::Start(const QString& SettingsFilePath, const QString& ProcessPath) {
  if (IsRunning()) return;
  if (!QFileInfo::exists(ProcessPath)) {
    LogLine(QStringLiteral("Unable to find file ") + ProcessPath);
    return;
  }
  if (!FProcess->Start(ProcessPath, SettingsFilePath)) {
    // Copied first, as building the message could change errno.
    const int error = errno;
    LogLine(QStringLiteral("Unable to start ") + ProcessPath + QStringLiteral(": ") +
            QString::fromLocal8Bit(std::strerror(error)));
  }
}

void TSubProcessLauncher::Stop() { FProcess->Terminate(0); }

bool TSubProcessLauncher::IsRunning() const { return FProcess->Running(); }

pid_t TSubProcessLauncher::ProcessId() const { return FProcess->ProcessId(); }

void TSubProcessLauncher::ProcessTerminate(int ExitCode) {
  if (ExitCode != 0) {
    LogLine(QStringLiteral("lastfmtoollauncher error code: ") + QString::number(ExitCode));
    LogLine(QStringLiteral("lastfmtoollauncher exe: ") + FProcess->Program());
    if (FLogCommandLine) LogLine(QStringLiteral("lastfmtoollauncher cmd: ") + FProcess->CommandLine());
  }
  // The program's output is logged after success too.
  for (const QString& line : FProcess->ConsoleOutput()) LogLine(line);
}
