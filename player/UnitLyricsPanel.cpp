/*
 * Shows the lyric for a starting row or a radio title in controls the main window lends it. For a
 * row it tries the local file first and turns to the downloader, if the options allow, when that
 * was not read; a radio title goes straight to the downloader. The downloader is stopped, given
 * the names and started, and reports back through the overrides, which fill the list and switch
 * the controls on again. The album kept here serves both paths and goes into the local file's
 * name.
 */
#include "player/UnitLyricsPanel.h"

#include "platform/core/TextUtils.h"
#include "player/UnitLogLines.h"
#include "player/UnitMainViews.h"
#include "player/UnitPlayerOptions.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>
#include <initializer_list>

void TLyricsPanel::SetLyricControlsEnabled(bool enabled) {
  for (QWidget* w : std::initializer_list<QWidget*>{FControls.LyricSearchBtn, FControls.LyricTitleEdit,
                                                    FControls.LyricArtistEdit, FControls.LyricSourceList,
                                                    FControls.ReloadLyricTitleBtn})
    if (w) w->setEnabled(enabled);
}

void TLyricsPanel::UpdateLyricBoxWidth() {
  QListWidget* list = FControls.LyricList;
  if (!list) return;
  const QFontMetrics metrics(list->font());
  int widest = 0;
  for (int i = 0; i < list->count(); ++i)
    widest = std::max(widest, metrics.horizontalAdvance(list->item(i)->text() + QLatin1Char('x')));
  // The added 'x' leaves one character of room after the text, and 20 pixels come on top: a widest
  // row of 200 with its 'x' gives 220, and an empty list gives 20.
  FLyricBoxWidth = widest + 20;
  // The list's scroll extent follows its items' widths.
  for (int i = 0; i < list->count(); ++i) {
    QListWidgetItem* item = list->item(i);
    // A row with one line break counts as 2 lines, so at a line spacing of 15 its height is 32.
    const int lines = int(item->text().count(QLatin1Char('\n'))) + 1;
    item->setSizeHint(QSize(FLyricBoxWidth, metrics.lineSpacing() * lines + 2));
  }
}

int32_t TLyricsPanel::LyricSourceIndex() const {
  // QComboBox reports -1 when nothing is selected, so callers may see -1 as well as 0.
  return FControls.LyricSourceList ? FControls.LyricSourceList->currentIndex() : 0;
}

bool TLyricsPanel::LogLyricFailures() const { return FOptions.FLogLyricFail; }

void TLyricsPanel::ShowLyricStatus(const QString& text) {
  if (FControls.LyricStatusLabel) FControls.LyricStatusLabel->setText(text);
}

void TLyricsPanel::ShowLyricLines(const QStringList& lines) {
  QListWidget* list = FControls.LyricList;
  if (!list) return;
  list->setUpdatesEnabled(false);
  list->clear();
  for (const QString& line : lines) list->addItem(Trim(line));
  list->setUpdatesEnabled(true);
  UpdateLyricBoxWidth();
  // A single line leaves the status text alone; only two or more count as a loaded lyric.
  if (lines.size() > 1) ShowLyricStatus(QStringLiteral("Loaded downloaded lyric"));
}

void TLyricsPanel::RestoreLyricControls(const QString& title, const QString& artist, const QString& album) {
  if (FControls.LyricTitleEdit) FControls.LyricTitleEdit->setText(title);
  if (FControls.LyricArtistEdit) FControls.LyricArtistEdit->setText(artist);
  FLyricAlbumStr = album;
  SetLyricControlsEnabled(true);
}

void TLyricsPanel::ShowLyricOfPlayingRow() {
  // The names come from the edits and the stored album, so the caller must set all three first.
  const QString title = FControls.LyricTitleEdit->text();
  const QString artist = FControls.LyricArtistEdit->text();
  const QString album = LyricAlbum();
  const QString path = Downloader()->LyricFolder() + ::CreateLyricFileName(title, artist, album);
  // Stays Missing when local lyrics are switched off, which skips the local branch without a log
  // line.
  TProfileRead read = TProfileRead::Missing;
  const QStringList lines = FOptions.FShowDownloadedLyrics ? ReadLyricFile(path, &read) : QStringList();
  if (read == TProfileRead::Refused) LogLine(QStringLiteral("Unable to read the lyric file ") + path + QStringLiteral(", left as it is"));
  if (read == TProfileRead::Read) {
    FControls.LyricList->clear();
    FControls.LyricList->addItems(lines);
    FControls.LyricStatusLabel->setText(QStringLiteral("Loaded local lyric file"));
    SetLyricControlsEnabled(true);
    UpdateLyricBoxWidth();
  } else if (FOptions.FDownloadLyrics) {
    Downloader()->Stop();
    Downloader()->SetSongTitle(title);
    Downloader()->SetArtist(artist);
    Downloader()->SetAlbum(album);
    Downloader()->ItemInfo() = TItemInfo{title, artist, album};
    Downloader()->Start();
  } else {
    SetLyricControlsEnabled(true);
  }
}

void TLyricsPanel::StartRadioLyricDownload(const QString& streamTitle, bool playlistEmpty) {
  FControls.LyricList->clear();
  FControls.LyricStatusLabel->clear();
  FControls.LyricTitleEdit->clear();
  FControls.LyricArtistEdit->clear();
  LogLine(streamTitle);
  const QStringList parts = streamTitle.split(QLatin1Char('-'));
  // "Artist - Song" splits into "Artist " and " Song", and trimming removes the spaces; without a
  // hyphen both names stay empty and no lookup starts.
  const QString artist = parts.size() >= 2 ? Trim(parts[0]) : QString();
  const QString title = parts.size() >= 2 ? Trim(parts[1]) : QString();
  if (artist.isEmpty() || title.isEmpty()) {
    SetLyricControlsEnabled(true);
    return;
  }
  FControls.LyricTitleEdit->setText(title);
  FControls.LyricArtistEdit->setText(artist);
  SetLyricAlbum(RadioAlbum());
  SetLyricControlsEnabled(false);
  // Comes before the playlist test, so the previous title's download is stopped even when no new
  // one follows.
  Downloader()->Stop();
  // An empty playlist leaves the controls off until the next title.
  if (playlistEmpty) return;
  Downloader()->SetSongTitle(title);
  Downloader()->SetArtist(artist);
  Downloader()->SetAlbum(RadioAlbum());
  Downloader()->ItemInfo() = TItemInfo{title, artist, RadioAlbum()};
  Downloader()->Start();
}

void TLyricsPanel::ClearLyricLines() { FControls.LyricList->clear(); }

void TLyricsPanel::ClearLyricNames() {
  FControls.LyricTitleEdit->clear();
  FControls.LyricArtistEdit->clear();
}
