// The cover reader's threads: quick steps through a folder of pictures end on
// the last one chosen, the reader can go while a shrink is under way, and a
// large folder is listed off the main thread.
#include "ArtTestUtil.h"
#include "metadata/UnitArtworkReader.h"
#include "platform/core/MediaInfoDll.h"

#include <QElapsedTimer>
#include <QDir>
#include <QImage>
#include <QFile>
#include <QCoreApplication>
#include <QMap>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <gtest/gtest.h>

namespace {
QCoreApplication* App() {
  static int argc = 1;
  static char name[] = "test_artworkreader";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = [] {
    auto* a = new QCoreApplication(argc, argv);
    EnsureMessageQueue();
    AttachQtEventLoop();
    return a;
  }();
  return app;
}

bool WaitFor(const std::function<bool()>& cond, int ms = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!cond()) {
    if (timer.elapsed() > ms) return false;
    App()->processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

// What the window would show.
struct TShown {
  QSize Image;
  QString Info = "none yet";
  QStringList Log;
  int Images = 0;
};

class TRecordingView : public TArtworkView {
 public:
  explicit TRecordingView(TShown& Shown) : FShown(Shown) {}
  void ShowCoverImage(const QImage& Image) override {
    FShown.Image = Image.size();
    ++FShown.Images;
  }
  void ShowCoverInfo(const QString& Text) override { FShown.Info = Text; }
  void Log(const QString& Text) override { FShown.Log << Text; }
  int32_t CoverArtListIndex() const override { return 0; }

 private:
  TShown& FShown;
};

struct TFolder {
  QTemporaryDir Dir;
  QString Track;
  QMap<QString, QSize> Shrunk;  // picture file -> shown size
  TFolder() {
    const QString d = Dir.path() + "/";
    Track = d + "track.mp3";
    QFile f(Track);
    f.open(QIODevice::WriteOnly);
    f.write("not really audio");
    const struct {
      const char* Name;
      int W, H;
    } pictures[] = {{"a.jpg", 200, 100}, {"b.jpg", 240, 120}, {"c.png", 150, 200}, {"d.jpg", 250, 250}};
    for (const auto& p : pictures) {
      EXPECT_TRUE(MakePicture(d + p.Name, p.W, p.H));
      Shrunk[d + p.Name] = QSize(300, 300 * p.H / p.W);
    }
  }
};
// Made once for the program: ffmpeg is the slow part.
TFolder& Folder() {
  static TFolder folder;
  return folder;
}
}  // namespace

TEST(ArtworkReader, QuickStepsEndOnTheLastChoice) {
  App();
  ASSERT_TRUE(MediaInfoDLL_Load());
  TFolder& folder = Folder();
  QTemporaryDir profile;
  TShown shown;
  TArtworkReader reader(std::make_unique<TRecordingView>(shown));
  reader.SetAppDataFolder(profile.path() + "/");
  reader.SetSongPath(folder.Track);
  reader.Start();
  EXPECT_TRUE(reader.IsBusy());
  ASSERT_TRUE(WaitFor([&] { return !reader.IsBusy() && shown.Images == 1 && shown.Info != "none yet"; }));
  const QStringList files = reader.ExternalArtworkFiles();
  ASSERT_EQ(files.size(), 4);
  EXPECT_EQ(shown.Log, files);
  EXPECT_EQ(shown.Image, folder.Shrunk[files[0]]);

  // Clicks faster than the shrinking: the last step is what stays.
  for (int step : {+1, +1, +1, -1, +1, -1}) step > 0 ? reader.LoadNextExternalCoverArt() : reader.LoadPrevExternalCoverArt();
  EXPECT_EQ(reader.ExternalArtworkIndex(), 2);
  EXPECT_TRUE(reader.IsBusy());
  const QString info = MediaInfoPicture(files[2]);
  ASSERT_TRUE(WaitFor([&] { return !reader.IsBusy() && shown.Info == info && shown.Image == folder.Shrunk[files[2]]; }));
  // Settled: nothing else arrives later.
  const int images = shown.Images;
  App()->processEvents();
  QThread::msleep(50);
  App()->processEvents();
  EXPECT_EQ(shown.Images, images);
  EXPECT_EQ(shown.Image, folder.Shrunk[files[2]]);
}

TEST(ArtworkReader, GoesAwayWhileWorkIsUnderWay) {
  App();
  TFolder& folder = Folder();
  QTemporaryDir profile;
  for (int round = 0; round < 5; ++round) {
    TShown shown;
    auto reader = std::make_unique<TArtworkReader>(std::make_unique<TRecordingView>(shown));
    reader->SetAppDataFolder(profile.path() + "/");
    reader->SetSongPath(folder.Track);
    reader->Start();
    ASSERT_TRUE(WaitFor([&] { return !reader->IsBusy(); }));
    reader->LoadNextExternalCoverArt();
    reader->LoadNextExternalCoverArt();
    // Its worker may be shrinking or waiting for the main thread right now.
    if (round % 2) QThread::msleep(20);
    reader.reset();
    App()->processEvents();
  }
}

// A 40,000 x 40,000 progressive JPEG as the folder's cover: told from its
// header off the main thread, which keeps answering; the logo shows.
TEST(ArtworkReader, PictureBombShowsTheLogoWithTheWindowAnswering) {
  App();
  QTemporaryDir dir, profile;
  const QString d = dir.path() + "/";
  QFile track(d + "track.mp3");
  ASSERT_TRUE(track.open(QIODevice::WriteOnly));
  track.write("not really audio");
  track.close();
  QFile cover(d + "cover.jpg");
  ASSERT_TRUE(cover.open(QIODevice::WriteOnly));
  cover.write(FlatJpeg(40000, 40000, true));
  cover.close();
  const QString logo = profile.path() + "/logo.png";
  ASSERT_TRUE(QImage(40, 30, QImage::Format_RGB32).save(logo));

  TShown shown;
  TArtworkReader reader(std::make_unique<TRecordingView>(shown));
  reader.SetAppDataFolder(profile.path() + "/");
  reader.SetDefaultImgPath(logo);
  reader.SetSongPath(d + "track.mp3");
  ResetPeakResident();
  reader.Start();
  QElapsedTimer wait, gap;
  qint64 longest = 0;
  for (wait.start(), gap.start(); (reader.IsBusy() || shown.Images == 0) && wait.elapsed() < 20000;) {
    App()->processEvents(QEventLoop::AllEvents, 5);
    longest = std::max(longest, gap.restart());
    QThread::msleep(1);
  }
  EXPECT_FALSE(reader.IsBusy());
  EXPECT_EQ(shown.Image, QSize(40, 30));
  EXPECT_LT(longest, 200) << "the main thread was held for " << longest << " ms";
  EXPECT_LT(PeakResidentKb(), 300 * 1024);
}

TEST(ArtworkReader, AFolderOfManyFilesIsListedOffTheMainThread) {
  App();
  ASSERT_TRUE(MediaInfoDLL_Load());
  QTemporaryDir dir;
  const QString track = dir.filePath("track.mp3");
  for (int i = 0; i < 20000; ++i) {
    if (i == 0) {
      QFile f(track);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QFile f(dir.filePath(QString("%1.mp3").arg(i)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // What listing the folder costs once its names are cached.
  QElapsedTimer t;
  qint64 entries = 0, listNs = 0;
  for (int pass = 0; pass < 2; ++pass) {
    t.start();
    entries = QDir(dir.path()).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted).size();
    listNs = t.nsecsElapsed();
  }
  ASSERT_EQ(entries, 20001);
  QTemporaryDir profile;
  TShown shown;
  TArtworkReader reader(std::make_unique<TRecordingView>(shown));
  reader.SetAppDataFolder(profile.path() + "/");
  reader.SetSongPath(track);
  reader.Start();
  // The main thread's part of the search: the longest it spends handling
  // one batch of events.
  qint64 longestNs = 0;
  t.start();
  while (reader.IsBusy() && t.elapsed() < 20000) {
    QElapsedTimer batch;
    batch.start();
    App()->processEvents(QEventLoop::AllEvents, 10);
    longestNs = std::max(longestNs, batch.nsecsElapsed());
    QThread::usleep(200);
  }
  ASSERT_FALSE(reader.IsBusy());
  EXPECT_TRUE(reader.ExternalArtworkFiles().isEmpty());
  std::printf("listing %lld us, longest batch %lld us\n", (long long)listNs / 1000, (long long)longestNs / 1000);
  EXPECT_LT(longestNs, listNs / 2);
}
