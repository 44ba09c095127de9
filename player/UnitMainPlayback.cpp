// Local playback: starting a row and showing it, the playback commands and
// orders, the end of a track, seeking, the volume, the position, progress
// and title-scroll timers, and the window title.
#include "player/UnitLog.h"
#include "player/UnitMain.h"
#include "player/UnitEQ.h"
#include "player/UnitMusicPlayer.h"
#include "player/UtilFuncs.h"
#include "platform/audio/Bass.h"
#include "platform/audio/LateLoad.h"
#include "platform/ui/IniFiles.h"
#include "platform/core/TextUtils.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cmath>

namespace {
constexpr int32_t kPositionBarMax = 2147483647;
const QString kEmptyPosition = QStringLiteral("00:00:00/00:00:00/00:00:00");
const QString kSeparator = QStringLiteral(" - ");

QString LogoPath() { return AddTrailingBackslash(ProgramFolder()) + QStringLiteral("logo.png"); }

// Removes the started row from the head of the queue it was taken from, as
// far as that queue still exists and still starts with it: a track start
// handles events, which may switch playlists or change the queue.
void TakeQueueHead(const std::vector<std::unique_ptr<TQueueList>>& queues, TQueueList* queue, int32_t row) {
  const bool alive = std::any_of(queues.begin(), queues.end(), [queue](const auto& q) { return q.get() == queue; });
  if (alive && !queue->empty() && queue->front() == row) queue->erase(queue->begin());
}

// The text turned left by one character (a surrogate pair moves whole).
QString RotateLeft(const QString& text) {
  if (text.size() < 2) return text;
  const qsizetype first = text.at(0).isHighSurrogate() && text.size() > 2 ? 2 : 1;
  return text.mid(first) + text.left(first);
}
}  // namespace

// --- the engine's life ------------------------------------------------------

void TMainForm::CreateEngine() {
  FMusicPlayer = std::make_unique<TMusicPlayer>(FWinHandle);
  MusicPlayer = FMusicPlayer.get();
  FMusicPlayer->VolumeBarPosition = [this] { return int32_t(VolumeBar->value()); };
  // After every start the equaliser window gives its gains (or none).
  FMusicPlayer->OnEQEnable = [] {
    if (EQForm) EQForm->EnableEQBtnClick();
  };
  if (FMusicPlayer->ErrorMsg() == 1) Fatal(QStringLiteral("Couldn't load bass.dll library."));
  if (BASS_PluginLoad(QStringLiteral("bass_aac.dll"), BASS_UNICODE) == 0) Fatal(QStringLiteral("Unable to load aac plugin!"));
  if (BASS_PluginLoad(QStringLiteral("basswma.dll"), BASS_UNICODE) == 0) Fatal(QStringLiteral("Unable to load wma plugin!"));
  // FFmpeg and libcurl load once the window is up: what they lack is as
  // fatal then as a library or plug-in that does not load.
  OnLateLoadsDone(this, [this](const TLateLoadReport& r) {
    if (!r.FFmpeg || !r.Tak || !r.Curl) Fatal(QStringLiteral("Couldn't load bass.dll library."));
    if (!r.Aac) Fatal(QStringLiteral("Unable to load aac plugin!"));
    if (!r.Wma) Fatal(QStringLiteral("Unable to load wma plugin!"));
  });
}

void TMainForm::DestroyEngine() {
  MusicPlayer = nullptr;
  FMusicPlayer.reset();
}

void TMainForm::ReleaseAudioLibrary() { BASS_Free(); }

void TMainForm::SetEngineNetworkOptions() {
  BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 1);
  BASS_SetConfig(BASS_CONFIG_NET_PREBUF, 0);
}

void TMainForm::ApplyBufferSetting() {
  const TMemIniFile ini(FAppDataFolder + QStringLiteral("settings.ini"));
  SetPlayerBuffer(uint32_t(std::max(StrToIntDef(ini.ReadString(QStringLiteral("settings"), QStringLiteral("buffer"),
                                                                   QStringLiteral("500")),
                                                    500),
                                    0)));
}

void TMainForm::SetPlayerBuffer(uint32_t Buffer) {
  if (FMusicPlayer) FMusicPlayer->SetBuffer(int32_t(std::min<uint32_t>(Buffer, 5000)));
}

// --- helpers ------------------------------------------------------------------

void TMainForm::TimersOff() {
  PositionTimer->stop();
  ProgressTimer->stop();
}

void TMainForm::TimersOn() {
  PositionTimer->start();
  ProgressTimer->start();
}

int32_t TMainForm::PlayingRow() const { return FNowPlaying.RowIn(SelectedPlaylist()); }

int32_t TMainForm::CurrentRow() const {
  const TPlaylistFile* file = SelectedPlaylistFile();
  return file ? file->CurrentItemIndex : -1;
}

TPlayItem* TMainForm::EntryAt(int32_t row) const {
  const TPlayItemList* list = SelectedPlaylist();
  if (!list || row < 0 || row >= int32_t(list->size())) return nullptr;
  return (*list)[size_t(row)].get();
}

int32_t TMainForm::SelectedTrackRow() const {
  // The lowest selected row: Qt lists the selection in click order.
  int32_t lowest = -1;
  for (const QModelIndex& index : PlayList->selectionModel()->selectedRows())
    if (lowest < 0 || index.row() < lowest) lowest = index.row();
  return lowest;
}

void TMainForm::StartRow(int32_t row) {
  PlayItem(row);
  PlayItemUIUpdate();
}

void TMainForm::RepeatRow(int32_t row) {
  TimersOff();
  if (EntryAt(row)) StartRow(row);
  TimersOn();
}

void TMainForm::StepShuffle(int32_t step) {
  TimersOff();
  const int32_t index = FShuffleIndex + step;
  if (index >= 0 && index < int32_t(FShuffleIndexes->size())) {
    FShuffleIndex = index;
    const int32_t row = (*FShuffleIndexes)[size_t(index)];
    if (EntryAt(row)) StartRow(row);
  }
  TimersOn();
}

void TMainForm::StartRandomRow() {
  const TRandomSource random = ClockRandom();
  const int32_t row = random(PlayListRowCount());
  TimersOff();
  StartRow(row);
}

bool TMainForm::TextWiderThan(const QString& text, const QFont& font, int width) {
  return QFontMetrics(font).horizontalAdvance(text) > width;
}

// Shown whole inside the panel, whatever its size.  Only the logo comes
// this way, and the last cover's caption goes with it.
void TMainForm::ShowCover(const QString& picture) {
  CoverImage->setPixmap(QPixmap(picture));
  CoverArtInfoLabel->clear();
}

void TMainForm::ShowStoppedTitle() {
  PositionBar->setValue(0);
  setWindowTitle(QApplication::applicationName());
  ShowCover(LogoPath());
  TitleLabel->clear();
  FTitleLabel = TitleLabel->text();
  FSelfCaption = windowTitle();
  FArtistLabel.clear();
  FAlbumLabel.clear();
  PositionLabel->setText(kEmptyPosition);
  LyricList->clear();
}

void TMainForm::ShowStoppedDisplay() {
  ShowStoppedTitle();
  InfoLabel->setText(QStringLiteral("Stopped"));
  RadioListItems->Repaint();
  LyricTitleEdit->clear();
  LyricArtistEdit->clear();
}

void TMainForm::ShowNowPlayingTitle() {
  setWindowTitle(PlayWindowTitle(FNowPlaying.Title(), FNowPlaying.Artist(), FNowPlaying.Album()));
  TitleLabel->setText(FNowPlaying.TitleLine());
  FTitleLabel = TitleLabel->text();
  FSelfCaption = windowTitle();
  // A title too wide for its label scrolls with a separator between end and
  // start.
  if (TextWiderThan(TitleLabel->text(), TitleLabel->font(), TitleLabel->width()))
    TitleLabel->setText(TitleLabel->text() + kSeparator);
}

// --- starting a row -------------------------------------------------------------

void TMainForm::PlayItem(int32_t ItemIndex) {
  // A running recording ends before anything else plays.
  StopRadioRecording();
  FPlaybackType = TPlaybackType::music;
  FMusicPlayer->Stop();
  FNowPlaying.Stop();
  FCategoryIndex = 0;
  // Only an engine that could not be set up refuses; a file that failed to
  // start must not block every later one.
  if (FMusicPlayer->ErrorMsg() == 1) {
    StopCommand();
    return;
  }
  TPlaylistFile* file = SelectedPlaylistFile();
  if (!file) return;
  file->CurrentItemIndex = ItemIndex;
  const TPlayItem* entry = EntryAt(ItemIndex);
  if (entry) FCurrentItemInfo.FullFileName = entry->FullFileName();
  if (entry && QFileInfo(entry->FullFileName()).isFile()) {
    FActivePlaylistIndex = FSelectedPlaylistIndex;
    FMusicPlayer->SetFileName(entry->FullFileName());
    FMusicPlayer->Play();
    FCurrentItemInfo.DurationBass = FMusicPlayer->TotalLength();
    PositionBar->setMaximum(kPositionBarMax);
    FCurrentItemInfo.DurationAsSecInt = FMusicPlayer->DurationAsSec();
    FMusicPlayer->SetVolume(100 - VolumeBar->value());
    FNowPlaying.PlayEntry(*SelectedPlaylist(), ItemIndex);
  } else {
    FMusicPlayer->Stop();
  }
  FStoppedByUser = false;
}

void TMainForm::PlayItemUIUpdate() {
  FPlaybackType = TPlaybackType::music;
  StopRadio();
  TimersOff();
  const int32_t current = CurrentRow();
  PlayListItems->RepaintRow(current);
  TPlayItem* entry = EntryAt(current);
  if (FMusicPlayer->ErrorMsg() != 0) {
    StopCommand();
    LogError(QStringLiteral("Player returned error code: ") + QString::number(FMusicPlayer->ErrorMsg()));
  } else if (!entry) {
    if (PlayListRowCount() == 0) {
      StopCommand();
    } else {
      FMusicPlayer->Stop();
      FStoppedByUser = false;
    }
    ShowStoppedDisplay();
    LogError(QStringLiteral("Reached the end of the playlist"));
  } else if (!QFileInfo(entry->FullFileName()).isFile()) {
    // Nothing plays now: the last song's title must not stay.
    ShowStoppedDisplay();
    LogError(QStringLiteral("Unable to find ") + entry->FullFileName());
    return;
  } else {
    ShowPlayingRow(current, *entry);
  }
  UpdateFilesStatus();
}

void TMainForm::ShowPlayingRow(int32_t row, TPlayItem& entry) {
  PlayList->selectionModel()->select(PlayListItems->index(row, 0),
                                     QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
  const QString playCount =
      entry.PlayCount == 1 ? QStringLiteral("1 time") : QString::number(entry.PlayCount) + QStringLiteral(" times");
  const QString bar = QStringLiteral(" | ");
  FCurrentItemInfo.InfoStr = entry.Bitrate() + bar + entry.Channels() + bar + entry.Codec() + bar + entry.SampleRate() +
                             QStringLiteral(" hz | ") + playCount + bar + entry.DurationStr();
  InfoLabel->setText(QStringLiteral("Playing | ") + FCurrentItemInfo.InfoStr);
  PositionBar->setValue(0);
  TimersOn();
  SelectTrackRow(row);

  ShowNowPlayingTitle();

  FAlbumLabel = entry.Album();
  FArtistLabel = entry.Artist();
  FLastFMArtist = entry.Artist();
  FLastFMSong = entry.Title();
  ++entry.PlayCount;
  PlaylistChanged();  // the count, and a queue entry taken for this start

  if (FJumpToCurrentFile) PlayList->scrollTo(PlayListItems->index(row, 0));
  if (!FLoadCoverArt)
    ShowCover(LogoPath());
  else
    StartArtworkSearch(entry.FullFileName());
  StartLastFMLaunchTimer();
  LyricList->clear();
  LyricStatusLabel->clear();
  LyricTitleEdit->setText(entry.Title());
  LyricArtistEdit->setText(entry.Artist());
  FLyricAlbumStr = entry.Album();
  for (QWidget* w : std::initializer_list<QWidget*>{LyricSearchBtn, LyricTitleEdit, LyricArtistEdit, LyricSourceList,
                                                    ReloadLyricTitleBtn})
    w->setEnabled(false);
  ShowLyricOfPlayingRow();

  SavePlayerSettings();
  PlaylistView->viewport()->update();
  // The engine settles before the next command; the window goes on
  // answering meanwhile, as in every wait of the main thread for the sound
  // layer's threads.
  PumpFor(100);
}

QString TMainForm::PlayWindowTitle(const QString& Song, const QString& Artist, const QString& Album) const {
  const QString s = kSeparator;
  QString caption;
  switch (FWindowTitleLayout) {
    case 0: caption = Song + s + Album + s + Artist; break;
    case 1: caption = Album + s + Song + s + Artist; break;
    case 2: caption = Artist + s + Album + s + Song; break;
    case 3: caption = Song + s + Artist + s + Album; break;
    case 4: caption = Album + s + Artist + s + Song; break;
    case 5: caption = Artist + s + Song + s + Album; break;
    default: return QString();
  }
  return IsolatedCaptionText(caption) + QStringLiteral(" [") + QApplication::applicationName() + QLatin1Char(']');
}

void TMainForm::RebuildTitleAfterResize() {
  if (!FMusicPlayer || FPlaybackType != TPlaybackType::music) return;
  const TPlayerStatus status = FMusicPlayer->PlayerStatus2();
  if (status != psPlaying && status != psPaused) return;
  // What plays, not the shown playlist's current row.
  if (!FNowPlaying.EntryPlays()) return;
  TitleLabel->setText(FNowPlaying.TitleLine());
  FTitleLabel = TitleLabel->text();
  setWindowTitle(FSelfCaption);
  if (TextWiderThan(TitleLabel->text(), TitleLabel->font(), TitleLabel->width()))
    TitleLabel->setText(TitleLabel->text() + kSeparator);
  if (TextWiderThan(windowTitle(), font(), width())) setWindowTitle(windowTitle() + kSeparator);
}

// --- the end of a track ------------------------------------------------------------

void TMainForm::GenerateShuffleList() {
  FShuffleIndexes->clear();
  if (FSelectedPlaylistIndex < 0 || FSelectedPlaylistIndex >= int32_t(FPlaylists.size())) return;
  *FShuffleIndexes = ShuffleOrder(PlayListRowCount(), ClockRandom());
}

void TMainForm::HandlePlaybackFromBassThread() {
  // A closing window starts nothing.
  if (!FMessageGuard.Running()) return;
  TEndOfTrackState state;
  state.Order = PlaybackOrderList->currentIndex();
  state.Count = PlayListRowCount();
  TQueueList* queue = SelectedQueue();
  state.QueueHead = queue && !queue->empty() ? queue->front() : -1;
  state.PlaybackFollowsCursor = FPlaybackFollowsCursor;
  state.SelectedRow = SelectedTrackRow();
  state.Current = CurrentRow();
  state.ShuffleIndexes = *FShuffleIndexes;
  state.ShuffleIndex = FShuffleIndex;

  TimersOff();
  const TEndOfTrackChoice choice = ChooseNextTrack(state, ClockRandom());
  *FShuffleIndexes = choice.ShuffleIndexes;
  FShuffleIndex = choice.ShuffleIndex;
  if (choice.StopEngine) FMusicPlayer->Stop();
  // The track has ended; only a new start plays on.
  if (!choice.Started()) FNowPlaying.Stop();
  if (choice.Started()) PlayItem(choice.Row);
  if (choice.TimersOn) TimersOn();

  if (choice.Started()) PlayItemUIUpdate();
  if (PlayListRowCount() == 0) {
    FStoppedByUser = true;
    ShowStoppedTitle();
    FocusVolumeBar();
  } else if (state.Order == PlaybackOrderNormal && choice.FromQueue) {
    TakeQueueHead(FQueueLists, queue, choice.Row);
    const TQueueList* shown = SelectedQueue();
    QueueListItems->SetItemCount(shown ? int(shown->size()) : 0);
    QueueListItems->Repaint();
  }
  if (!FNowPlaying.Playing()) ShowStoppedDisplay();
}

// --- commands ----------------------------------------------------------------------

void TMainForm::PlayInOrder(bool engineStopped) {
  const int32_t selection = SelectedTrackRow();
  const int32_t current = CurrentRow();
  switch (PlaybackOrderList->currentIndex()) {
    case PlaybackOrderNormal:
      if (engineStopped || (FPlaybackFollowsCursor && selection != current)) {
        TimersOff();
        StartRow(selection);
      }
      break;
    case PlaybackOrderRandom:
      StartRandomRow();
      break;
    case PlaybackOrderRepeatTrack:
      RepeatRow(current);
      break;
    case PlaybackOrderShuffle:
      StepShuffle(1);
      break;
    default:
      break;
  }
}

void TMainForm::PlayBtnClick() {
  if (SelectedTrackRow() < 0 && PlayListRowCount() > 0) SelectTrackRow(0);
  const TPlayerStatus status = FMusicPlayer->PlayerStatus2();
  if (status == psPlaying) {
    PlayInOrder(false);
  } else if (status == psPaused) {
    FMusicPlayer->Resume();
    FMusicPlayer->SetVolume(100 - VolumeBar->value());
    TimersOn();
    InfoLabel->setText(QStringLiteral("Playing | ") + FCurrentItemInfo.InfoStr);
    PlayListItems->RepaintRow(PlayingRow());
    return;
  } else if (!IsVelvanneStopped() || FuncPages->currentIndex() == 1) {
    PlaySelectedStation();
    return;
  } else {
    PlayInOrder(true);
  }
  FocusVolumeBar();
}

void TMainForm::PauseBtnClick() {
  if (FPlaybackType == TPlaybackType::music) {
    if (FMusicPlayer->PlayerStatus() == psPlaying) {
      FMusicPlayer->Pause();
      TimersOff();
      InfoLabel->setText(QStringLiteral("Paused | ") + FCurrentItemInfo.InfoStr);
      PlayListItems->RepaintRow(PlayingRow());
    } else if (FMusicPlayer->PlayerStatus() == psPaused) {
      FMusicPlayer->Resume();
      FMusicPlayer->SetVolume(100 - VolumeBar->value());
      TimersOn();
      InfoLabel->setText(QStringLiteral("Playing | ") + FCurrentItemInfo.InfoStr);
      PlayListItems->RepaintRow(PlayingRow());
    }
  } else if (!IsVelvanneStopped()) {
    if (IsVelvannePaused())
      ResumeRadio();
    else
      PauseRadio();
  }
  FocusVolumeBar();
}

void TMainForm::StopCommand() {
  if (FPlaybackType == TPlaybackType::music) {
    FStoppedByUser = true;
    if (FMusicPlayer) FMusicPlayer->Stop();
  } else if (!IsVelvanneStopped()) {
    StopRadio();
  }
  FNowPlaying.Stop();
  // Also a recording that a local track or a dropped station left running.
  StopRadioRecording();
  ShowStoppedDisplay();
  FocusVolumeBar();
}

void TMainForm::NextBtnClick() {
  if (FPlaybackType != TPlaybackType::music) return;
  const int32_t current = CurrentRow();
  const int32_t count = PlayListRowCount();
  switch (PlaybackOrderList->currentIndex()) {
    case PlaybackOrderNormal: {
      TimersOff();
      TQueueList* queue = SelectedQueue();
      if (queue && !queue->empty()) {
        const int32_t head = queue->front();
        StartRow(head);
        TakeQueueHead(FQueueLists, queue, head);
        const TQueueList* shown = SelectedQueue();
        QueueListItems->SetItemCount(shown ? int(shown->size()) : 0);
        QueueListItems->Repaint();
      } else {
        const int32_t selection = SelectedTrackRow();
        if (FPlaybackFollowsCursor && selection >= 0 && selection != current)
          StartRow(selection);
        else if (current + 1 < count)
          StartRow(current + 1);
      }
      break;
    }
    case PlaybackOrderRandom:
      StartRandomRow();
      break;
    case PlaybackOrderRepeatTrack:
      RepeatRow(current);
      break;
    case PlaybackOrderShuffle:
      // At the end of the order nothing starts; only the end of a track
      // builds a new one.
      StepShuffle(1);
      break;
    default:
      break;
  }
  FocusVolumeBar();
}

void TMainForm::PrevBtnClick() {
  if (FPlaybackType != TPlaybackType::music) return;
  const int32_t current = CurrentRow();
  switch (PlaybackOrderList->currentIndex()) {
    case PlaybackOrderNormal:
      TimersOff();
      if (current > 0) StartRow(current - 1);
      break;
    case PlaybackOrderRandom:
      StartRandomRow();
      break;
    case PlaybackOrderRepeatTrack:
      RepeatRow(current);
      break;
    case PlaybackOrderShuffle:
      StepShuffle(-1);
      break;
    default:
      break;
  }
  FocusVolumeBar();
}

void TMainForm::PlaybackOrderListChange() {
  if (PlaybackOrderList->currentIndex() != PlaybackOrderShuffle) return;
  GenerateShuffleList();
  FShuffleIndex = -1;
}

// --- position and time -------------------------------------------------------------

void TMainForm::PositionBarMouseDown(const QPoint& pos) {
  if (FMusicPlayer->PlayerStatus2() != psPlaying) return;
  // Nothing to seek in while the length is not known.
  const int64_t length = FCurrentItemInfo.DurationBass;
  const int width = PositionBar->width();
  if (length <= 0 || width <= 0) return;
  TimersOff();
  const double fraction = std::clamp(double(pos.x()) / double(width), 0.0, 1.0);
  const double target = std::round(fraction * double(length));
  if (target == double(PositionBar->value())) {
    TimersOn();
    return;
  }
  FMusicPlayer->Pause();
  Sleep(50);
  // The engine's own length may differ from the one shown; both in 64-bit
  // floating point, so hours of audio cannot overflow.
  const double engineLength = double(FMusicPlayer->TotalLength());
  const int64_t bytes = int64_t(std::clamp(engineLength * target / double(length), 0.0, std::max(engineLength - 1, 0.0)));
  FMusicPlayer->SetPosition(bytes);
  Sleep(50);
  FMusicPlayer->Resume();
  TimersOn();
}

void TMainForm::PositionTimerTimer() {
  // The window pumps messages while it is torn down, after the engine is gone.
  if (!FMusicPlayer) return;
  if (FMusicPlayer->MixerPlayStatus() == psPlaying) {
    const int64_t length = FCurrentItemInfo.DurationBass;
    if (length <= 0) return;
    const double value = double(FMusicPlayer->Position()) * double(kPositionBarMax) / double(length);
    const int32_t bar = int32_t(std::clamp(value, 0.0, double(kPositionBarMax)));
    if (bar != PositionBar->value()) PositionBar->setValue(bar);
  } else if (FStoppedByUser) {
    TimersOff();
  }
}

void TMainForm::ProgressTimerTimer() {
  if (!FMusicPlayer || FMusicPlayer->MixerPlayStatus() != psPlaying) return;
  const QString position = FMusicPlayer->PositionStr();
  const int32_t total = FCurrentItemInfo.DurationAsSecInt;
  const int32_t remaining = std::max(total - FMusicPlayer->PositionAsSec(), 0);
  PositionLabel->setText(position + QLatin1Char('/') + TMusicPlayer::IntToTime(remaining) + QLatin1Char('/') +
                         TMusicPlayer::IntToTime(total));
  PositionBar->setToolTip(position);
}

void TMainForm::LabelScrollTimerTimer() {
  try {
    if (!TitleLabel->text().isEmpty()) {
      if (TextWiderThan(TitleLabel->text(), TitleLabel->font(), TitleLabel->width()))
        TitleLabel->setText(RotateLeft(TitleLabel->text()));
      else
        TitleLabel->setText(FTitleLabel);
    }
    if (width() < QFontMetrics(font()).horizontalAdvance(windowTitle()) + 160)
      setWindowTitle(RotateLeft(windowTitle()));
    else
      setWindowTitle(FSelfCaption);
  } catch (...) {
    // A tick that fails is skipped; the next one tries again.
  }
}

// --- volume ------------------------------------------------------------------------

void TMainForm::VolumeBarChange() {
  const int position = VolumeBar->value();
  const TPlayerStatus status = FMusicPlayer ? FMusicPlayer->PlayerStatus() : psStopped;
  if (status == psPlaying || status == psPaused) FMusicPlayer->SetVolume(100 - position);
  if (!IsVelvanneStopped()) SetRadioVolume(100 - position);
  const QString level = QString::number(200 - 2 * position) + QLatin1Char('%');
  StatusPanel1->setText(level);
  VolumeBar->setToolTip(level);
}

void TMainForm::VolumeBarMouseDown(const QPoint& pos) {
  const int height = VolumeBar->height();
  if (height <= 0) return;
  const int position = std::clamp(int(std::lround(double(pos.y()) / double(height) * 100.0)), 0, 100);
  if (position != VolumeBar->value()) VolumeBar->setValue(position);
}

void TMainForm::V1Click() {
  if (VolumeBar->value() > 0) VolumeBar->setValue(VolumeBar->value() - 1);
}

void TMainForm::V2Click() {
  if (VolumeBar->value() < 100) VolumeBar->setValue(VolumeBar->value() + 1);
}

void TMainForm::FormMouseWheelUp() { V1Click(); }

void TMainForm::FormMouseWheelDown() { V2Click(); }

void TMainForm::ConnectPlayback() {
  connect(PlayList, &QAbstractItemView::doubleClicked, this, &TMainForm::PlayListDblClick);
  connect(PlayBtn, &QPushButton::clicked, this, &TMainForm::PlayBtnClick);
  connect(PauseBtn, &QPushButton::clicked, this, &TMainForm::PauseBtnClick);
  connect(StopBtn, &QPushButton::clicked, this, &TMainForm::StopCommand);
  connect(PrevBtn, &QPushButton::clicked, this, &TMainForm::PrevBtnClick);
  connect(NextBtn, &QPushButton::clicked, this, &TMainForm::NextBtnClick);
  connect(PlaybackOrderList, &QComboBox::currentIndexChanged, this, &TMainForm::PlaybackOrderListChange);
  connect(PositionBar, &TTrackBar::MouseDown, this, &TMainForm::PositionBarMouseDown);
  connect(VolumeBar, &TTrackBar::MouseDown, this, &TMainForm::VolumeBarMouseDown);
  connect(VolumeBar, &QSlider::valueChanged, this, &TMainForm::VolumeBarChange);
  connect(PositionTimer, &QTimer::timeout, this, &TMainForm::PositionTimerTimer);
  connect(ProgressTimer, &QTimer::timeout, this, &TMainForm::ProgressTimerTimer);
  connect(LabelScrollTimer, &QTimer::timeout, this, &TMainForm::LabelScrollTimerTimer);
  LabelScrollTimer->start();
}
