#include "player/UnitLastFMToolLauncher.h"

#include "player/UnitLog.h"
#include "platform/ui/ChildProcess.h"

#include <QFileInfo>
#include <cerrno>
#include <cstring>

TLastFMToolLauncher::TLastFMToolLauncher() : FProcess(std::make_unique<TChildProcess>()) {
  FProcess->OnTerminate = [this](int code) { ProcessTerminate(code); };
}

TLastFMToolLauncher::~TLastFMToolLauncher() = default;

void TLastFMToolLauncher::Start(const QString& SettingsFilePath, const QString& ProcessPath) {
  if (IsRunning()) return;
  if (!QFileInfo::exists(ProcessPath)) {
    LogLine(QStringLiteral("Unable to find file ") + ProcessPath);
    return;
  }
  if (!FProcess->Start(ProcessPath, SettingsFilePath)) {
    const int error = errno;
    LogLine(QStringLiteral("Unable to start ") + ProcessPath + QStringLiteral(": ") +
            QString::fromLocal8Bit(std::strerror(error)));
  }
}

void TLastFMToolLauncher::Stop() { FProcess->Terminate(0); }

bool TLastFMToolLauncher::IsRunning() const { return FProcess->Running(); }

pid_t TLastFMToolLauncher::ProcessId() const { return FProcess->ProcessId(); }

void TLastFMToolLauncher::ProcessTerminate(int ExitCode) {
  if (ExitCode != 0) {
    LogLine(QStringLiteral("lastfmtoollauncher error code: ") + QString::number(ExitCode));
    LogLine(QStringLiteral("lastfmtoollauncher exe: ") + FProcess->Program());
  }
  for (const QString& line : FProcess->ConsoleOutput()) LogLine(line);
}
