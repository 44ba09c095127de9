// The radio's display: the hub's messages as the title, caption and status
// show them, and the display of a connection's start, failure and loss.
#include "player/UnitRadioDisplay.h"
#include "player/UnitMainViews.h"
#include "player/UtilFuncs.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>

namespace {
QString AppTitle() { return QApplication::applicationName(); }
}  // namespace

// The references are kept for the object's life, so what they refer to must outlive it. The
// control pointers start null and are used without a test, so Lend has to come before the first
// call that writes to a control.
TRadioDisplay::TRadioDisplay(TPlaybackControl& playback, TPlayingDisplay& playing, TRecordingControl& recording,
                             TLyricsPanel& lyrics, const TPlaylistStore& playlists)
    : FPlayback(playback), FPlaying(playing), FRecording(recording), FLyrics(lyrics), FPlaylists(playlists) {}

void TRadioDisplay::HubResetRadioDisplay() {
  FControls.TitleLabel->clear();
  FPlayback.Titles().FTitleLabel.clear();
  FPlayback.Titles().FArtistLabel.clear();
  FPlayback.Titles().FAlbumLabel.clear();
  // With no station text yet the caption is "Radio [" + application name + "]", the same form
  // ShowRadioTitle falls back to.
  FControls.Window->setWindowTitle(QStringLiteral("Radio [") + AppTitle() + QLatin1Char(']'));
  FPlayback.Titles().FSelfCaption = FControls.Window->windowTitle();
}

void TRadioDisplay::HubBufferingProgress(int percent) {
  // For 45 this gives "Buffering... 45%": arg replaces "%1" and the last percent sign stays as
  // text. The caption and the artist and album caches keep their values.
  FControls.TitleLabel->setText(QStringLiteral("Buffering... %1%").arg(percent));
  FPlayback.Titles().FTitleLabel = FControls.TitleLabel->text();
}

void TRadioDisplay::HubStationName(const QString& text) {
  ShowRadioTitle(text);
  // Runs after ShowRadioTitle has filled the cache, so the cache holds the line as it was
  // composed.
  SeparateLongTitle(FControls.TitleLabel);
}

void TRadioDisplay::HubBitrate(const QString& text) {
  TTitleCaches& titles = FPlayback.Titles();
  // The album cache carries the bitrate while radio plays: "128" becomes "128 kbps", and later
  // titles show it in the album's place.
  titles.FAlbumLabel = text + QStringLiteral(" kbps");
  FControls.TitleLabel->setText(text + QStringLiteral(" - ") + titles.FAlbumLabel + QStringLiteral(" - ") +
                                titles.FArtistLabel);
  titles.FTitleLabel = FControls.TitleLabel->text();
  SeparateLongTitle(FControls.TitleLabel);
}

void TRadioDisplay::HubStreamTitle(const QString& text) {
  // The caches are renewed before the recording hears of the title, because in mode 0
  // NewStreamTitle may end the current file and start the next one at once.
  ShowRadioTitle(text);
  FRecording.NewStreamTitle();
}

void TRadioDisplay::ShowRadioTitle(const QString& text) {
  TTitleCaches& titles = FPlayback.Titles();
  QWidget* window = FControls.Window;
  titles.FTitleLabel = text;
  // With text "Song", album cache "128 kbps" and no artist, the label reads "Song - 128 kbps - ".
  FControls.TitleLabel->setText(titles.FTitleLabel + QStringLiteral(" - ") + titles.FAlbumLabel +
                                QStringLiteral(" - ") + titles.FArtistLabel);
  // Tested while the cache still holds the bare text. The composed line stored below has
  // separators in it and is never empty.
  const bool named = !titles.FTitleLabel.isEmpty() && !titles.FTitleLabel.startsWith(QLatin1String("HTTP"));
  window->setWindowTitle(named ? IsolatedCaptionText(text) + QStringLiteral(" [") + AppTitle() + QLatin1Char(']')
                               : QStringLiteral("Radio [") + AppTitle() + QLatin1Char(']'));
  titles.FTitleLabel = FControls.TitleLabel->text();
  titles.FSelfCaption = window->windowTitle();
}

void TRadioDisplay::HubConnectionStatus(const QString& text) {
  // Both lines are compared whole and by case; a status such as "HTTP/1.0 404 Not Found" is shown
  // as it came.
  const bool ok = text == QLatin1String("ICY 200 OK") || text == QLatin1String("HTTP/1.0 200 OK");
  FControls.InfoLabel->setText(ok ? QStringLiteral("Playing") : text);
}

void TRadioDisplay::HubRepaintStations() { FControls.RadioListItems->Repaint(); }

void TRadioDisplay::HubStopConnectionAnimation() {
  FControls.RadioConnectionBar->hide();
  // A range of 0 to 0 makes a QProgressBar show a moving busy sign; a real range ends that state.
  FControls.RadioConnectionBar->setRange(0, 100);
}

void TRadioDisplay::HubRadioLyric() {
  // Passes on the whole composed line that ShowRadioTitle stored, and whether no playlist entry is
  // selected.
  FLyrics.StartRadioLyricDownload(FPlayback.Titles().FTitleLabel, FPlaylists.SelectedCount() == 0);
}

void TRadioDisplay::RadioResetUI() {
  FPlayback.NowPlaying().Stop();
  // The title on screen stays and is copied to the cache, while artist and album are emptied so
  // that the next composed title does not carry them over.
  FPlayback.Titles().FTitleLabel = FControls.TitleLabel->text();
  FPlayback.Titles().FArtistLabel.clear();
  FPlayback.Titles().FAlbumLabel.clear();
  FControls.Window->setWindowTitle(AppTitle());
  FPlayback.Titles().FSelfCaption = FControls.Window->windowTitle();
}

void TRadioDisplay::ShowConnecting() {
  // Set before the engine stops, so whatever the stop sets off already finds the flag.
  FPlayback.SetStoppedByUser(true);
  if (TMusicPlayer* engine = FPlayback.Engine()) engine->Stop();
  // Ends a running recording here, so that the next station is not written into its file.
  FRecording.StopRadioRecording();
  // The stopped display, but for the title.
  FPlaying.ShowStoppedTitle(QStringLiteral("Trying to connect to the radio station..."));
  FPlayback.TimersOff();
  FControls.InfoLabel->clear();
}

void TRadioDisplay::ShowConnectionLost() { FControls.InfoLabel->setText(QStringLiteral("Connection lost")); }
