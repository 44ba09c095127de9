// The display of what plays: captions in the chosen layout, the title
// after a resize, and the stopped display.
#include "player/UnitPlayingDisplay.h"
#include "player/UnitMainViews.h"
#include "player/UnitPlayerOptions.h"
#include "player/UtilFuncs.h"

#include <QApplication>
#include <QLabel>

namespace {
const QString kSeparator = QStringLiteral(" - ");

QString LogoPath() { return AddTrailingBackslash(ProgramFolder()) + QStringLiteral("logo.png"); }
}  // namespace

// The four objects are held by reference, so they must outlive this one.
TPlayingDisplay::TPlayingDisplay(const TPlayerOptions& options, TPlaybackControl& playback, TCoverPanel& cover,
                                 TLyricsPanel& lyrics)
    : FOptions(options), FPlayback(playback), FCover(cover), FLyrics(lyrics) {}

QString TPlayingDisplay::PlayWindowTitle(const QString& Song, const QString& Artist, const QString& Album) const {
  const QString s = kSeparator;
  QString caption;
  // Layout 0 with song A, album B and artist C starts the caption as "A - B - C". An empty field
  // keeps its separators, and a layout outside 0 to 5 gives an empty caption without the
  // application's name.
  switch (FOptions.FWindowTitleLayout) {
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

void TPlayingDisplay::ShowNowPlayingTitle() {
  const TNowPlaying& now = FPlayback.NowPlaying();
  QWidget* window = FControls.Window;
  window->setWindowTitle(PlayWindowTitle(now.Title(), now.Artist(), now.Album()));
  FControls.TitleLabel->setText(now.TitleLine());
  // Both caches are filled before SeparateLongTitle gets the label, so they hold the texts as set
  // here, whatever it then does to the label.
  FPlayback.Titles().FTitleLabel = FControls.TitleLabel->text();
  FPlayback.Titles().FSelfCaption = window->windowTitle();
  SeparateLongTitle(FControls.TitleLabel);
}

void TPlayingDisplay::RebuildTitleAfterResize() {
  const TNowPlaying& now = FPlayback.NowPlaying();
  // The engine is tested first because the next line calls it. With no engine, or with something
  // other than music playing, title and caption stay untouched.
  if (!FPlayback.Engine() || now.PlaybackType() != TPlaybackType::music) return;
  const TPlayerStatus status = FPlayback.Engine()->PlayerStatus2();
  if (status != psPlaying && status != psPaused) return;
  // What plays, not the shown playlist's current row.
  if (!now.EntryPlays()) return;
  QWidget* window = FControls.Window;
  FControls.TitleLabel->setText(now.TitleLine());
  FPlayback.Titles().FTitleLabel = FControls.TitleLabel->text();
  // The caption comes from the cache and not from the window, so the separator added below does
  // not pile up with each resize.
  window->setWindowTitle(FPlayback.Titles().FSelfCaption);
  SeparateLongTitle(FControls.TitleLabel);
  // Measured with the window's own font against its new width. The added separator goes to the
  // window alone; FSelfCaption keeps the caption without it.
  if (TextWiderThan(window->windowTitle(), window->font(), window->width()))
    window->setWindowTitle(window->windowTitle() + kSeparator);
}

void TPlayingDisplay::ShowStoppedTitle(const QString& title) {
  QWidget* window = FControls.Window;
  FPlayback.ShowNoPosition();
  window->setWindowTitle(QApplication::applicationName());
  // Shown whole inside the panel, whatever its size; the last cover's
  // caption goes with it.
  FCover.ShowCover(LogoPath());
  FControls.TitleLabel->setText(title);
  TTitleCaches& titles = FPlayback.Titles();
  // The caches are overwritten together with the widgets; otherwise RebuildTitleAfterResize and
  // other readers would still find the last track's texts.
  titles.FTitleLabel = FControls.TitleLabel->text();
  titles.FSelfCaption = window->windowTitle();
  titles.FArtistLabel.clear();
  titles.FAlbumLabel.clear();
  FLyrics.ClearLyricLines();
}

void TPlayingDisplay::ShowStoppedDisplay() {
  // With no argument the title label becomes empty. The lines below add what ShowStoppedTitle
  // leaves alone: the info label, the radio list and the lyric names.
  ShowStoppedTitle();
  FControls.InfoLabel->setText(QStringLiteral("Stopped"));
  FControls.RadioListItems->Repaint();
  FLyrics.ClearLyricNames();
}
