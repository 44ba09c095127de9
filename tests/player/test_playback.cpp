// Local playback on the real main window and the real sound layer (the
// no-sound device plays at the real pace).
#include "LeaseHolder.h"
#include "MainFormFixture.h"
#include "MediaFixtures.h"
#include "ProgramFolder.h"
#include "player/UnitDialogs.h"
#include "player/UnitLog.h"
#include "player/UnitMusicPlayer.h"
#include "player/UnitPlaylistFiles.h"
#include "platform/ui/MessageBox.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <optional>
#include <set>

namespace {
// A playlist of count rows, each a copy of one fixture file.
void FillPlaylist(TMainFormFixture& f, int count, const QString& fixture = "long.mp3") {
  TMainForm& form = f.Form();
  for (int i = 0; i < count; ++i) {
    const QString path = f.Install().Root() + QString("/music/%1.mp3").arg(i);
    CopyFile(MediaFolder() + "/" + fixture, path);
    auto e = std::make_unique<TPlayItem>();
    e->SetFullFileName(path);
    e->SetTitle(QString("Title %1").arg(i));
    e->SetArtist("Artist");
    e->SetAlbum("Album");
    e->SetBitrate("8 kb/s");
    e->SetChannels("1 channel");
    e->SetCodec("MPEG-1 Audio layer 3");
    e->SetSampleRate("8000");
    e->SetDurationStr("00:00:30.000");
    form.Playlists().Selected()->push_back(std::move(e));
  }
  form.TrackList().RefreshTrackViews();
}

void SetOrder(TMainForm& form, int order) { form.PlaybackOrderList->setCurrentIndex(order); }

// What the mixer's end sync makes the window do.
void EndOfTrack(TMainForm& form) { form.HandlePlaybackFromBassThread(); }

// Whether the process has mapped FFmpeg's format library.
bool MapsFFmpeg(qint64 pid) {
  QFile maps(QString("/proc/%1/maps").arg(pid));
  return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libavformat.so");
}

struct TQuietBoxes {
  TQuietBoxes() {
    SetMessageBoxHandler([](const TMessageBoxRequest&) { return TMsgResult::Yes; });
  }
  ~TQuietBoxes() { SetMessageBoxHandler(nullptr); }
};
}  // namespace

TEST(Playback, WindowTitleLayouts) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  const char* expected[] = {"S - Al - Ar [Velvanne]", "Al - S - Ar [Velvanne]", "Ar - Al - S [Velvanne]",
                            "S - Ar - Al [Velvanne]", "Al - Ar - S [Velvanne]", "Ar - S - Al [Velvanne]"};
  for (int layout = 0; layout < 6; ++layout) {
    form.Options().FWindowTitleLayout = layout;
    EXPECT_EQ(form.PlayingDisplay().PlayWindowTitle("S", "Ar", "Al"), QString(expected[layout])) << layout;
  }
  form.Options().FWindowTitleLayout = 6;
  EXPECT_EQ(form.PlayingDisplay().PlayWindowTitle("S", "Ar", "Al"), QString());
}

// Without its own run, a right-to-left title would turn the whole caption
// right to left and put "[Velvanne]" at its left.
TEST(Playback, ARightToLeftTitleKeepsTheNameAtTheCaptionsEnd) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  const QString song = QString::fromUtf8("\u0645\u0631\u062D\u0628\u0627 (2019)");
  const QString artist = QString::fromUtf8("\u05E9\u05DC\u05D5\u05DD 2");
  for (int layout = 0; layout < 6; ++layout) {
    form.Options().FWindowTitleLayout = layout;
    const QString caption = form.PlayingDisplay().PlayWindowTitle(song, artist, "Album");
    EXPECT_TRUE(TailDrawnLast(caption, "[Velvanne]")) << layout << ": " << caption.toStdString();
    EXPECT_FALSE(caption.isRightToLeft()) << layout;
  }
  // Left-to-right titles read as before.
  form.Options().FWindowTitleLayout = 0;
  EXPECT_EQ(form.PlayingDisplay().PlayWindowTitle("S", QString::fromUtf8("\u0410\u0440"), "Al"),
            QString::fromUtf8("S - Al - \u0410\u0440 [Velvanne]"));
  FillPlaylist(f, 1);
  form.Playlists().Selected()->at(0)->SetTitle(song);
  form.PlayBtn->click();
  EXPECT_TRUE(TailDrawnLast(form.windowTitle(), "[Velvanne]")) << form.windowTitle().toStdString();
  EXPECT_EQ(form.Playback().Titles().FSelfCaption, form.windowTitle());
}

TEST(Playback, PlayPauseStopAndTheDisplay) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  FillPlaylist(f, 3);
  SetOrder(form, PlaybackOrderNormal);
  form.PlayBtn->click();  // nothing selected: the first row
  EXPECT_EQ(form.Playlists().CurrentRow(), 0);
  EXPECT_EQ(MusicPlayer->PlayerStatus2(), psPlaying);
  EXPECT_EQ(form.Playback().NowPlaying().ActivePlaylistIndex(), 0);
  EXPECT_EQ(form.windowTitle(), QString("Title 0 - Album - Artist [Velvanne]"));
  EXPECT_EQ(form.InfoLabel->text(),
            QString("Playing | 8 kb/s | 1 channel | MPEG-1 Audio layer 3 | 8000 hz | 0 times | 00:00:30.000"));
  EXPECT_EQ(form.Playback().Titles().FTitleLabel, QString("Title 0 - Album - Artist"));
  EXPECT_EQ(form.Playlists().Selected()->at(0)->PlayCount, 1);
  EXPECT_TRUE(form.Playback().PositionTimer->isActive());
  EXPECT_GT(form.Playback().NowPlaying().CurrentItemInfo().DurationBass, 0);
  EXPECT_EQ(form.Playback().NowPlaying().CurrentItemInfo().DurationAsSecInt, 30);
  EXPECT_EQ(form.StatusPanel0->text(), QString("3 files / Default"));

  form.PauseBtn->click();
  EXPECT_EQ(MusicPlayer->PlayerStatus2(), psPaused);
  EXPECT_TRUE(form.InfoLabel->text().startsWith("Paused | 8 kb/s"));
  EXPECT_FALSE(form.Playback().PositionTimer->isActive());
  form.PlayBtn->click();  // a paused engine resumes
  EXPECT_EQ(MusicPlayer->PlayerStatus2(), psPlaying);
  EXPECT_TRUE(form.InfoLabel->text().startsWith("Playing | "));
  ASSERT_TRUE(WaitFor([&] { return form.PositionLabel->text().startsWith("00:00:0") &&
                                   form.PositionLabel->text().endsWith("/00:00:30"); }, 3000))
      << form.PositionLabel->text().toStdString();

  // A second start of the same row counts once more: "1 time".
  form.StartRow(0);
  EXPECT_TRUE(form.InfoLabel->text().contains("| 1 time |")) << form.InfoLabel->text().toStdString();

  form.StopBtn->click();
  EXPECT_EQ(MusicPlayer->PlayerStatus2(), psStopped);
  EXPECT_TRUE(form.Playback().StoppedByUser());
  EXPECT_EQ(form.InfoLabel->text(), QString("Stopped"));
  EXPECT_EQ(form.windowTitle(), QString("Velvanne"));
  EXPECT_EQ(form.PositionLabel->text(), QString("00:00:00/00:00:00/00:00:00"));
  EXPECT_TRUE(form.TitleLabel->text().isEmpty());
}

TEST(Playback, NormalOrderTakesTheQueueFirst) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  FillPlaylist(f, 7);
  SetOrder(form, PlaybackOrderNormal);
  *form.Playlists().SelectedQueue() = {5, 2};
  form.TrackList().RefreshTrackViews();
  form.StartRow(0);
  EndOfTrack(form);
  EXPECT_EQ(form.Playlists().CurrentRow(), 5);
  EXPECT_EQ(*form.Playlists().SelectedQueue(), (TQueueList{2}));
  EXPECT_EQ(form.QueueListItems->rowCount(), 1);
  EndOfTrack(form);
  EXPECT_EQ(form.Playlists().CurrentRow(), 2);
  EXPECT_TRUE(form.Playlists().SelectedQueue()->empty());
  EndOfTrack(form);
  EXPECT_EQ(form.Playlists().CurrentRow(), 3);

  // Next takes the queue too; Previous ignores it.
  *form.Playlists().SelectedQueue() = {6};
  form.NextBtn->click();
  EXPECT_EQ(form.Playlists().CurrentRow(), 6);
  EXPECT_TRUE(form.Playlists().SelectedQueue()->empty());
  form.PrevBtn->click();
  EXPECT_EQ(form.Playlists().CurrentRow(), 5);
}

TEST(Playback, TheEndOfTheLastRowAndNext) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  FillPlaylist(f, 3);
  SetOrder(form, PlaybackOrderNormal);
  // Without "Playback follows cursor" the list ends after its last row.
  form.Options().FPlaybackFollowsCursor = false;
  form.StartRow(2);
  EndOfTrack(form);
  EXPECT_EQ(form.Playlists().CurrentRow(), 2);
  // Nothing plays on: the window says so as the Stop command does.
  EXPECT_EQ(form.InfoLabel->text(), QString("Stopped"));
  EXPECT_TRUE(form.TitleLabel->text().isEmpty());
  EXPECT_EQ(form.windowTitle(), QString("Velvanne"));
  EXPECT_EQ(form.PositionBar->value(), 0);
  EXPECT_EQ(form.PositionLabel->text(), QString("00:00:00/00:00:00/00:00:00"));
  EXPECT_EQ(form.TrackList().PlayingRow(), -1);
  // Next never wraps.
  form.StartRow(2);
  form.NextBtn->click();
  EXPECT_EQ(form.Playlists().CurrentRow(), 2);
  // With it, the selection on the last row wraps the end of a track to row 0.
  form.Options().FPlaybackFollowsCursor = true;
  form.StartRow(2);
  EndOfTrack(form);
  EXPECT_EQ(form.Playlists().CurrentRow(), 0);
  // The selection moved elsewhere is what plays next.
  form.TrackList().SelectTrackRow(2);
  form.NextBtn->click();
  EXPECT_EQ(form.Playlists().CurrentRow(), 2);
}

TEST(Playback, TheTitleNamesWhatPlaysWhicheverPlaylistIsShown) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  FillPlaylist(f, 3);
  form.StartRow(1);
  const QString playing = "Title 1 - Album - Artist";
  const QString caption = form.windowTitle();
  ASSERT_EQ(form.Playback().Titles().FTitleLabel, playing);
  // Another playlist is shown, with a current row of its own.
  SetDialogHandler([](const TDialogRequest&) { return QStringList{"Other"}; });
  form.AddPlaylistBtn->click();
  SetDialogHandler(nullptr);
  ASSERT_EQ(form.Playlists().SelectedIndex(), 1);
  FillPlaylist(f, 2);
  form.Playlists().Selected()->at(0)->SetTitle("Shown");
  form.Playlists().SelectedFile()->CurrentItemIndex = 0;

  form.resize(form.width() + 40, form.height());
  EXPECT_EQ(form.Playback().Titles().FTitleLabel, playing);
  EXPECT_TRUE(form.TitleLabel->text().startsWith(playing));
  EXPECT_EQ(form.windowTitle(), caption);
  // A second start hands over a file that cannot be added: nothing else
  // starts, and the title stays.
  form.AppInstancesCmdLineReceived({f.Install().Root() + "/gone.mp3"});
  EXPECT_EQ(MusicPlayer->PlayerStatus2(), psPlaying);
  EXPECT_EQ(form.Playback().Titles().FTitleLabel, playing);
  EXPECT_EQ(form.windowTitle(), caption);
  // The shown list marks nothing; the playing one marks its row.
  EXPECT_EQ(form.TrackList().PlayingRow(), -1);
  SelectListRow(form.PlaylistView, 0);
  form.PlaylistViewClick();
  EXPECT_EQ(form.TrackList().PlayingRow(), 1);
  EXPECT_EQ(form.Playback().Titles().FTitleLabel, playing);
}

TEST(Playback, TheInfoLineIsCutAtItsEndWithItsWholeTextAsHint) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  FillPlaylist(f, 1);
  form.Playlists().Selected()->at(0)->SetCodec("MPEG Audio " + QString(40, 'x') + " layer 3");
  form.show();
  form.resize(1024, 600);
  form.StartRow(0);
  const QString whole = form.InfoLabel->text();
  ASSERT_TRUE(whole.startsWith("Playing | 8 kb/s | "));
  ASSERT_GT(form.InfoLabel->fontMetrics().horizontalAdvance(whole), form.InfoLabel->contentsRect().width());
  const QString shown = form.InfoLabel->ShownText();
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(whole.startsWith(shown.chopped(1))) << shown.toStdString();
  EXPECT_LE(form.InfoLabel->fontMetrics().horizontalAdvance(shown), form.InfoLabel->contentsRect().width());
  EXPECT_EQ(form.InfoLabel->toolTip(), whole);
  // A track whose volume effect was set writes no lines about it.
  for (const QString& line : f.LogLines())
    EXPECT_FALSE(line.startsWith("handle: ") || line.startsWith("val: ") || line.startsWith("error: ")) << line.toStdString();
}

TEST(Playback, ShuffleOrderPlaysEveryRowOnceThenBuildsANewOrder) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  FillPlaylist(f, 4);
  form.Playback().ShuffleIndexes().clear();
  SetOrder(form, PlaybackOrderRepeatTrack);
  EXPECT_TRUE(form.Playback().ShuffleIndexes().empty());  // "Repeat Track" builds nothing
  SetOrder(form, PlaybackOrderShuffle);
  ASSERT_EQ(form.Playback().ShuffleIndexes().size(), 4u);
  EXPECT_EQ(form.Playback().ShuffleIndex(), -1);
  const std::vector<int32_t> order = form.Playback().ShuffleIndexes();
  std::set<int32_t> started;
  for (int i = 0; i < 4; ++i) {
    EndOfTrack(form);
    EXPECT_EQ(form.Playlists().CurrentRow(), order[size_t(i)]) << i;
    started.insert(form.Playlists().CurrentRow());
  }
  EXPECT_EQ(started.size(), 4u);
  EXPECT_TRUE(form.Playback().PositionTimer->isActive());
  // The Next button at the end of the order starts nothing.
  const int32_t last = form.Playlists().CurrentRow();
  const int starts = form.Playlists().Selected()->at(size_t(last))->PlayCount;
  form.NextBtn->click();
  EXPECT_EQ(form.Playlists().CurrentRow(), last);
  EXPECT_EQ(form.Playlists().Selected()->at(size_t(last))->PlayCount, starts);
  // The end of a track builds a new order and starts its first entry.
  EndOfTrack(form);
  EXPECT_EQ(form.Playback().ShuffleIndex(), 0);
  ASSERT_EQ(form.Playback().ShuffleIndexes().size(), 4u);
  EXPECT_EQ(form.Playlists().CurrentRow(), form.Playback().ShuffleIndexes().at(0));
  // Previous steps back through the order.
  EndOfTrack(form);
  form.PrevBtn->click();
  EXPECT_EQ(form.Playback().ShuffleIndex(), 0);
  EXPECT_EQ(form.Playlists().CurrentRow(), form.Playback().ShuffleIndexes().at(0));
}

TEST(Playback, ShuffleGoesOnAfterRowsAreRemoved) {
  TQuietBoxes boxes;
  TMainFormFixture f;
  TMainForm& form = f.Form();
  FillPlaylist(f, 6);
  SetOrder(form, PlaybackOrderShuffle);
  EndOfTrack(form);
  EndOfTrack(form);
  // Rows whose files are gone leave the list; the rest of the pass goes on
  // with the rows that are left, each once.
  QFile::remove(form.Playlists().Selected()->at(0)->FullFileName());
  QFile::remove(form.Playlists().Selected()->at(5)->FullFileName());
  std::set<QString> playedBefore;
  for (int i = 0; i <= form.Playback().ShuffleIndex(); ++i)
    playedBefore.insert(form.Playlists().Selected()->at(size_t(form.Playback().ShuffleIndexes().at(size_t(i))))->FullFileName());
  form.findChild<QAction*>("R7")->trigger();
  ASSERT_EQ(form.Playlists().SelectedCount(), 4);
  ASSERT_EQ(form.Playback().ShuffleIndexes().size(), 4u);
  std::set<int32_t> rows(form.Playback().ShuffleIndexes().begin(), form.Playback().ShuffleIndexes().end());
  EXPECT_EQ(rows, (std::set<int32_t>{0, 1, 2, 3}));
  std::set<QString> playedAfter;
  for (int i = 0; i <= form.Playback().ShuffleIndex(); ++i)
    playedAfter.insert(form.Playlists().Selected()->at(size_t(form.Playback().ShuffleIndexes().at(size_t(i))))->FullFileName());
  for (const QString& p : playedAfter) EXPECT_TRUE(playedBefore.count(p)) << p.toStdString();
  while (form.Playback().ShuffleIndex() + 1 < int32_t(form.Playback().ShuffleIndexes().size())) {
    const int32_t expected = form.Playback().ShuffleIndexes().at(size_t(form.Playback().ShuffleIndex() + 1));
    EndOfTrack(form);
    EXPECT_EQ(form.Playlists().CurrentRow(), expected);
    EXPECT_EQ(MusicPlayer->PlayerStatus2(), psPlaying);
  }
}

TEST(Playback, RandomOrderKeepsTheTimersRunning) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  FillPlaylist(f, 5);
  SetOrder(form, PlaybackOrderRandom);
  form.StartRow(0);
  for (int i = 0; i < 3; ++i) {
    EndOfTrack(form);
    EXPECT_GE(form.Playlists().CurrentRow(), 0);
    EXPECT_LT(form.Playlists().CurrentRow(), 5);
    EXPECT_TRUE(form.Playback().PositionTimer->isActive());
    EXPECT_TRUE(form.Playback().ProgressTimer->isActive());
  }
  // Repeat Track starts the same row again.
  SetOrder(form, PlaybackOrderRepeatTrack);
  const int32_t row = form.Playlists().CurrentRow();
  EndOfTrack(form);
  EXPECT_EQ(form.Playlists().CurrentRow(), row);
  EXPECT_TRUE(form.Playback().PositionTimer->isActive());
}

TEST(Playback, AnEmptyListStopsAndAFailedFileDoesNotBlockTheNext) {
  TQuietBoxes boxes;
  TMainFormFixture f;
  TMainForm& form = f.Form();
  EndOfTrack(form);
  EXPECT_TRUE(form.Playback().StoppedByUser());
  EXPECT_EQ(form.windowTitle(), QString("Velvanne"));

  FillPlaylist(f, 2);
  WriteBytes(form.Playlists().Selected()->at(0)->FullFileName(), QByteArray(4096, 'x'));
  form.StartRow(0);
  EXPECT_EQ(MusicPlayer->ErrorMsg(), 3);
  EXPECT_TRUE(f.LogLines().last().endsWith("] Player returned error code: 3")) << f.LogLines().last().toStdString();
  form.StartRow(1);
  EXPECT_EQ(MusicPlayer->ErrorMsg(), 0);
  EXPECT_EQ(MusicPlayer->PlayerStatus2(), psPlaying);
  EXPECT_EQ(form.Playlists().CurrentRow(), 1);

  QFile::remove(form.Playlists().Selected()->at(1)->FullFileName());
  form.StartRow(1);
  EXPECT_TRUE(f.LogLines().last().endsWith("] Unable to find " + form.Playlists().Selected()->at(1)->FullFileName()));
  form.StartRow(7);
  EXPECT_TRUE(f.LogLines().last().endsWith("] Reached the end of the playlist"));
}

TEST(Playback, VolumeBarAndWheel) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  FillPlaylist(f, 1);
  form.StartRow(0);
  const struct {
    int position;
    const char* shown;
  } cases[] = {{0, "200%"}, {100, "0%"}, {50, "100%"}, {25, "150%"}};
  for (const auto& c : cases) {
    form.VolumeBar->setValue(c.position);
    EXPECT_EQ(form.StatusPanel1->text(), QString(c.shown)) << c.position;
    EXPECT_EQ(form.VolumeBar->toolTip(), QString(c.shown)) << c.position;
  }
  float volume = 0;
  ASSERT_TRUE(BASS_ChannelGetAttribute(MusicPlayer->Channel(), BASS_ATTRIB_VOL, &volume));
  EXPECT_FLOAT_EQ(volume, 0.75f);

  form.findChild<QAction*>("V1")->trigger();
  EXPECT_EQ(form.VolumeBar->value(), 24);
  form.findChild<QAction*>("V2")->trigger();
  form.findChild<QAction*>("V2")->trigger();
  EXPECT_EQ(form.VolumeBar->value(), 26);
  form.VolumeBar->setValue(0);
  form.V1Click();
  EXPECT_EQ(form.VolumeBar->value(), 0);

  // The wheel anywhere over the window sets the volume while the bar has
  // the focus.
  form.activateWindow();
  form.VolumeBar->setFocus();
  ASSERT_TRUE(WaitFor([&] { return form.VolumeBar->hasFocus(); }, 2000));
  form.VolumeBar->setValue(40);
  QWheelEvent down(QPointF(5, 5), form.PlayList->viewport()->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(form.PlayList->viewport(), &down);
  EXPECT_EQ(form.VolumeBar->value(), 41);
  QWheelEvent up(QPointF(5, 5), form.PlayList->viewport()->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120),
                 Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(form.PlayList->viewport(), &up);
  EXPECT_EQ(form.VolumeBar->value(), 40);
}

TEST(Playback, SeekingInLongFilesAndWithoutALength) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  FillPlaylist(f, 1);
  form.StartRow(0);
  const int64_t real = MusicPlayer->TotalLength();
  const int width = form.PositionBar->width();
  ASSERT_GT(width, 10);

  // A shown length of ten hours of float stereo: the seek lands in the
  // middle of the file all the same.
  form.Playback().NowPlaying().CurrentItemInfo().DurationBass = int64_t(10) * 3600 * 44100 * 8;
  form.PositionBarMouseDown(QPoint(width / 2, 2));
  EXPECT_EQ(MusicPlayer->PlayerStatus2(), psPlaying);
  EXPECT_NEAR(double(MusicPlayer->Position()), real / 2.0, real * 0.05);
  EXPECT_TRUE(form.Playback().PositionTimer->isActive());
  form.PositionTimerTimer();
  EXPECT_GE(form.PositionBar->value(), 0);
  EXPECT_LT(form.PositionBar->value(), 2147483647 / 100);

  // With no length known a press does nothing.
  form.Playback().NowPlaying().CurrentItemInfo().DurationBass = 0;
  const int64_t before = MusicPlayer->Position();
  form.PositionBarMouseDown(QPoint(width - 1, 2));
  form.PositionTimerTimer();
  EXPECT_LT(MusicPlayer->Position(), before + real / 10);
  EXPECT_EQ(MusicPlayer->PlayerStatus2(), psPlaying);

  // A shown length far below the real one keeps the bar at its end.
  form.Playback().NowPlaying().CurrentItemInfo().DurationBass = 1;
  form.PositionTimerTimer();
  EXPECT_EQ(form.PositionBar->value(), 2147483647);
}

TEST(Playback, TheTitleScrollsWhenItIsWiderThanItsLabel) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  FillPlaylist(f, 1);
  form.Playlists().Selected()->at(0)->SetTitle(QString(200, 'W'));
  form.StartRow(0);
  // The window goes on answering while the engine settles after a start, so
  // on a busy machine the title may have scrolled a step or more already.
  const QString full = form.Playback().Titles().FTitleLabel + " - ";
  const QString shown = form.TitleLabel->text();
  ASSERT_EQ(shown.size(), full.size());
  EXPECT_TRUE((full + full).contains(shown)) << shown.toStdString();
  EXPECT_TRUE(full.startsWith(QString(200, 'W')));
  form.LabelScrollTimerTimer();
  EXPECT_EQ(form.TitleLabel->text(), shown.mid(1) + shown.left(1));
  EXPECT_TRUE(form.Playback().LabelScrollTimer->isActive());
  EXPECT_EQ(form.Playback().LabelScrollTimer->interval(), 200);
}

TEST(Playback, ATrackThatEndsStartsTheNextRow) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  FillPlaylist(f, 2, "short.mp3");
  SetOrder(form, PlaybackOrderNormal);
  // Without the cursor option the list ends after its last row.
  form.Options().FPlaybackFollowsCursor = false;
  form.StartRow(0);
  ASSERT_TRUE(WaitFor([&] { return form.Playlists().CurrentRow() == 1 && MusicPlayer->PlayerStatus2() == psStopped; }, 8000));
  EXPECT_EQ(form.Playlists().Selected()->at(0)->PlayCount, 1);
  EXPECT_EQ(form.Playlists().Selected()->at(1)->PlayCount, 1);
}

TEST(Playback, QuitAndStartAgainFindsPlaylistsQueueAndRow) {
  TMainFormFixture f;
  FillPlaylist(f, 4);
  SetOrder(f.Form(), PlaybackOrderShuffle);
  f.Form().VolumeBar->setValue(30);
  *f.Form().Playlists().SelectedQueue() = {3, 1};
  f.Form().StartRow(2);
  f.Reopen();
  TMainForm& form = f.Form();
  EXPECT_EQ(form.Playlists().SelectedCount(), 4);
  EXPECT_EQ(*form.Playlists().SelectedQueue(), (TQueueList{3, 1}));
  EXPECT_EQ(form.Playlists().CurrentRow(), 2);
  EXPECT_EQ(form.TrackList().SelectedTrackRow(), 2);
  EXPECT_EQ(form.VolumeBar->value(), 30);
  EXPECT_EQ(form.StatusPanel1->text(), QString("140%"));
  EXPECT_EQ(form.PlaybackOrderList->currentIndex(), PlaybackOrderShuffle);
  EXPECT_EQ(form.Playlists().Selected()->at(2)->PlayCount, 1);
}

TEST(Playback, ATrackStartTakesTheHeadOfTheQueueItStartedFrom) {
  // Two playlists; the first plays and its queue holds the next row.
  const auto twoPlaylists = [](const QString& profile) {
    QFile index(profile + "playlists.dat");
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write(("One|" + profile + "one.dat\r\nTwo|" + profile + "two.dat\r\n").toUtf8());
  };
  const struct {
    const char* name;
    bool switchPlaylist, handOver;
  } cases[] = {{"playlist switch", true, false}, {"hand-over", false, true}, {"switch and hand-over", true, true}};
  for (const auto& c : cases) {
    TMainFormFixture f(twoPlaylists);
    TMainForm& form = f.Form();
    const auto select = [&](int playlist) {
      SelectListRow(form.PlaylistView, playlist);
      form.PlaylistViewClick();
    };
    SetOrder(form, PlaybackOrderNormal);
    select(1);
    FillPlaylist(f, 2);
    *form.Playlists().SelectedQueue() = {1};
    select(0);
    FillPlaylist(f, 3);
    *form.Playlists().SelectedQueue() = {2};
    form.TrackList().RefreshTrackViews();
    form.StartRow(0);
    const QString handed = f.Install().Root() + "/handed.mp3";
    CopyFile(MediaFolder() + "/long.mp3", handed);
    // While the start of the queue head lets the window handle events.
    QTimer::singleShot(20, &form, [&] {
      if (c.switchPlaylist) select(1);
      if (c.handOver) form.AppInstancesCmdLineReceived({handed});
    });
    EndOfTrack(form);
    QApplication::processEvents();
    EXPECT_TRUE(form.Playlists().Queues()[0]->empty()) << c.name;
    EXPECT_EQ(*form.Playlists().Queues()[1], (TQueueList{1})) << c.name;
    const int target = c.switchPlaylist ? 1 : 0;
    if (c.handOver) {
      EXPECT_EQ(form.Playlists().Lists()[size_t(target)]->back()->FullFileName(), handed) << c.name;
      EXPECT_EQ(form.Playback().NowPlaying().CurrentItemInfo().FullFileName, handed) << c.name;
    } else {
      EXPECT_EQ(form.Playlists().Files()[0]->CurrentItemIndex, 2) << c.name;
    }
  }
}

// The real program adds a long command line: FFmpeg loads beside the add,
// not after it, so that a track started meanwhile does not wait for it.
TEST(Playback, TheSoundLibrariesLoadWhileALongAddRuns) {
  TTestInstall install;
  constexpr int kFiles = 4000;  // an add this long loads them beside it
  QStringList files;
  for (int i = 0; i < kFiles; ++i) {
    files << QString("%1/many/%2.mp3").arg(install.Root()).arg(i, 4, 10, QChar('0'));
    CopyFile(MediaFolder() + "/tone.mp3", files.last());
  }
  // One file whose open waits until the libraries are seen loaded keeps the
  // add running however fast the others are read, as a slow disk would.
  std::optional<TLeaseHolder> lease;
  lease.emplace(files[1]);
  ASSERT_TRUE(lease->Held());
  QProcessEnvironment env = install.Environment();
  env.insert("VELVANNE_STARTUP_MARK", "1");
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(install.Program(), files);
  ASSERT_TRUE(p.waitForStarted(5000));
  QString err;
  qsizetype savedWhenLoaded = -1;
  QElapsedTimer t;
  t.start();
  while (!err.contains("command-line files added and saved") && p.state() == QProcess::Running &&
         t.elapsed() < 60000) {
    if (savedWhenLoaded < 0 && err.contains("adding command-line files") && MapsFFmpeg(p.processId())) {
      savedWhenLoaded = SavedPaths(install).size();
      lease.reset();
    }
    p.waitForReadyRead(10);
    err += QString::fromUtf8(p.readAllStandardError());
  }
  ASSERT_TRUE(err.contains("command-line files added and saved")) << err.toStdString();
  EXPECT_GE(savedWhenLoaded, 0) << "FFmpeg never loaded";
  EXPECT_LT(savedWhenLoaded, kFiles) << "FFmpeg loaded only once the add had ended";
  EXPECT_EQ(SavedPaths(install).size(), kFiles);
  p.terminate();
  EXPECT_TRUE(p.waitForFinished(10000));
}

namespace {
// A user's double click on a row of a list: press, release, double click,
// release, as the view gets them from the window system.
void DoubleClickRow(QAbstractItemView* view, int row) {
  const QModelIndex index = view->model()->index(row, 0);
  view->scrollTo(index);
  const QPoint at = view->visualRect(index).center();
  QWidget* target = view->viewport();
  const QPointF global = target->mapToGlobal(QPointF(at));
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                            QEvent::MouseButtonRelease}) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(at), global, Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
  }
}

int PlayCountSum(TMainForm& form) {
  int sum = 0;
  for (const auto& e : *form.Playlists().Selected()) sum += e->PlayCount;
  return sum;
}
}  // namespace

// Next, Previous and Play while playing, in each playback order, from the
// third of five rows.  Random's row cannot be told, only that one starts.
TEST(Playback, TheButtonsInEachOrder) {
  enum TButton { Next, Prev, Play };
  struct TCase {
    int32_t Order;
    TButton Button;
    int Expected;  // the row, or -1: any one row started (Random), -2: by the shuffle order
    bool Starts;
  };
  const TCase cases[] = {
      {PlaybackOrderNormal, Next, 3, true},        {PlaybackOrderNormal, Prev, 1, true},
      {PlaybackOrderNormal, Play, 2, false},       {PlaybackOrderRandom, Next, -1, true},
      {PlaybackOrderRandom, Prev, -1, true},       {PlaybackOrderRandom, Play, -1, true},
      {PlaybackOrderRepeatTrack, Next, 2, true},   {PlaybackOrderRepeatTrack, Prev, 2, true},
      {PlaybackOrderRepeatTrack, Play, 2, true},   {PlaybackOrderShuffle, Next, -2, true},
      {PlaybackOrderShuffle, Prev, -2, true},      {PlaybackOrderShuffle, Play, -2, true},
  };
  TMainFormFixture f;
  TMainForm& form = f.Form();
  FillPlaylist(f, 5);
  form.Options().FPlaybackFollowsCursor = false;
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "order " << c.Order << ", button " << int(c.Button));
    SetOrder(form, PlaybackOrderNormal);  // a change to Shuffle builds a new order
    SetOrder(form, c.Order);
    int32_t expected = c.Expected;
    if (c.Order == PlaybackOrderShuffle) {
      // Two steps into the order, so that both directions have a row.
      EndOfTrack(form);
      EndOfTrack(form);
      ASSERT_EQ(form.Playback().ShuffleIndex(), 1);
      const int32_t step = c.Button == Prev ? -1 : 1;
      expected = form.Playback().ShuffleIndexes().at(size_t(form.Playback().ShuffleIndex() + step));
    } else {
      form.StartRow(2);
    }
    form.TrackList().SelectTrackRow(form.Playlists().CurrentRow());
    const int before = PlayCountSum(form);
    QPushButton* button = c.Button == Next ? form.NextBtn : c.Button == Prev ? form.PrevBtn : form.PlayBtn;
    button->click();
    EXPECT_EQ(MusicPlayer->PlayerStatus2(), psPlaying);
    EXPECT_EQ(PlayCountSum(form), before + (c.Starts ? 1 : 0));
    if (expected >= 0) {
      EXPECT_EQ(form.Playlists().CurrentRow(), expected);
    } else {
      EXPECT_GE(form.Playlists().CurrentRow(), 0);
      EXPECT_LT(form.Playlists().CurrentRow(), 5);
    }
    EXPECT_EQ(form.TrackList().PlayingRow(), form.Playlists().CurrentRow());
    EXPECT_TRUE(form.Playback().PositionTimer->isActive());
  }
}

TEST(Playback, PauseAgainResumesTheSameRow) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  FillPlaylist(f, 3);
  SetOrder(form, PlaybackOrderNormal);
  form.StartRow(1);
  form.PauseBtn->click();
  ASSERT_EQ(MusicPlayer->PlayerStatus2(), psPaused);
  EXPECT_FALSE(form.Playback().PositionTimer->isActive());
  const int count = form.Playlists().Selected()->at(1)->PlayCount;
  form.PauseBtn->click();
  EXPECT_EQ(MusicPlayer->PlayerStatus2(), psPlaying);
  EXPECT_EQ(form.Playlists().CurrentRow(), 1);
  EXPECT_EQ(form.Playlists().Selected()->at(1)->PlayCount, count);  // resumed, not started again
  EXPECT_TRUE(form.InfoLabel->text().startsWith("Playing | ")) << form.InfoLabel->text().toStdString();
  EXPECT_TRUE(form.Playback().PositionTimer->isActive());
  EXPECT_EQ(form.windowTitle(), QString("Title 1 - Album - Artist [Velvanne]"));
}

TEST(Playback, ADoubleClickInEitherListPlaysItsRow) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  FillPlaylist(f, 5);
  SetOrder(form, PlaybackOrderNormal);
  DoubleClickRow(form.PlayList, 3);
  EXPECT_EQ(form.Playlists().CurrentRow(), 3);
  EXPECT_EQ(MusicPlayer->PlayerStatus2(), psPlaying);
  EXPECT_EQ(form.TrackList().PlayingRow(), 3);

  // In the queue: the entry double-clicked plays and leaves the queue.
  *form.Playlists().SelectedQueue() = {4, 1};
  form.TrackList().RefreshTrackViews();
  DoubleClickRow(form.QueueList, 1);
  EXPECT_EQ(form.Playlists().CurrentRow(), 1);
  EXPECT_EQ(*form.Playlists().SelectedQueue(), (TQueueList{4}));
  EXPECT_EQ(form.QueueListItems->rowCount(), 1);
}
