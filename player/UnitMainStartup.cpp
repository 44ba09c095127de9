// Creation, showing, closing and destruction of the main window, and the
// hand-over from a later instance.
#include "player/UnitMain.h"
#include "player/UnitMainGlobals.h"
#include "player/UnitMainWiring.h"

#include "player/UnitLastFMToolLauncher.h"
#include "player/UnitLog.h"
#include "player/UnitLyricDownloader.h"
#include "player/UnitSettings.h"
#include "player/UnitSubProcessLauncher.h"
#include "player/UnitTermination.h"
#include "player/UnitWindowPlacement.h"
#include "player/UtilFuncs.h"
#include "player/globals.h"
#include "metadata/UnitArtworkReader.h"
#include "platform/audio/LateLoad.h"
#include "platform/core/AnsiCodec.h"
#include "platform/core/MediaInfoDll.h"
#include "platform/core/SafeFile.h"
#include "platform/ui/IniFiles.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/SystemFolders.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QWindow>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <unistd.h>
#include <utility>

namespace {
// The command line's files wait this long at most for the first paint.
constexpr int kFirstPaintWaitMs = 1000;
// The close waits for the radio thread until this long after its start,
// and at least kRadioCloseMinWaitMs.
constexpr int kRadioCloseWaitMs = 1200;
constexpr int kRadioCloseMinWaitMs = 100;

// Calls back once, after the window's first exposure has been painted.
class TFirstPaintWatch : public QObject {
 public:
  TFirstPaintWatch(QWindow* window, std::function<void()> painted) : QObject(window), FPainted(std::move(painted)) {
    window->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
      // The exposure paints the window when it is handled, after this filter.
      QMetaObject::invokeMethod(watched, FPainted, Qt::QueuedConnection);
      watched->removeEventFilter(this);
      deleteLater();
    }
    return false;
  }

 private:
  std::function<void()> FPainted;
};

QString ProgramFile(const QString& name) { return AddTrailingBackslash(ProgramFolder()) + name; }
}  // namespace

void TMainForm::Fatal(const QString& text, const QString& caption) {
  if (!TerminatedOnSignal()) {
    // Test seam, beside the start-up marks.
    if (qEnvironmentVariableIsSet("VELVANNE_STARTUP_MARK"))
      std::fprintf(stderr, "fatal box shown\n"), std::fflush(stderr);
    MessageBox(this, text, caption, TMsgIcon::Error, TMsgButtons::Ok);
  }
  TerminateApplication();
}

void TMainForm::LoadBrandingInfo() {
  setWindowTitle(QApplication::applicationName());
  TMemIniFile ini;
  if (!LoadBrandingFile(GetBrandingFilePath(), ini)) return;
  const QString s = QStringLiteral("SYSTEM");
  GlobalVars.Version = ini.ReadString(s, QStringLiteral("Version"), QString());
  GlobalVars.CopyRight = ini.ReadString(s, QStringLiteral("Copyright"), QString());
  GlobalVars.SkinName = ini.ReadString(s, QStringLiteral("Skin"), QString());
  GlobalVars.HelpContectLink = ini.ReadString(s, QStringLiteral("HelpContectLink"), QString());
  GlobalVars.HelpHowTosTutorialVideosLink = ini.ReadString(s, QStringLiteral("HelpHowTosTutorialVideosLink"), QString());
  GlobalVars.HelpHomePageLink = ini.ReadString(s, QStringLiteral("HelpHomePageLink"), QString());
  GlobalVars.HelpMoreFreeToolsLink = ini.ReadString(s, QStringLiteral("HelpMoreFreeToolsLink"), QString());
  GlobalVars.HelpCheckForUpdatesLink = ini.ReadString(s, QStringLiteral("HelpCheckForUpdatesLink"), QString());
  GlobalVars.HelpSupportLink = ini.ReadString(s, QStringLiteral("HelpSupportLink"), QString());
}

void TMainForm::FormCreate() {
  AllowLateLoads();
  LoadBrandingInfo();

  // The engine and its plug-ins.
  CreateEngine();

  if (!MediaInfoDLL_Load()) Fatal(QStringLiteral("Couldn't load mediainfo.dll library."));

  FRecording.SetEncoderFolder(ProgramFile(QStringLiteral("Encoders/")));
  const struct {
    const QString& path;
    const char* text;
  } encoderChecks[] = {{FRecording.LamePath(), "Unable to find lame.exe!"},
                       {FRecording.OggEncPath(), "Unable to find oggenc2.exe!"},
                       {FRecording.OpusEncPath(), "Unable to find opusenc.exe!"},
                       {FRecording.FDKPath(), "Unable to find fdkaac.exe!"}};
  for (const auto& check : encoderChecks)
    if (!QFileInfo::exists(check.path)) Fatal(QLatin1String(check.text));

  TPlaybackControl::SetEngineNetworkOptions();

  // Messages that come while the window closes or goes are answered 0
  // unhandled: their handlers would start, show or free what is going.
  FWinHandle = CreateMessageWindow([this](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
    return FMessages.Guard().Handles(msg, WM_RADIO_SYNC) ? WndProc(msg, wParam, lParam) : 0;
  });
  MainWindowHandle = FWinHandle;

  FOptions.FAppDataFolder = TPlayerOptions::ProfileFolderPath();
  if (!ForceDirectories(FOptions.FAppDataFolder, 0700)) {
    Fatal(QStringLiteral("Unable to create profile folder."), QStringLiteral("FATAL ERROR"));
  } else {
    ForceDirectories(FOptions.FAppDataFolder + QStringLiteral("lyric"), 0700);
    // Saves cut short by a kill; this instance holds the profile, so no
    // save of another is under way.
    RemoveStaleTempFiles(FOptions.FAppDataFolder,
                         {QStringLiteral(".dat"), QStringLiteral(".ini"), QStringLiteral(".txt")});
  }

  FRadio.SetCurrentRadioIndex(-1);
  FPlayback.SetStoppedByUser(false);
  FOptions.FPlacementFile = FOptions.FAppDataFolder + QStringLiteral("position5.ini");

  FAdding.CreateTagReader();

  CoverImage->setPixmap(QPixmap(ProgramFile(QStringLiteral("logo.png"))));
  FRadio.CreateStations();
  PositionBar->setMaximum(2147483647);

  FLyricsPanel.SetDownloader(
      std::make_unique<TLyricDownloader>(FOptions.FAppDataFolder + QStringLiteral("lyric/"), &FLyricsPanel));
  FPanels.SetFirstPageChangePending();
  FOptions.PortableMode = false;

  FRecording.CreateTagWriter();
  FCoverPanel.CreateArtworkReader(ProgramFile(QStringLiteral("logo.png")));
  connect(NextArtworkBtn, &QPushButton::clicked, this, [this] { NextArtworkBtnClick(); });
  connect(PrevArtworkBtn, &QPushButton::clicked, this, [this] { PrevArtworkBtnClick(); });

  FAdding.SetStopAddFiles(true);

  SetSkinFolder(ProgramFile(QStringLiteral("skins/")));

  FuncPages->tabBar()->hide();

  ConnectCompanions(*this);
  FCompanions.Create();

  QFile radios(ProgramFile(QStringLiteral("radios.txt")));
  if (radios.open(QIODevice::ReadOnly)) {
    const QStringList lines = TRadioControl::DecodeRadiosText(radios.readAll());
    for (qsizetype i = 0; i < lines.size(); ++i) {
      auto* row = new QTreeWidgetItem(RadiosView);
      row->setText(0, QString::number(i + 1) + QLatin1Char('.'));
      row->setText(1, lines.at(i));
    }
  }
}

void TMainForm::FormShow() {
  RestorePlacement(*this, FOptions.FPlacementFile);
  LoadPlaylists();
  LoadPlayerSettings();
  FRadio.CopyDefaultRadioCategories();
  FRadio.EnsureFavouritesFile();
  FRadio.LoadRadioStations();

  GenerateShuffleList();
  FPlayback.SetShuffleIndex(-1);
  FTrackList.UpdateFilesStatus();

  if (TPlaylistFile* selected = FPlaylistStore.SelectedFile()) {
    TPlaylistFile& pl = *selected;
    pl.CurrentItemIndex =
        TIniFile(FOptions.FAppDataFolder + QStringLiteral("settings.ini")).ReadInteger(QStringLiteral("player"), QStringLiteral("itemindex"), -1);
    if (pl.CurrentItemIndex >= 0 && pl.CurrentItemIndex < FPlaylistStore.SelectedCount()) FTrackList.SelectTrackRow(pl.CurrentItemIndex);
  }
  if (FRadio.CurrentStation()) FRadio.SelectStationRow(FRadio.CurrentRadioIndex());

  FCompanions.StartUpdateCheckIfWanted();
  FPlayback.ApplyBufferSetting(FOptions.FAppDataFolder);

  // The command line's files are added once the window has painted, so
  // that it shows at once however many there are.
  const QStringList args = QCoreApplication::arguments().mid(1);
  if (!args.isEmpty()) {
    FAdding.WaitForFirstPaint(args);
    QTimer::singleShot(kFirstPaintWaitMs, this, [this] { FAdding.StartCommandLineAdd(); });
  }
  if (QWindow* window = windowHandle())
    new TFirstPaintWatch(window, [this] {
      emit FirstPainted();
      FAdding.StartCommandLineAdd();
    });

  resize(width() + 1, height());
  resize(width() - 1, height());
  VolumeBar->setFocus();
  FTrackList.SetTrackListColumnCaptions();
  if (QSystemTrayIcon::isSystemTrayAvailable()) TrayIcon->show();
}

void TMainForm::FormClose() {
  QElapsedTimer closing;
  closing.start();
  // The close's waits below would otherwise begin the libraries' load now.
  CancelPendingLateLoads();
  // The radio thread's open and buffering see this within a few tens of ms.
  FRadio.StopConnecting();
  StopCommand();
  FRecording.ShutDown();
  AbortBtnClick();
  FAdding.KeepUnaddedHandOvers();
  SavePlaylists();
  SavePlayerSettings();
  SavePlacement(*this, FOptions.FPlacementFile, FOptions.FAppDataFolder);
  TrayIcon->hide();
  FMessages.PumpFor(100);
  FLyricsPanel.Downloader()->Stop();
  FCompanions.FWendrakeLauncher->Stop();
  // A radio thread still in a call that does not return is not waited
  // for: the saves are done, and the program ends without it, as it does
  // for a library load that hangs.
  const bool ended = FRadio.EndThreadWithin(
      [&](int64_t waitedMs) { return waitedMs >= kRadioCloseMinWaitMs && closing.elapsed() >= kRadioCloseWaitMs; },
      [this] { FMessages.PumpFor(20); });
  if (!ended) {
    std::fprintf(stderr, "The radio thread did not end; the program ends without it.\n");
    ReportCloseTime();
    std::fflush(nullptr);
    ::_exit(0);
  }
}

void TMainForm::FormDestroy() {
  if (!FMessages.Guard().BeginDestroy()) return;
  // No pump of the teardown runs a timer or queued call of the form.
  const TQtEventsHeld held;
  // Senders still waiting, the engine's end callback among them, get their
  // answer now, and later ones get it at once: nothing here waits on them.
  if (FWinHandle) DestroyWindow(FWinHandle);
  if (MainWindowHandle == FWinHandle) MainWindowHandle = 0;
  FWinHandle = 0;
  FPlayback.TimersOff();
  FPlayback.DestroyEngine();
  FPlaylistStore.Close();
  FPlayback.ClearShuffle();
  FAdding.DestroyTagReader();
  FRadio.FreeStations();
  TPlaybackControl::ReleaseAudioLibrary();
  FLyricsPanel.SetDownloader(nullptr);
  FRecording.FreeTagWriter();
  FCoverPanel.SetArtworkReader(nullptr);
  FCompanions.ShutDown();
}
