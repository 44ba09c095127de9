// Cover resizing with libjpeg and Qt on pictures made by ffmpeg, checked by
// ffprobe; picture descriptions compared with the mediainfo command.
#include "ArtTestUtil.h"
#include "metadata/UnitArtworkInfo.h"
#include "metadata/UnitImageResize.h"
#include "platform/core/MediaInfoDll.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
QByteArray Bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void Write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}
}  // namespace

TEST(ImageResize, CoverHeightRoundsHalfToEven) {
  const struct {
    int64_t W, H;
    int32_t Expected;
  } cases[] = {{1000, 500, 150}, {500, 333, 200}, {100, 50, 150}, {600, 5, 2},  {600, 7, 4},
               {120, 11, 28},    {1000, 1, 1},    {300, 300, 300},  {1, 60000, 0}, {0, 10, 0}};
  for (const auto& c : cases) EXPECT_EQ(CoverHeight(c.W, c.H), c.Expected) << c.W << "x" << c.H;
}

TEST(ImageResize, FilesAndStreamsBecome300Wide) {
  QTemporaryDir dir;
  const QString d = dir.path() + "/";
  const struct {
    const char* Name;
    int W, H;
    QStringList Extra;
    const char* Expected;  // ffprobe's codec, width and height
  } cases[] = {
      {"wide.jpg", 1000, 500, {}, "mjpeg 300x150"},
      {"narrow.jpg", 100, 50, {}, "mjpeg 300x150"},
      {"gray.jpg", 640, 480, {"-pix_fmt", "gray"}, "mjpeg 300x225"},
      {"thin.jpg", 1000, 2, {"-pix_fmt", "yuvj444p"}, "mjpeg 300x1"},
      {"big.jpg", 2400, 1600, {}, "mjpeg 300x200"},  // decoded at a reduced scale
      {"odd.png", 500, 333, {}, "png 300x200"},
      {"alpha.png", 600, 600, {"-pix_fmt", "rgba"}, "png 300x300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString in = d + c.Name;
    ASSERT_TRUE(MakePicture(in, c.W, c.H, c.Extra));
    const bool jpeg = in.endsWith(".jpg");
    const QString outFile = d + "out" + (jpeg ? ".jpg" : ".png");
    const QString outStream = d + "stream" + (jpeg ? ".jpg" : ".png");
    QFile::remove(outFile);
    QFile::remove(outStream);
    TImageResizer resizer;
    EXPECT_TRUE(jpeg ? resizer.ResizeJpgEx(in, outFile) : resizer.ResizePNGEx(in, outFile));
    EXPECT_EQ(Probe(outFile), QString(c.Expected));
    // The stream variants start at the stream's position.
    TMemoryStream stream(QByteArray("skip") + Bytes(in));
    stream.SetPosition(4);
    EXPECT_TRUE(jpeg ? resizer.ResizeJpgStream(stream, outStream) : resizer.ResizePngStream(stream, outStream));
    EXPECT_EQ(Probe(outStream), QString(c.Expected));
  }
}

TEST(ImageResize, DamagedOrWrongPicturesLeaveNoOutput) {
  QTemporaryDir dir;
  const QString d = dir.path() + "/";
  ASSERT_TRUE(MakePicture(d + "good.jpg", 640, 480));
  ASSERT_TRUE(MakePicture(d + "good.png", 64, 48));
  const QByteArray jpeg = Bytes(d + "good.jpg");
  // A JPEG that claims 65500 x 65500 pixels: refused before decoding.
  QByteArray huge = jpeg;
  const qsizetype sof = huge.indexOf("\xFF\xC0");
  ASSERT_GT(sof, 0);
  huge[sof + 5] = char(0xFF), huge[sof + 6] = char(0xDC), huge[sof + 7] = char(0xFF), huge[sof + 8] = char(0xDC);
  const struct {
    const char* Name;
    QByteArray Bytes;
    bool Jpeg;
  } cases[] = {
      {"text.jpg", "not a picture at all", true},
      {"empty.jpg", "", true},
      {"huge.jpg", huge, true},
      {"png-named.jpg", Bytes(d + "good.png"), true},
      {"jpeg-named.png", jpeg, false},
      {"cut.png", Bytes(d + "good.png").left(60), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Write(d + c.Name, c.Bytes);
    const QString out = d + "out.bin";
    TImageResizer resizer;
    EXPECT_FALSE(c.Jpeg ? resizer.ResizeJpgEx(d + c.Name, out) : resizer.ResizePNGEx(d + c.Name, out));
    EXPECT_FALSE(QFileInfo::exists(out));
  }
  // A truncated JPEG decodes as far as it goes, like any viewer shows it.
  Write(d + "cut.jpg", jpeg.left(jpeg.size() / 2));
  TImageResizer resizer;
  EXPECT_TRUE(resizer.ResizeJpgEx(d + "cut.jpg", d + "cut-out.jpg"));
  EXPECT_EQ(Probe(d + "cut-out.jpg"), QString("mjpeg 300x225"));
}

// Told from the header before anything is decoded: a picture that would
// take too much memory is refused, a large one is decoded at a reduced
// scale, and neither costs the process much.
TEST(ImageResize, PictureBombsAreToldFromTheirHeaders) {
  QTemporaryDir dir;
  const QString d = dir.path() + "/";
  const struct {
    const char* Name;
    QByteArray Bytes;
    const char* Expected;  // ffprobe's codec and size, "" for no output
  } cases[] = {
      {"progressive.jpg", FlatJpeg(40000, 40000, true), ""},
      {"progressive-gray.jpg", FlatJpeg(40000, 40000, true, 1), ""},
      {"baseline.jpg", FlatJpeg(20000, 20000, false), "mjpeg 300x300"},
      {"progressive-small.jpg", FlatJpeg(3000, 2000, true), "mjpeg 300x200"},
      {"huge.png", PngHeaderOnly(40000, 40000), ""},
      {"tall.png", PngHeaderOnly(6000, 6000), ""},  // 36 million pixels: 144 MB, and as much again to shrink
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Write(d + c.Name, c.Bytes);
    const QString out = d + "out" + (QString(c.Name).endsWith(".jpg") ? ".jpg" : ".png");
    QFile::remove(out);
    ResetPeakResident();
    TImageResizer resizer;
    const bool made = QString(c.Name).endsWith(".jpg") ? resizer.ResizeJpgEx(d + c.Name, out)
                                                       : resizer.ResizePNGEx(d + c.Name, out);
    EXPECT_LT(PeakResidentKb(), 300 * 1024);
    EXPECT_EQ(made, *c.Expected != 0);
    EXPECT_EQ((QFileInfo::exists(out) ? Probe(out) : QString()).toStdString(), c.Expected);
  }
}

TEST(ArtworkInfo, MatchesTheMediaInfoCommand) {
  ASSERT_TRUE(MediaInfoDLL_Load());
  QTemporaryDir dir;
  const QString d = dir.path() + "/";
  for (const char* name : {"a.jpg", "b.png", "c.bmp", "d.gif"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(MakePicture(d + name, 320, 240));
    TArtworkInfo info;
    info.SetFileName(d + name);
    const QString expected = MediaInfoPicture(d + name);
    EXPECT_FALSE(expected.isEmpty());
    EXPECT_EQ(info.InfoStr(), expected);
    // From a stream: written to "tmp" in the profile folder first.
    info.SetAppData(d);
    TMemoryStream stream(Bytes(d + name));
    stream.SetPosition(7);
    EXPECT_EQ(info.ReadFromStream(stream), expected);
    EXPECT_EQ(Bytes(d + "tmp"), Bytes(d + name));
  }
  TArtworkInfo info;
  info.SetFileName(d + "missing.jpg");
  EXPECT_EQ(info.InfoStr(), QString(", x, "));
}
