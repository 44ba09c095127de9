// The cover box of the real main window: pictures beside the music and in
// its tags (written by mutagen), shrunk to 300 pixels wide, described as the
// mediainfo command describes them, and stepped through with the arrows.
#include "MainFormFixture.h"
#include "MediaFixtures.h"
#include "metadata/ArtTestUtil.h"
#include "metadata/UnitArtworkReader.h"
#include "platform/audio/AudioFixtures.h"
#include "platform/audio/IcyServer.h"
#include "player/UnitCoverPanel.h"
#include "player/UnitMainViews.h"
#include "player/UnitPlayerOptions.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// One track in a folder of its own; returns the track's path.
QString AddTrack(TMainFormFixture& f, const QString& folder) {
  const QString path = f.Install().Root() + "/" + folder + "/track.mp3";
  CopyFile(MediaFolder() + "/long.mp3", path);
  auto e = std::make_unique<TPlayItem>();
  e->SetFullFileName(path);
  e->SetTitle(folder);
  f.Form().Playlists().Selected()->push_back(std::move(e));
  f.Form().TrackList().RefreshTrackViews();
  return path;
}

// Writes the picture file into the mp3's ID3v2 tag as its front cover.
void EmbedPicture(const QString& mp3, const QString& picture, const QString& mime) {
  const QString script =
      "import sys\n"
      "from mutagen.id3 import ID3, APIC\n"
      "t = ID3()\n"
      "t.add(APIC(encoding=3, mime=sys.argv[3], type=3, desc='', data=open(sys.argv[2], 'rb').read()))\n"
      "t.save(sys.argv[1])\n";
  int code = -1;
  RunTool("/usr/bin/python3", {"-c", script, mp3, picture, mime}, &code);
  ASSERT_EQ(code, 0);
}

// The picture the reader gave the box (the box may show it smaller).
QSize CoverSize(TMainForm& form) { return form.CoverImage->Picture().size(); }

// Plays the row and waits until the reader has shown something new.
void PlayAndWait(TMainForm& form, int row, const QString& info) {
  form.CoverArtInfoLabel->setText("waiting");
  form.StartRow(row);
  ASSERT_TRUE(WaitFor([&] { return form.CoverArtInfoLabel->text() == info && !form.Cover().ArtworkReader()->IsBusy(); }))
      << form.CoverArtInfoLabel->text().toStdString() << " != " << info.toStdString();
}
}  // namespace

// No main window: the reader reports to the cover panel it is given, which
// follows the options it was made with.
TEST(CoverPanel, TheReaderReportsToItsPanel) {
  TestApp();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir().mkpath(dir.filePath("music")) && QDir().mkpath(dir.filePath("profile")));
  const QString track = dir.filePath("music/track.mp3");
  CopyFile(MediaFolder() + "/long.mp3", track);
  const QString picture = dir.filePath("music/a.png");
  ASSERT_TRUE(MakePicture(picture, 600, 400));
  TPictureLabel image;
  TElidedLabel info("waiting");
  TPlayerOptions options;
  options.FCoverArtList = 1;
  TCoverPanel panel(options);
  panel.Lend(&image, &info);
  TArtworkReader reader(panel.MakeView());
  reader.SetAppDataFolder(dir.filePath("profile") + "/");
  reader.SetSongPath(track);
  reader.Start();
  // Without the MediaInfo library loaded the caption may be empty; that it
  // was written is what counts here.
  ASSERT_TRUE(WaitFor([&] {
    return image.Picture().size() == QSize(300, 200) && info.text() != "waiting" && !reader.IsBusy();
  })) << image.Picture().width() << " " << info.text().toStdString();

  // The logo is shown whole and takes the caption away.
  panel.ShowCover(picture);
  EXPECT_EQ(image.Picture().size(), QSize(600, 400));
  EXPECT_EQ(info.text(), QString());
}

TEST(Cover, FolderPicturesAreShrunkAndSteppedThrough) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  const QString track = AddTrack(f, "two");
  const QString dir = QFileInfo(track).absolutePath();
  ASSERT_TRUE(MakePicture(dir + "/a.png", 600, 400));
  ASSERT_TRUE(MakePicture(dir + "/b.JPG", 1000, 500));
  form.Options().FCoverArtList = 1;  // no embedded picture: the folder is used anyway

  form.CoverArtInfoLabel->setText("waiting");
  form.StartRow(0);
  ASSERT_TRUE(WaitFor([&] { return form.Cover().ArtworkReader()->ExternalArtworkFiles().size() == 2 &&
                                   form.CoverArtInfoLabel->text() != "waiting"; }));
  const QStringList listed = form.Cover().ArtworkReader()->ExternalArtworkFiles();
  EXPECT_EQ(QSet<QString>(listed.begin(), listed.end()), (QSet<QString>{dir + "/a.png", dir + "/b.JPG"}));
  for (const QString& file : listed) EXPECT_TRUE(f.LogLines().contains(file)) << file.toStdString();
  const auto expectShown = [&](int index) {
    const QString file = listed[index];
    const QSize size = file.endsWith(".png") ? QSize(300, 200) : QSize(300, 150);
    ASSERT_TRUE(WaitFor([&] {
      return CoverSize(form) == size && form.CoverArtInfoLabel->text() == MediaInfoPicture(file) &&
             !form.Cover().ArtworkReader()->IsBusy();
    })) << file.toStdString();
  };
  expectShown(0);
  EXPECT_TRUE(QFileInfo::exists(f.Profile() + (listed[0].endsWith(".png") ? "cover.png" : "cover.jpg")));

  form.PrevArtworkBtn->click();  // on the first picture: nothing happens
  EXPECT_EQ(form.Cover().ArtworkReader()->ExternalArtworkIndex(), 0);
  form.NextArtworkBtn->click();
  expectShown(1);
  form.NextArtworkBtn->click();  // on the last: nothing happens
  EXPECT_EQ(form.Cover().ArtworkReader()->ExternalArtworkIndex(), 1);
  form.PrevArtworkBtn->click();
  expectShown(0);
}

TEST(Cover, BmpFilesAndEmbeddedPictures) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  const QString pictures = f.Install().Root() + "/pictures/";
  QDir().mkpath(pictures);
  ASSERT_TRUE(MakePicture(pictures + "front.jpg", 800, 800));
  ASSERT_TRUE(MakePicture(pictures + "front.bmp", 120, 90));
  const QString bmpFolder = AddTrack(f, "bmp");
  CopyFile(pictures + "front.bmp", QFileInfo(bmpFolder).absolutePath() + "/folder.bmp");
  EmbedPicture(AddTrack(f, "embedded-jpeg"), pictures + "front.jpg", "image/jpeg");
  EmbedPicture(AddTrack(f, "embedded-bmp"), pictures + "front.bmp", "image/bmp");
  const QString broken = AddTrack(f, "broken");
  WriteBytes(QFileInfo(broken).absolutePath() + "/cover.jpg", "\xFF\xD8\xFF\xE0 truncated");
  const QSize logo = QImage(f.Install().Bin() + "/logo.png").size();
  ASSERT_FALSE(logo.isEmpty());

  // A BMP file beside the music is shown as it is.
  PlayAndWait(form, 0, MediaInfoPicture(pictures + "front.bmp"));
  EXPECT_EQ(CoverSize(form), QSize(120, 90));
  // No picture file: the tag's JPEG, shrunk; then the tag's BMP as it is.
  PlayAndWait(form, 1, MediaInfoPicture(pictures + "front.jpg"));
  EXPECT_EQ(CoverSize(form), QSize(300, 300));
  EXPECT_EQ(Probe(f.Profile() + "cover.jpg"), QString("mjpeg 300x300"));
  PlayAndWait(form, 2, MediaInfoPicture(pictures + "front.bmp"));
  EXPECT_EQ(CoverSize(form), QSize(120, 90));
  // A picture that cannot be decoded: the logo, not the last track's cover.
  PlayAndWait(form, 3, "");
  EXPECT_EQ(CoverSize(form), logo);
}

TEST(Cover, CoversAndTheLogoAreShownWholeAtAnyWindowSize) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  const struct {
    const char* folder;
    int width, height;
    QSize given;  // as the reader hands it over, 300 pixels wide
  } cases[] = {{"square", 600, 600, {300, 300}}, {"page", 300, 600, {300, 600}}};
  for (const auto& c : cases) {
    const QString track = AddTrack(f, c.folder);
    ASSERT_TRUE(MakePicture(QFileInfo(track).absolutePath() + "/cover.jpg", c.width, c.height));
  }
  form.show();
  const auto expectWhole = [&](QSize given) {
    const QSize shown = form.CoverImage->pixmap().deviceIndependentSize().toSize();
    const QSize room = form.CoverImage->contentsRect().size();
    EXPECT_LE(shown.width(), room.width());
    EXPECT_LE(shown.height(), room.height());
    EXPECT_LE(form.CoverImage->height(), form.CoverPanel->height());
    // Proportions kept, and it fills the room one way.
    EXPECT_NEAR(double(shown.width()) / shown.height(), double(given.width()) / given.height(), 0.02);
    EXPECT_TRUE(shown.width() >= room.width() - 1 || shown.height() >= room.height() - 1)
        << shown.width() << "x" << shown.height() << " in " << room.width() << "x" << room.height();
  };
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(cases[row].folder);
    form.resize(1222, 667);
    form.CoverArtInfoLabel->setText("waiting");
    form.StartRow(row);
    ASSERT_TRUE(WaitFor([&] { return CoverSize(form) == cases[row].given && !form.Cover().ArtworkReader()->IsBusy(); }));
    expectWhole(cases[row].given);
    for (const QSize window : {QSize(1024, 600), QSize(1366, 768), QSize(1920, 1080)}) {
      form.resize(window);
      QApplication::processEvents();
      expectWhole(cases[row].given);
    }
  }
  form.StopBtn->click();  // the logo, 300 by 300
  expectWhole(QSize(1, 1));
}

// The logo stands in no cover's place: the last cover's caption goes with
// it, after Stop and while a station plays.
TEST(Cover, TheLogoTakesTheLastCoversCaptionAway) {
  AudioFixtures::TIcyServer server;
  ASSERT_TRUE(server.Start(AudioFixtures::RadioMp3(6)));
  TMainFormFixture f;
  TMainForm& form = f.Form();
  const QString track = AddTrack(f, "covered");
  const QString cover = QFileInfo(track).absolutePath() + "/cover.jpg";
  ASSERT_TRUE(MakePicture(cover, 900, 900));
  const QString caption = MediaInfoPicture(cover);
  ASSERT_FALSE(caption.isEmpty());
  const QSize logo = QImage(f.Install().Bin() + "/logo.png").size();

  PlayAndWait(form, 0, caption);
  form.StopBtn->click();
  EXPECT_EQ(form.CoverArtInfoLabel->text(), QString());
  EXPECT_EQ(CoverSize(form), logo);

  PlayAndWait(form, 0, caption);
  form.PlayRadio(server.Url("/icy.mp3"));
  ASSERT_TRUE(WaitFor([&] { return !form.Radio().RadioThreadRunning() && form.InfoLabel->text() == "Playing"; }, 8000))
      << form.InfoLabel->text().toStdString();
  EXPECT_EQ(form.CoverArtInfoLabel->text(), QString());
  EXPECT_EQ(CoverSize(form), logo);
  form.StopBtn->click();
  EXPECT_EQ(form.CoverArtInfoLabel->text(), QString());
}
