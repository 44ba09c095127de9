// What the main window looks like in its main states, pixel for pixel,
// against the pictures kept in data/pictures.  A change to how the window is
// built inside must leave them alike; a change meant to show differently
// writes them anew:  VV_WRITE_PICTURES=1 ctest -R test_player_pictures
// A failed comparison leaves the picture it got in <build>/test-pictures.
#include "MainFormFixture.h"
#include "MediaFixtures.h"
#include "QuietBoxes.h"
#include "platform/audio/Bass.h"
#include "player/UnitMainGlobals.h"
#include "player/UnitRadioRecordOptions.h"
#include "metadata/UnitArtworkReader.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTemporaryDir>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

QString PictureFolder() { return qEnvironmentVariable("VV_SOURCE_DIR") + "/tests/player/data/pictures/"; }
bool Writing() { return qEnvironmentVariableIntValue("VV_WRITE_PICTURES") != 0; }

// What decides the pixels besides our code: Qt, its style, the font that
// fontconfig gives for the default one, the screen.  Pictures made under
// another are not compared (the test says so and skips).
QString Rendering() {
  const QFont font = QApplication::font();
  const QFontInfo info(font);
  const QScreen* screen = QApplication::primaryScreen();
  return QString("Qt %1; style %2; font %3 %4pt; screen %5x%6 at %7 dpi\n")
      .arg(QLatin1String(qVersion()), QApplication::style()->name(), info.family())
      .arg(info.pointSizeF())
      .arg(screen->size().width())
      .arg(screen->size().height())
      .arg(screen->logicalDotsPerInch());
}

// The picture of the window once two grabs 150 ms apart are alike; the
// parts that follow the clock (the position while a track plays) are
// painted over.
QImage Settled(QWidget& window, const std::vector<QWidget*>& clocked) {
  const auto grab = [&] {
    QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QPainter p(&image);
    for (QWidget* w : clocked) p.fillRect(QRect(w->mapTo(&window, QPoint(0, 0)), w->size()), Qt::magenta);
    return image;
  };
  QImage last = grab();
  for (int round = 0; round < 40; ++round) {
    WaitFor([] { return false; }, 150);
    QImage now = grab();
    if (now == last) return now;
    last = now;
  }
  ADD_FAILURE() << "the window kept changing";
  return last;
}

// Pixels that differ, and the box around them.
std::pair<int, QRect> Difference(const QImage& a, const QImage& b) {
  int count = 0;
  QRect box;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) {
        ++count;
        box |= QRect(x, y, 1, 1);
      }
  return {count, box};
}

// A profile whose settings hold lines; no lyric is fetched from the sites
// (the answer's time would decide what the picture shows).
std::function<void(const QString&)> Settings(const QByteArray& lines = {}) {
  return [lines](const QString& profile) { WriteBytes(profile + "settings.ini", "[settings]\r\nlyric=0\r\n" + lines); };
}

class Pictures : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    const QString kept = QString::fromUtf8(FileBytes(PictureFolder() + "rendering.txt"));
    if (Writing()) {
      QDir().mkpath(PictureFolder());
      WriteBytes(PictureFolder() + "rendering.txt", Rendering().toUtf8());
    } else if (kept != Rendering()) {
      GTEST_SKIP() << "the pictures were made under " << kept.toStdString() << "this machine renders with "
                   << Rendering().toStdString();
    }
  }

  void TearDown() override {
    if (RadioStream != 0) {
      BASS_StreamFree(RadioStream);
      RadioStream = 0;
    }
    std::lock_guard<std::mutex> lock(RecordLock);
    IsRecording = false;
    IsRawRecording = false;
    RawRecordInfo = {};
  }

  // The window as the picture kept under name shows it.
  void Expect(TMainFormFixture& f, const char* name, std::vector<QWidget*> clocked = {}) {
    const QImage got = Settled(f.Form(), clocked);
    const QString file = PictureFolder() + name + ".png";
    if (Writing()) {
      ASSERT_TRUE(got.save(file)) << file.toStdString();
      return;
    }
    const QImage kept = QImage(file).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(kept.isNull()) << file.toStdString() << " is missing";
    bool same = got.size() == kept.size();
    QString detail = QString("size %1x%2, kept %3x%4").arg(got.width()).arg(got.height()).arg(kept.width()).arg(kept.height());
    if (same) {
      const auto [count, box] = Difference(got, kept);
      same = count == 0;
      detail = QString("%1 pixels differ within %2,%3 %4x%5")
                   .arg(count).arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height());
    }
    if (same) return;
    const QString out = qEnvironmentVariable("VV_BUILD_DIR") + "/test-pictures/";
    QDir().mkpath(out);
    got.save(out + name + ".png");
    ADD_FAILURE() << name << ": " << detail.toStdString() << "; the picture got is " << (out + name).toStdString()
                  << ".png";
  }

  // Rows of 30 s of silence, tagged as the adding would tag them.
  static void AddRows(TMainFormFixture& f, const QStringList& titles, const QString& folder = "music") {
    TMainForm& form = f.Form();
    for (int i = 0; i < titles.size(); ++i) {
      const QString path = f.Install().Root() + QString("/%1/%2.mp3").arg(folder).arg(i);
      CopyFile(MediaFolder() + "/long.mp3", path);
      auto e = std::make_unique<TPlayItem>();
      e->SetFullFileName(path);
      e->SetTitle(titles[i]);
      e->SetArtist("Ana");
      e->SetAlbum("Dusk");
      e->SetBitrate("8 kb/s");
      e->SetChannels("1 channel");
      e->SetCodec("MPEG-1 Audio layer 3");
      e->SetSampleRate("8000");
      e->SetDurationStr("00:00:30.000");
      form.Playlists().Selected()->push_back(std::move(e));
    }
    form.TrackList().RefreshTrackViews();
  }
  // Tags short enough for the title to stand still.
  static void AddRows(TMainFormFixture& f) { AddRows(f, {"One", "Two", "Three"}); }

  // The position follows the clock while a track plays.
  static std::vector<QWidget*> Position(TMainFormFixture& f) {
    return {f.Find<QWidget>("PositionLabel"), f.Find<QWidget>("PositionBar")};
  }

  static void Play(TMainFormFixture& f, int row) {
    f.Form().StartRow(row);
    ASSERT_TRUE(WaitFor([&] { return f.Form().InfoLabel->text().startsWith("Playing"); }));
    ASSERT_TRUE(WaitFor([&] { return !f.Form().Cover().ArtworkReader()->IsBusy(); }));
  }
};

}  // namespace

TEST_F(Pictures, FirstStart) {
  TMainFormFixture f({}, true);
  Expect(f, "first-start");
}

TEST_F(Pictures, Rows) {
  TMainFormFixture f(Settings());
  AddRows(f);
  Expect(f, "rows");
}

TEST_F(Pictures, PlayingAndPaused) {
  TMainFormFixture f(Settings());
  AddRows(f);
  Play(f, 1);
  Expect(f, "playing", Position(f));
  f.Find<QPushButton>("PauseBtn")->click();
  ASSERT_TRUE(f.Form().InfoLabel->text().startsWith("Paused"));
  Expect(f, "paused", Position(f));
}

TEST_F(Pictures, Queue) {
  TMainFormFixture f(Settings());
  AddRows(f);
  QTreeView* list = f.Find<QTreeView>("PlayList");
  list->selectionModel()->select(list->model()->index(2, 0),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  f.Find<QAction>("A2")->trigger();
  list->selectionModel()->select(list->model()->index(0, 0),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  f.Find<QAction>("A2")->trigger();
  ASSERT_EQ(f.Find<QTreeView>("QueueList")->model()->rowCount(), 2);
  Expect(f, "queue");
}

TEST_F(Pictures, Shuffle) {
  TMainFormFixture f(Settings());
  AddRows(f);
  f.Find<QComboBox>("PlaybackOrderList")->setCurrentIndex(3);
  Expect(f, "shuffle");
}

// A raw recording of a station (a local file played as the station).
TEST_F(Pictures, Recording) {
  TQuietBoxes boxes;
  TMainFormFixture f(Settings());
  TMainForm& form = f.Form();
  QTemporaryDir out;
  TRadioRecordOptionsForm options(&form, &form.Hosts());
  RadioRecordOptionsForm = &options;
  options.RecordSaveEdit->setText(out.path() + "/");
  form.RadioViewClick();
  const QString station = out.filePath("station.mp3");
  CopyFile(MediaFolder() + "/long.mp3", station);
  RadioStream = BASS_StreamCreateFile(station, 0, 0, BASS_UNICODE);
  ASSERT_NE(RadioStream, 0u);
  ASSERT_TRUE(BASS_ChannelPlay(RadioStream, 0));
  form.Playback().NowPlaying().SetPlaybackType(TPlaybackType::radio);
  SendMessage(MainWindowHandle, WM_PLAYER_HUB, WPARAM(THubCode::StationName), reinterpret_cast<LPARAM>("Rock FM"));
  SendMessage(MainWindowHandle, WM_PLAYER_HUB, WPARAM(THubCode::ConnectionStatus), reinterpret_cast<LPARAM>("ICY 200 OK"));
  form.RadioRecordFormatList->setCurrentIndex(4);
  f.Find<QPushButton>("RecordRadioBtn")->click();
  ASSERT_TRUE(IsRecording);
  Expect(f, "recording");
  form.StopRadioRecording();
  RadioRecordOptionsForm = nullptr;
}

// A lyric file kept from an earlier download is shown while its song plays.
TEST_F(Pictures, Lyric) {
  TMainFormFixture f([](const QString& profile) {
    Settings()(profile);
    QDir().mkpath(profile + "lyric");
    WriteBytes(profile + "lyric/One_Ana_Dusk.txt",
               "\xEF\xBB\xBF" "Down by the water\r\nthe lanterns burn\r\n\r\nand night comes slow\r\n");
  });
  AddRows(f);
  Play(f, 0);
  ASSERT_EQ(f.Find<QLabel>("LyricStatusLabel")->text(), QString("Loaded local lyric file"));
  Expect(f, "lyric", Position(f));
}

// A picture beside the music is its cover.
TEST_F(Pictures, Cover) {
  TMainFormFixture f(Settings());
  AddRows(f, {"Two"}, "album");
  QImage picture(600, 400, QImage::Format_RGB32);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x * 255 / 600, y * 255 / 400, 128));
  ASSERT_TRUE(picture.save(f.Install().Root() + "/album/cover.png"));
  f.Form().CoverArtInfoLabel->setText("waiting");
  Play(f, 0);
  ASSERT_TRUE(WaitFor([&] {
    return f.Form().CoverArtInfoLabel->text() != "waiting" && !f.Form().Cover().ArtworkReader()->IsBusy();
  }));
  Expect(f, "cover", Position(f));
}

TEST_F(Pictures, Skin) {
  TMainFormFixture f(Settings("skin2=2\r\n"));  // Sandstone; a first start shows Graphite
  AddRows(f);
  Expect(f, "skin");
}
