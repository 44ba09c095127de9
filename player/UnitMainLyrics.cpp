// The lyric panel: the local lyric file of a starting track, the search
// and reload buttons, and the radio title's lookup.
#include "player/UnitLyricDownloader.h"
#include "player/UnitMain.h"
#include "player/UnitMainWiring.h"
#include "player/UnitMusicPlayer.h"

#include "platform/core/TextUtils.h"

#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>

namespace {

// Forwards the lyric list's enter/leave and the panel's resize.
class TLyricPanelEvents : public QObject {
 public:
  // The form is the QObject parent, so Qt deletes this filter together with the form and FForm
  // does not outlive what it points to.
  explicit TLyricPanelEvents(TMainForm* form) : QObject(form), FForm(form) {}

 protected:
  // Tells the two watched widgets apart by pointer; an event from another object, or of another
  // type, passes through without effect.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == FForm->LyricList) {
      if (event->type() == QEvent::Enter) FForm->LyricListMouseEnter();
      if (event->type() == QEvent::Leave) FForm->LyricListMouseLeave();
    } else if (watched == FForm->LyricPanel && event->type() == QEvent::Resize) {
      FForm->LyricPanelResize();
    }
    // False lets the event travel on, so the list and the panel still do their own enter, leave
    // and resize handling.
    return false;
  }

 private:
  TMainForm* FForm;
};

}  // namespace

// The widgets must already exist: their pointers are lent to the lyrics panel and used for the
// connections below.
void BuildLyricControls(TMainForm& f) {
  f.Lyrics().Lend({f.LyricSourceList, f.LyricTitleEdit, f.LyricArtistEdit, f.ReloadLyricTitleBtn, f.LyricSearchBtn,
                  f.LyricList, f.LyricStatusLabel});
  // Sites are added in index order, so the order of the rows follows the site numbers.
  for (int32_t i = 0; i < LyricSiteCount; ++i) f.LyricSourceList->addItem(LyricSiteHost(i));
  f.LyricSourceList->setCurrentIndex(0);
  auto* events = new TLyricPanelEvents(&f);
  f.Messages().AddFilter(events);
  f.LyricList->installEventFilter(events);
  f.LyricPanel->installEventFilter(events);
  // Passing the form as context object ends the connection when the form is destroyed, so the
  // captured reference is not used after that.
  QObject::connect(f.LyricSearchBtn, &QPushButton::clicked, &f, [&f] { f.LyricSearchBtnClick(); });
  QObject::connect(f.ReloadLyricTitleBtn, &QPushButton::clicked, &f, [&f] { f.ReloadLyricTitleBtnClick(); });
  for (QLineEdit* edit : {f.LyricTitleEdit, f.LyricArtistEdit}) {
    QObject::connect(edit, &QLineEdit::returnPressed, &f, [&f] { f.LyricTitleEditKeyDown(Qt::Key_Return); });
    // A name put in by the program shows from its start, as the user reads it.
    // setText moves the cursor to the end even when the text stays the same
    // (and then says nothing of a change of text).
    QObject::connect(edit, &QLineEdit::cursorPositionChanged, edit, [edit](int, int now) {
      // Moving the cursor to 0 emits this signal again, and the test for 0 ends that second call.
      // The focus test leaves the cursor alone while the user is editing.
      if (now != 0 && !edit->hasFocus()) edit->setCursorPosition(0);
    });
  }
}

// The leading :: picks the free function; without it the method would call itself without end.
QString TMainForm::CreateLyricFileName(const QString& Title, const QString& Artist, const QString& Album) {
  return ::CreateLyricFileName(Title, Artist, Album);
}

// Searches with the text in the two boxes, for a running radio or for a music track that is not
// stopped. In other states the click starts no download.
void TMainForm::LyricSearchBtnClick() {
  if (!FAdding.StopAddFiles()) return;
  const QString title = LyricTitleEdit->text();
  const QString artist = LyricArtistEdit->text();
  const bool bothGiven = !title.isEmpty() && !artist.isEmpty();
  if (FPlayback.NowPlaying().PlaybackType() == TPlaybackType::radio && !FRadio.IsVelvanneStopped()) {
    if (!bothGiven) {
      // With a name missing, the controls are switched on so that the user can fill in the empty
      // box.
      FLyricsPanel.SetLyricControlsEnabled(true);
      return;
    }
    if (!FOptions.FDownloadLyrics) return;
    FLyricsPanel.SetLyricControlsEnabled(false);
    FLyricsPanel.Downloader()->Stop();
    // An empty playlist leaves the controls off until the next title.
    if (FPlaylistStore.SelectedCount() == 0) return;
    FLyricsPanel.Downloader()->SetSongTitle(title);
    FLyricsPanel.Downloader()->SetArtist(artist);
    FLyricsPanel.Downloader()->SetAlbum(TLyricsPanel::RadioAlbum());
    // A radio title has no playlist tags behind it, so the typed names serve both as search terms
    // and as item info.
    FLyricsPanel.Downloader()->ItemInfo() = TItemInfo{title, artist, TLyricsPanel::RadioAlbum()};
    FLyricsPanel.Downloader()->Start();
  } else if (FPlayback.NowPlaying().PlaybackType() == TPlaybackType::music && FPlayback.Engine() &&
             FPlayback.Engine()->PlayerStatus2() != psStopped) {
    if (!bothGiven || !FOptions.FDownloadLyrics) return;
    FLyricsPanel.Downloader()->Stop();
    // The count is tested before the current row is looked up. The controls go off only once an
    // entry is found, so the early return leaves them as they were.
    const TPlayItem* entry = FPlaylistStore.SelectedCount() > 0 ? FPlaylistStore.EntryAt(FPlaylistStore.CurrentRow()) : nullptr;
    if (!entry) return;
    FLyricsPanel.SetLyricControlsEnabled(false);
    FLyricsPanel.Downloader()->SetSongTitle(title);
    FLyricsPanel.Downloader()->SetArtist(artist);
    // The search takes title and artist from the boxes, which the user may have edited, but the
    // album from the entry.
    FLyricsPanel.Downloader()->SetAlbum(entry->Album());
    // Saved under the entry's own tags, where its next start finds it.
    FLyricsPanel.Downloader()->ItemInfo() = TItemInfo{entry->Title(), entry->Artist(), entry->Album()};
    FLyricsPanel.Downloader()->Start();
  }
}

void TMainForm::LyricTitleEditKeyDown(int key) {
  if (key == Qt::Key_Return || key == Qt::Key_Enter) LyricSearchBtnClick();
}

// Refills the boxes and starts no search itself: music takes the entry's tags again, radio takes
// the station's title apart.
void TMainForm::ReloadLyricTitleBtnClick() {
  if (!FAdding.StopAddFiles()) return;
  if (FPlayback.NowPlaying().PlaybackType() == TPlaybackType::music && FPlayback.Engine() &&
      FPlayback.Engine()->PlayerStatus2() != psStopped) {
    if (!FOptions.FDownloadLyrics || FPlaylistStore.SelectedCount() == 0) return;
    if (const TPlayItem* entry = FPlaylistStore.EntryAt(FPlaylistStore.CurrentRow())) {
      LyricTitleEdit->setText(entry->Title());
      LyricArtistEdit->setText(entry->Artist());
    }
  } else if (FPlayback.NowPlaying().PlaybackType() == TPlaybackType::radio) {
    LyricList->clear();
    LyricStatusLabel->clear();
    // Emptied before the title is parsed, so the early returns below leave both boxes blank
    // instead of showing the previous song.
    LyricTitleEdit->clear();
    LyricArtistEdit->clear();
    Log(FPlayback.Titles().FTitleLabel);
    // "Night Owl - Blue Rain" splits into "Night Owl " and " Blue Rain"; trimmed, the first
    // becomes the artist and the second the title. A text without a dash gives one part and stops
    // at the size test.
    const QStringList parts = FPlayback.Titles().FTitleLabel.split(QLatin1Char('-'));
    if (parts.size() < 2) return;
    const QString artist = Trim(parts[0]);
    const QString title = Trim(parts[1]);
    if (artist.isEmpty() || title.isEmpty()) return;
    LyricTitleEdit->setText(title);
    LyricArtistEdit->setText(artist);
  }
}

void TMainForm::LyricPanelResize() { UpdateLyricBoxWidth(); }

void TMainForm::LyricListMouseEnter() {
  // Hovering gives the list the keyboard focus, but only while the main window is enabled and
  // visible.
  if (FPanels.MainWindowEnabled() && isVisible()) LyricList->setFocus();
}

// Counterpart of the enter handler: the focus taken by hovering is handed on to the volume bar.
void TMainForm::LyricListMouseLeave() { FPanels.FocusVolumeBar(); }
