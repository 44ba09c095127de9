#include "player/VelvanneMain.h"

#include "player/UnitAbout.h"
#include "player/UnitEQ.h"
#include "player/UnitFileAdder.h"
#include "player/UnitLog.h"
#include "player/UnitMain.h"
#include "player/UnitNewRadio.h"
#include "player/UnitRadioRecordOptions.h"
#include "player/UnitSearch.h"
#include "player/UnitSettings.h"
#include "player/UnitTermination.h"
#include "player/UtilFuncs.h"
#include "player/globals.h"
#include "platform/audio/LateLoad.h"
#include "platform/core/MediaInfoDll.h"
#include "platform/ui/AppInstances.h"
#include "platform/ui/IniFiles.h"
#include "platform/ui/MessageBox.h"
#include "platform/win/Windows.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QElapsedTimer>
#include <QIcon>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int gSignalFds[2] = {-1, -1};
QPointer<QWidget> gCloseOnSignal;  // the main window, once it can close

void OnTerminateSignal(int) {
  const char c = 1;
  [[maybe_unused]] ssize_t n = ::write(gSignalFds[1], &c, 1);
}

// SIGTERM and SIGINT are caught once this is the running instance.  They
// close the main window the normal way, so that a session logout still
// saves the playlists and settings.  While the window is being made they
// end a fatal start-up box as its button does, and no later one shows; a
// signal that comes meanwhile without a box waits until the window can
// close.
void CatchTerminateSignals(QObject* app) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gSignalFds) != 0) return;
  auto* notifier = new QSocketNotifier(gSignalFds[0], QSocketNotifier::Read, app);
  QObject::connect(notifier, &QSocketNotifier::activated, app, [] {
    if (gCloseOnSignal) {
      char buf[16];
      while (::read(gSignalFds[0], buf, sizeof buf) > 0) {
      }
      gCloseOnSignal->close();
      return;
    }
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!box) return;  // left in the socket for the window
    char buf[16];
    while (::read(gSignalFds[0], buf, sizeof buf) > 0) {
    }
    TerminateOnSignal();
    box->reject();
  });
  struct sigaction sa {};
  sa.sa_handler = OnTerminateSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

void CloseOnTerminateSignals(QWidget* mainWindow) { gCloseOnSignal = mainWindow; }

}  // namespace

int VelvanneMain(int argc, char** argv) {
  QElapsedTimer startTime;
  startTime.start();
  EnsureUtf8Locale();
  std::signal(SIGPIPE, SIG_IGN);
  QApplication app(argc, argv);
  EnsureMessageQueue();
  AttachQtEventLoop();

  const QString brandingPath = GetBrandingFilePath();
  {
    TMemIniFile branding;
    if (!LoadBrandingFile(brandingPath, branding)) {
      MessageBox(nullptr, QStringLiteral("Unable to read the branding file ") + brandingPath, QStringLiteral("Error"),
                 TMsgIcon::Error);
      return 1;
    }
    QApplication::setApplicationName(branding.ReadString(QStringLiteral("SYSTEM"), QStringLiteral("Name"), QString()));
  }
  QApplication::setWindowIcon(QIcon(AddTrailingBackslash(ProgramFolder()) + QStringLiteral("icon.ico")));

  // Before anything in the profile is read.  A signal during the check
  // ends the program at once: there is nothing to save yet.
  const QString profile = TPlayerOptions::ProfileFolderPath();
  TAppInstances instances(QApplication::applicationName(), profile);
  if (!instances.Check(TAddCommands::MakeAbsolute(QApplication::arguments().mid(1)))) {
    if (instances.Result() == TAppInstances::TResult::HandedOver) return 0;
    MessageBox(nullptr,
               QStringLiteral("Another instance of ") + QApplication::applicationName() +
                   QStringLiteral(" is using the profile folder ") + profile +
                   QStringLiteral(" and could not take the files of this start."),
               QStringLiteral("Error"), TMsgIcon::Error);
    return 1;
  }
  instances.HoldProfileUntilExit();
  CatchTerminateSignals(&app);

  auto mainForm = std::make_unique<TMainForm>();
  auto searchForm = std::make_unique<TSearchForm>(mainForm.get(), &mainForm->Hosts());
  SearchForm = searchForm.get();
  auto settingsForm = std::make_unique<TSettingsForm>(mainForm.get(), &mainForm->Hosts());
  SettingsForm = settingsForm.get();
  auto logForm = std::make_unique<TLogForm>(mainForm.get());
  LogForm = logForm.get();
  auto aboutForm = std::make_unique<TAboutForm>(mainForm.get(), &mainForm->Hosts());
  AboutForm = aboutForm.get();
  auto newRadioForm = std::make_unique<TNewRadioForm>(mainForm.get(), &mainForm->Hosts());
  NewRadioForm = newRadioForm.get();
  auto recordOptionsForm = std::make_unique<TRadioRecordOptionsForm>(mainForm.get(), &mainForm->Hosts());
  RadioRecordOptionsForm = recordOptionsForm.get();
  auto eqForm = std::make_unique<TEQForm>(mainForm.get(), &mainForm->Hosts());
  EQForm = eqForm.get();

  QObject::connect(&instances, &TAppInstances::CmdLineReceived, mainForm.get(),
                   &TMainForm::AppInstancesCmdLineReceived);
  // A later start finds no instance to hand its files to once this one
  // closes, and waits until the profile is given up (when this process has
  // ended, after the close-time saves) to run on its own.
  QObject::connect(mainForm.get(), &TMainForm::Closing, &instances, &TAppInstances::Close);
  // Closing the main window ends the program, whatever other window is
  // open and whichever loop the close came from.
  QObject::connect(mainForm.get(), &TMainForm::Closed, &app,
                   [] { QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection); });

  CloseOnTerminateSignals(mainForm.get());
  // Test and benchmark seam: the window is up once it has painted, not
  // when it is asked to show.
  if (qEnvironmentVariableIsSet("VELVANNE_STARTUP_MARK"))
    QObject::connect(mainForm.get(), &TMainForm::FirstPainted, [&startTime] {
      std::fprintf(stderr, "window shown after %lld ms\n", static_cast<long long>(startTime.elapsed()));
      std::fflush(stderr);
    });
  // The window paints once (TFirstPaintWatch), so this starts once.
  QObject::connect(mainForm.get(), &TMainForm::FirstPainted, &StartLateLoads);
  mainForm->show();
  const int rc = TerminationRequested() ? 1 : app.exec();
  if (!TerminationRequested() && mainForm->isVisible()) mainForm->close();

  // Forms go in the reverse order of their creation, the main window last.
  EQForm = nullptr;
  eqForm.reset();
  RadioRecordOptionsForm = nullptr;
  recordOptionsForm.reset();
  NewRadioForm = nullptr;
  newRadioForm.reset();
  AboutForm = nullptr;
  aboutForm.reset();
  LogForm = nullptr;
  logForm.reset();
  SettingsForm = nullptr;
  settingsForm.reset();
  SearchForm = nullptr;
  searchForm.reset();
  mainForm.reset();
  ReportCloseTime();
  const int status = TerminationRequested() ? 1 : rc;
  // A file's reading that the close gave up on may still run: the program
  // ends without tearing down the libraries and Qt under it, its saves done.
  if (ReadThreadsRunning()) {
    std::fflush(nullptr);
    ::_exit(status);
  }
  return status;
}
