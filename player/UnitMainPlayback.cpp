// Local playback: starting a row and showing it, the playback commands and
// orders, the end of a track, seeking, the volume, the position, progress
// and title-scroll timers, and the window title.
#include "player/UnitLog.h"
#include "player/UnitMain.h"
#include "player/UnitEQ.h"
#include "player/UnitMainWiring.h"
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

// Starts playlist rows, answers the playback buttons, the end of a track, the volume bar and the
// timers, and keeps the window's display in step with the engine. A start has two halves: PlayItem
// hands the row to the engine, then PlayItemUIUpdate reads the engine's error code and the current
// entry to choose the playing or the stopped display. Buttons get there through RunButton and
// StartRow, while the end of a track calls the two halves itself. CreateEngine has to come first,
// as PlayItem and PlayBtnClick use the engine without a null test.
QString LogoPath() { return AddTrailingBackslash(ProgramFolder()) + QStringLiteral("logo.png"); }

// The text turned left by one character (a surrogate pair moves whole).
QString RotateLeft(const QString& text) {
  // Covers the empty text too, which has no first character to look at.
  if (text.size() < 2) return text;
  const qsizetype first = text.at(0).isHighSurrogate() && text.size() > 2 ? 2 : 1;
  // "Song" becomes "ongS"; with a surrogate pair in front, both its units go to the end together.
  return text.mid(first) + text.left(first);
}

// A button's row by the playback order, started.
void RunButton(TMainForm& f, TTrackButton button) {
  // Fetched before the start: StartRow can handle pending messages for a while, and another
  // playlist may be selected when it returns. The head must come off the queue the choice was made
  // from.
  TQueueList* queue = f.Playlists().SelectedQueue();
  TPlaybackControl& playback = f.Playback();
  // The choice is complete before anything is carried out, so the steps below follow one reading
  // of the order, the rows and the queue.
  const TButtonChoice choice =
      playback.ChooseButton(button, f.TrackList().ChoiceState(f.PlaybackOrderList->currentIndex()));
  if (choice.TimersOff) playback.TimersOff();
  if (choice.Start) f.StartRow(choice.Row);
  // The queue gives up its head only after the row has been started.
  if (choice.FromQueue) f.TrackList().TakeStartedQueueHead(queue, choice.Row);
  if (choice.TimersOn) playback.TimersOn();
}

// The started row's display: its info, title, cover and lyric, its count.
void ShowPlayingRow(TMainForm& f, int32_t row, TPlayItem& entry) {
  TPlaybackControl& playback = f.Playback();
  f.PlayList->selectionModel()->select(f.PlayListItems->index(row, 0),
                                       QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
  // The count is read here and raised further down, so the text tells the earlier starts: a row
  // played for the first time shows "0 times", the next time "1 time".
  const QString playCount =
      entry.PlayCount == 1 ? QStringLiteral("1 time") : QString::number(entry.PlayCount) + QStringLiteral(" times");
  const QString bar = QStringLiteral(" | ");
  // A reference into the current item's info: the text stays there after this function, and
  // PlayBtnClick and PauseBtnClick put "Playing | " or "Paused | " in front of it again.
  QString& info = playback.NowPlaying().CurrentItemInfo().InfoStr;
  info = entry.Bitrate() + bar + entry.Channels() + bar + entry.Codec() + bar + entry.SampleRate() +
         QStringLiteral(" hz | ") + playCount + bar + entry.DurationStr();
  f.InfoLabel->setText(QStringLiteral("Playing | ") + info);
  f.PositionBar->setValue(0);
  playback.TimersOn();
  f.TrackList().SelectTrackRow(row);

  f.PlayingDisplay().ShowNowPlayingTitle();

  playback.Titles().FAlbumLabel = entry.Album();
  playback.Titles().FArtistLabel = entry.Artist();
  f.Companions().FLastFMArtist = entry.Artist();
  f.Companions().FLastFMSong = entry.Title();
  // Raised only here, after the engine reported no error and the file was found, so a start that
  // failed is not counted.
  ++entry.PlayCount;
  f.PlaylistChanged();  // the count, and a queue entry taken for this start

  if (f.Options().FJumpToCurrentFile) f.PlayList->scrollTo(f.PlayListItems->index(row, 0));
  if (!f.Options().FLoadCoverArt)
    f.ShowCover(LogoPath());
  else
    f.Cover().StartArtworkSearch(entry.FullFileName());
  f.Companions().StartLastFMLaunchTimer();
  f.LyricList->clear();
  f.LyricStatusLabel->clear();
  f.LyricTitleEdit->setText(entry.Title());
  f.LyricArtistEdit->setText(entry.Artist());
  f.Lyrics().SetLyricAlbum(entry.Album());
  for (QWidget* w : std::initializer_list<QWidget*>{f.LyricSearchBtn, f.LyricTitleEdit, f.LyricArtistEdit,
                                                    f.LyricSourceList, f.ReloadLyricTitleBtn})
    w->setEnabled(false);
  f.Lyrics().ShowLyricOfPlayingRow();

  f.SavePlayerSettings();
  f.PlaylistView->viewport()->update();
  // The engine settles before the next command; the window goes on
  // answering meanwhile, as in every wait of the main thread for the sound
  // layer's threads.
  f.Messages().PumpFor(100);
}
}  // namespace

// --- the engine's life ------------------------------------------------------

void TMainForm::CreateEngine() {
  // The volume is passed as a function, not a number, so each call reads where the bar stands at
  // that moment.
  FPlayback.CreateEngine(
      FWinHandle, [this] { return int32_t(VolumeBar->value()); },
      // After every start the equaliser window gives its gains (or none).
      [] {
        // The equaliser window may not exist when a track starts.
        if (EQForm) EQForm->EnableEQBtnClick();
      });
  if (FPlayback.Engine()->ErrorMsg() == 1) Fatal(QStringLiteral("Couldn't load bass.dll library."));
  // BASS_PluginLoad returns 0 when a plug-in does not load.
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

// --- helpers ------------------------------------------------------------------

void TMainForm::StartRow(int32_t row) {
  // The order matters: PlayItemUIUpdate judges the start by the error code that PlayItem's attempt
  // leaves in the engine.
  PlayItem(row);
  PlayItemUIUpdate();
}


// Shown whole inside the panel, whatever its size.  Only the logo comes
// this way, and the last cover's caption goes with it.
void TMainForm::ShowCover(const QString& picture) { FCoverPanel.ShowCover(picture); }

// --- starting a row -------------------------------------------------------------

void TMainForm::PlayItem(int32_t ItemIndex) {
  // A running recording ends before anything else plays.
  StopRadioRecording();
  // What played before is stopped ahead of the checks below, so it is silent even when no new row
  // can be started.
  FPlayback.StopForRow();
  FRadio.SetCategoryIndex(0);
  // Only an engine that could not be set up refuses; a file that failed to
  // start must not block every later one.
  if (FPlayback.Engine()->ErrorMsg() == 1) {
    StopCommand();
    return;
  }
  TPlaylistFile* file = FPlaylistStore.SelectedFile();
  if (!file) return;
  // The row is noted in the playlist itself, so each playlist keeps its own current row.
  file->CurrentItemIndex = ItemIndex;
  FPlayback.PlayRow(FPlaylistStore.Selected(), FPlaylistStore.SelectedIndex(), ItemIndex);
}

void TMainForm::PlayItemUIUpdate() {
  // StopCommand, which the failure branches below call, picks what to stop by this type.
  FPlayback.NowPlaying().SetPlaybackType(TPlaybackType::music);
  StopRadio();
  // The timers stay off on the failure paths of this method; ShowPlayingRow turns them on again
  // once there is a row to show.
  FPlayback.TimersOff();
  const int32_t current = FPlaylistStore.CurrentRow();
  PlayListItems->RepaintRow(current);
  TPlayItem* entry = FPlaylistStore.EntryAt(current);
  // Any error code ends the start here, while PlayItem refuses only code 1. A file that could not
  // be played is therefore stopped and logged, and the next row can still be tried.
  if (FPlayback.Engine()->ErrorMsg() != 0) {
    StopCommand();
    LogError(QStringLiteral("Player returned error code: ") + QString::number(FPlayback.Engine()->ErrorMsg()));
  } else if (!entry) {
    // An empty playlist gets the full stop command, which marks the stop as the user's. With rows
    // left but none at the current index, the engine is stopped and that mark is cleared.
    if (FPlaylistStore.SelectedCount() == 0) {
      StopCommand();
    } else {
      FPlayback.Engine()->Stop();
      FPlayback.SetStoppedByUser(false);
    }
    FPlayingDisplay.ShowStoppedDisplay();
    LogError(QStringLiteral("Reached the end of the playlist"));
  } else if (!QFileInfo(entry->FullFileName()).isFile()) {
    // Nothing plays now: the last song's title must not stay.
    FPlayingDisplay.ShowStoppedDisplay();
    LogError(QStringLiteral("Unable to find ") + entry->FullFileName());
    return;
  } else {
    ShowPlayingRow(*this, current, *entry);
  }
  FTrackList.UpdateFilesStatus();
}


// --- the end of a track ------------------------------------------------------------

void TMainForm::GenerateShuffleList() {
  // No playlist selected: an empty order.
  FPlayback.GenerateShuffleList(FPlaylistStore.Selected() ? FPlaylistStore.SelectedCount() : 0);
}

void TMainForm::HandlePlaybackFromBassThread() {
  // A closing window starts nothing.
  if (!FMessages.Guard().Running()) return;
  // The state and the queue are taken before anything starts: the start changes the current row
  // and may handle messages that select another playlist, but the steps after it must judge the
  // track that ended.
  const TEndOfTrackState state = FTrackList.ChoiceState(PlaybackOrderList->currentIndex());
  TQueueList* queue = FPlaylistStore.SelectedQueue();

  // No timer tick should read a track that has ended while its successor is being chosen.
  FPlayback.TimersOff();
  const TEndOfTrackChoice choice = FPlayback.ChooseAtEnd(state);
  if (choice.StopEngine) FPlayback.Engine()->Stop();
  // The track has ended; only a new start plays on.
  if (!choice.Started()) FPlayback.NowPlaying().Stop();
  // The two halves of StartRow are called apart here, as the timers are turned on between them
  // when the choice asks for it.
  if (choice.Started()) PlayItem(choice.Row);
  if (choice.TimersOn) FPlayback.TimersOn();

  if (choice.Started()) PlayItemUIUpdate();
  // With no rows in the playlist, the title is reset and the state becomes the same as after a
  // stop by the user.
  if (FPlaylistStore.SelectedCount() == 0) {
    FPlayback.SetStoppedByUser(true);
    FPlayingDisplay.ShowStoppedTitle();
    FPanels.FocusVolumeBar();
  } else if (state.Order == PlaybackOrderNormal && choice.FromQueue) {
    // At the end of a track the queue head is taken only in the normal order, and only if the row
    // came from the queue.
    FTrackList.TakeStartedQueueHead(queue, choice.Row);
  }
  // Catches both a choice that started nothing and a start that PlayItemUIUpdate ended through
  // StopCommand.
  if (!FPlayback.NowPlaying().Playing()) FPlayingDisplay.ShowStoppedDisplay();
}

// --- commands ----------------------------------------------------------------------

void TMainForm::PlayBtnClick() {
  // With 12 rows and none selected (-1), row 0 is selected first, so the choice below has a row to
  // work from.
  if (FTrackList.SelectedTrackRow() < 0 && FPlaylistStore.SelectedCount() > 0) FTrackList.SelectTrackRow(0);
  const TPlayerStatus status = FPlayback.Engine()->PlayerStatus2();
  if (status == psPlaying) {
    RunButton(*this, TTrackButton::PlayWhilePlaying);
  } else if (status == psPaused) {
    // A paused track goes on where it was: no row is chosen and the play count stays.
    FPlayback.ResumeMusic();
    InfoLabel->setText(QStringLiteral("Playing | ") + FPlayback.NowPlaying().CurrentItemInfo().InfoStr);
    PlayListItems->RepaintRow(FTrackList.PlayingRow());
    // This way out and the radio's leave the focus where it is; only the two RunButton branches go
    // on to move it to the volume bar.
    return;
  } else if (!FRadio.IsVelvanneStopped() || FuncPages->currentIndex() == 1) {
    // Reached only when the engine neither plays nor pauses a track. Play then means the selected
    // station if the radio is not stopped or page 1 is in front.
    FRadio.PlaySelectedStation();
    return;
  } else {
    RunButton(*this, TTrackButton::PlayWhileStopped);
  }
  FPanels.FocusVolumeBar();
}

void TMainForm::PauseBtnClick() {
  // One button both pauses and resumes. Any other engine status changes nothing but the focus.
  if (FPlayback.NowPlaying().PlaybackType() == TPlaybackType::music) {
    const QString& info = FPlayback.NowPlaying().CurrentItemInfo().InfoStr;
    if (FPlayback.Engine()->PlayerStatus() == psPlaying) {
      FPlayback.PauseMusic();
      InfoLabel->setText(QStringLiteral("Paused | ") + info);
      PlayListItems->RepaintRow(FTrackList.PlayingRow());
    } else if (FPlayback.Engine()->PlayerStatus() == psPaused) {
      FPlayback.ResumeMusic();
      InfoLabel->setText(QStringLiteral("Playing | ") + info);
      PlayListItems->RepaintRow(FTrackList.PlayingRow());
    }
  } else if (!FRadio.IsVelvanneStopped()) {
    if (FRadio.IsVelvannePaused())
      ResumeRadio();
    else
      PauseRadio();
  }
  FPanels.FocusVolumeBar();
}

void TMainForm::StopCommand() {
  if (FPlayback.NowPlaying().PlaybackType() == TPlaybackType::music) {
    FPlayback.SetStoppedByUser(true);
    // The engine is tested for null, so the command can come before CreateEngine has run.
    if (TMusicPlayer* engine = FPlayback.Engine()) engine->Stop();
  } else if (!FRadio.IsVelvanneStopped()) {
    StopRadio();
  }
  // Comes after the branch above, which still needs the type of what was playing.
  FPlayback.NowPlaying().Stop();
  // Also a recording that a local track or a dropped station left running.
  StopRadioRecording();
  FPlayingDisplay.ShowStoppedDisplay();
  FPanels.FocusVolumeBar();
}

void TMainForm::NextBtnClick() {
  // While the radio is on, this and PrevBtnClick do nothing at all, as only a playlist has a next
  // or previous row.
  if (FPlayback.NowPlaying().PlaybackType() != TPlaybackType::music) return;
  RunButton(*this, TTrackButton::Next);
  FPanels.FocusVolumeBar();
}

void TMainForm::PrevBtnClick() {
  if (FPlayback.NowPlaying().PlaybackType() != TPlaybackType::music) return;
  RunButton(*this, TTrackButton::Prev);
  FPanels.FocusVolumeBar();
}

void TMainForm::PlaybackOrderListChange() {
  if (PlaybackOrderList->currentIndex() != PlaybackOrderShuffle) return;
  GenerateShuffleList();
  // Back to -1, so that no position of the old order is carried into the new one.
  FPlayback.SetShuffleIndex(-1);
}

// --- position and time -------------------------------------------------------------

void TMainForm::PositionBarMouseDown(const QPoint& pos) { FPlayback.PositionBarMouseDown(pos); }

void TMainForm::PositionTimerTimer() { FPlayback.PositionTimerTimer(); }

void TMainForm::ProgressTimerTimer() { FPlayback.ProgressTimerTimer(); }

void TMainForm::LabelScrollTimerTimer() {
  try {
    if (!TitleLabel->text().isEmpty()) {
      // A title too wide for its label moves by one character a tick. One that fits is set back
      // whole, which also undoes a half-turned title after the label grew.
      if (TextWiderThan(TitleLabel->text(), TitleLabel->font(), TitleLabel->width()))
        TitleLabel->setText(RotateLeft(TitleLabel->text()));
      else
        TitleLabel->setText(FPlayback.Titles().FTitleLabel);
    }
    // 160 pixels are kept for the rest of the title bar: a caption 500 pixels wide scrolls while
    // the window is narrower than 660.
    if (width() < QFontMetrics(font()).horizontalAdvance(windowTitle()) + 160)
      setWindowTitle(RotateLeft(windowTitle()));
    else
      setWindowTitle(FPlayback.Titles().FSelfCaption);
  } catch (...) {
    // A tick that fails is skipped; the next one tries again.
  }
}

// --- volume ------------------------------------------------------------------------

void TMainForm::VolumeBarChange() {
  const int position = VolumeBar->value();
  TMusicPlayer* engine = FPlayback.Engine();
  // No engine counts as stopped, so the pointer is used below only when it is set.
  const TPlayerStatus status = engine ? engine->PlayerStatus() : psStopped;
  // The bar runs upside down, with 0 the loudest. At position 30 the engine gets 70 and the label
  // shows 200 - 60 = 140%; at 100 they are 0 and 0%.
  if (status == psPlaying || status == psPaused) engine->SetVolume(100 - position);
  if (!FRadio.IsVelvanneStopped()) SetRadioVolume(100 - position);
  const QString level = QString::number(200 - 2 * position) + QLatin1Char('%');
  StatusPanel1->setText(level);
  VolumeBar->setToolTip(level);
}

void TMainForm::VolumeBarMouseDown(const QPoint& pos) {
  const int height = VolumeBar->height();
  // A bar without height would lead to a division by zero below.
  if (height <= 0) return;
  // A press at y = 50 on a bar 200 pixels high gives 25. A drag past either end stays within 0 to
  // 100.
  const int position = std::clamp(int(std::lround(double(pos.y()) / double(height) * 100.0)), 0, 100);
  // Only the bar is moved; its valueChanged signal then calls VolumeBarChange, which sets the
  // volume and the label.
  if (position != VolumeBar->value()) VolumeBar->setValue(position);
}

void TMainForm::V1Click() {
  // One step up the bar is one step louder, 2% on the label; V2Click is the reverse, and the mouse
  // wheel uses both.
  if (VolumeBar->value() > 0) VolumeBar->setValue(VolumeBar->value() - 1);
}

void TMainForm::V2Click() {
  if (VolumeBar->value() < 100) VolumeBar->setValue(VolumeBar->value() + 1);
}

void TMainForm::FormMouseWheelUp() { V1Click(); }

void TMainForm::FormMouseWheelDown() { V2Click(); }

// The widgets and the playback timers must exist before this is called. Of the three timers only
// the title's is started here, as it also serves the window caption while nothing plays.
void ConnectPlayback(TMainForm& f) {
  QObject::connect(f.PlayList, &QAbstractItemView::doubleClicked, &f, &TMainForm::PlayListDblClick);
  QObject::connect(f.PlayBtn, &QPushButton::clicked, &f, &TMainForm::PlayBtnClick);
  QObject::connect(f.PauseBtn, &QPushButton::clicked, &f, &TMainForm::PauseBtnClick);
  QObject::connect(f.StopBtn, &QPushButton::clicked, &f, &TMainForm::StopCommand);
  QObject::connect(f.PrevBtn, &QPushButton::clicked, &f, &TMainForm::PrevBtnClick);
  QObject::connect(f.NextBtn, &QPushButton::clicked, &f, &TMainForm::NextBtnClick);
  QObject::connect(f.PlaybackOrderList, &QComboBox::currentIndexChanged, &f, &TMainForm::PlaybackOrderListChange);
  QObject::connect(f.PositionBar, &TTrackBar::MouseDown, &f, &TMainForm::PositionBarMouseDown);
  QObject::connect(f.VolumeBar, &TTrackBar::MouseDown, &f, &TMainForm::VolumeBarMouseDown);
  QObject::connect(f.VolumeBar, &QSlider::valueChanged, &f, &TMainForm::VolumeBarChange);
  f.PlayingDisplay().Lend({&f, f.TitleLabel, f.InfoLabel, f.RadioListItems});
  const TPlaybackControl& playback = f.Playback();
  QObject::connect(playback.PositionTimer, &QTimer::timeout, &f, &TMainForm::PositionTimerTimer);
  QObject::connect(playback.ProgressTimer, &QTimer::timeout, &f, &TMainForm::ProgressTimerTimer);
  QObject::connect(playback.LabelScrollTimer, &QTimer::timeout, &f, &TMainForm::LabelScrollTimerTimer);
  playback.LabelScrollTimer->start();
}
