#include "metadata/UnitImageResize.h"


#include <algorithm>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryFile>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace {
// libjpeg reports errors by longjmp back to the call that set the jump;
// only plain C data lives in the frames in between.
struct TJpegError {
  jpeg_error_mgr Manager;
  jmp_buf Jump;
};

void JpegErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<TJpegError*>(cinfo->err)->Jump, 1); }
// Warnings (a truncated file among them) do not stop the decode.
void JpegQuiet(j_common_ptr, int) {}
void JpegNoOutput(j_common_ptr) {}

// A progressive file can hold endless scans; real ones have a few dozen.
constexpr int kMaxScans = 1000;
void JpegProgress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
    cinfo->err->error_exit(cinfo);
  }
}

void InitError(TJpegError& error) {
  jpeg_std_error(&error.Manager);
  error.Manager.error_exit = JpegErrorExit;
  error.Manager.emit_message = JpegQuiet;
  error.Manager.output_message = JpegNoOutput;
}

// The destination of the decoder: called once the output size is known.
struct TJpegTarget {
  QImage* Image;
  int32_t MinWidth;
  int64_t Width = 0, Height = 0;  // before any reduced-scale decode
  // 32-bit pixels, which the smooth scaling takes without a copy; else RGB888.
  bool Wide = false;
};

unsigned char* AllocateTarget(TJpegTarget& target, int width, int height, size_t& stride) {
  *target.Image = QImage(width, height, target.Wide ? QImage::Format_RGB32 : QImage::Format_RGB888);
  if (target.Image->isNull()) return nullptr;
  stride = size_t(target.Image->bytesPerLine());
  return target.Image->bits();
}

// Bytes the decoder holds for the whole picture: a progressive or
// multi-scan file keeps every coefficient of the full-size picture, however
// small the output, and that is what a picture bomb aims at.
int64_t CoefficientBytes(const jpeg_decompress_struct& cinfo) {
  if (!cinfo.progressive_mode && cinfo.comps_in_scan >= cinfo.num_components) return 0;
  int64_t bytes = 0;
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& comp = cinfo.comp_info[c];
    const int64_t h = std::max(comp.h_samp_factor, 1), v = std::max(comp.v_samp_factor, 1);
    const int64_t across = (int64_t(comp.width_in_blocks) + h - 1) / h * h;
    const int64_t down = (int64_t(comp.height_in_blocks) + v - 1) / v * v;
    bytes += across * down * int64_t(sizeof(JBLOCK));
  }
  return bytes;
}

bool DecodeJpegC(const unsigned char* data, unsigned long size, TJpegTarget& target) {
  jpeg_decompress_struct cinfo;
  TJpegError error;
  jpeg_progress_mgr progress;
  InitError(error);
  cinfo.err = &error.Manager;
  if (setjmp(error.Jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  progress.progress_monitor = JpegProgress;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, data, size);
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) longjmp(error.Jump, 1);
  // libjpeg-turbo cannot turn these into RGB.
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) longjmp(error.Jump, 1);
  if (CoverHeight(cinfo.image_width, cinfo.image_height) == 0) longjmp(error.Jump, 1);
  target.Width = cinfo.image_width;
  target.Height = cinfo.image_height;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
  const J_COLOR_SPACE wide = JCS_EXT_BGRA;  // 0xAARRGGBB, the alpha opaque
#else
  const J_COLOR_SPACE wide = JCS_EXT_ARGB;
#endif
  cinfo.out_color_space = target.Wide ? wide : JCS_RGB;
  cinfo.scale_num = 1;
  cinfo.scale_denom = 1;
  if (target.MinWidth > 0)
    for (unsigned denom = 8; denom > 1; denom /= 2)
      if ((cinfo.image_width + denom - 1) / denom >= unsigned(target.MinWidth)) {
        cinfo.scale_denom = denom;
        break;
      }
  jpeg_calc_output_dimensions(&cinfo);
  const int64_t pixels = int64_t(cinfo.output_width) * cinfo.output_height;
  if (pixels > kMaxDecodedPixels) longjmp(error.Jump, 1);
  // Told from the header, before the decoder takes any of it.
  if (CoefficientBytes(cinfo) + pixels * (target.Wide ? 4 : 3) > kMaxPictureMemory) longjmp(error.Jump, 1);
  cinfo.mem->max_memory_to_use = long(kMaxPictureMemory);
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != (target.Wide ? 4 : 3)) longjmp(error.Jump, 1);
  size_t stride = 0;
  unsigned char* bits = AllocateTarget(target, int(cinfo.output_width), int(cinfo.output_height), stride);
  if (!bits) longjmp(error.Jump, 1);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = bits + size_t(cinfo.output_scanline) * stride;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) longjmp(error.Jump, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// Encodes into a malloc'ed buffer that the caller frees.
bool EncodeJpegC(const unsigned char* bits, int width, int height, size_t stride, unsigned char** out,
                 unsigned long* outSize) {
  jpeg_compress_struct cinfo;
  TJpegError error;
  InitError(error);
  cinfo.err = &error.Manager;
  if (setjmp(error.Jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, outSize);
  cinfo.image_width = JDIMENSION(width);
  cinfo.image_height = JDIMENSION(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);  // quality 75
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(bits + size_t(cinfo.next_scanline) * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

QByteArray ReadBounded(const QString& fileName) {
  QFile file(fileName);
  if (!QFileInfo(fileName).isFile() || !file.open(QIODevice::ReadOnly) || file.size() > kMaxPictureBytes) return {};
  return file.readAll();
}

QByteArray ReadBounded(TStream& stream) {
  if (stream.Remaining() > kMaxPictureBytes) return {};
  return stream.ReadBytes(stream.Remaining());
}

// Scales to the cover width on a 24-bit image; transparent parts go white.
// The height follows the picture's own size, also when it was decoded at a
// reduced scale.  The picture is converted in place where it can be, and
// made opaque only once it is small: a large picture is never copied.
QImage ToCover(QImage source, int64_t width, int64_t fullHeight) {
  const int32_t height = CoverHeight(width, fullHeight);
  if (height == 0 || source.isNull()) return {};
  const bool alpha = source.hasAlphaChannel();
  source.convertTo(alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  if (source.isNull()) return {};
  const QImage scaled = source.scaled(kCoverWidth, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  source = QImage();
  if (scaled.isNull()) return {};
  if (!alpha) return scaled.convertToFormat(QImage::Format_RGB888);
  QImage opaque(scaled.size(), QImage::Format_RGB32);
  if (opaque.isNull()) return {};
  opaque.fill(Qt::white);
  {
    QPainter painter(&opaque);
    painter.drawImage(0, 0, scaled);
  }
  return opaque.convertToFormat(QImage::Format_RGB888);
}

// The memory a Qt decode and the shrinking take, from the header alone:
// the decoded pixels, and a 32-bit copy when they come in another format.
bool QtPictureFits(QImageReader& reader) {
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) return false;
  const int64_t pixels = int64_t(size.width()) * size.height();
  if (pixels > kMaxDecodedPixels) return false;
  const QImage::Format format = reader.imageFormat();
  const int depth = format == QImage::Format_Invalid ? 64 : QImage::toPixelFormat(format).bitsPerPixel();
  const bool direct = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
                      format == QImage::Format_ARGB32_Premultiplied;
  const int64_t bytes = pixels * (std::max(depth, 8) / 8 + (direct ? 0 : 4));
  if (bytes > kMaxPictureMemory) return false;
  reader.setAllocationLimit(int(kMaxPictureMemory >> 20));
  return true;
}

bool ResizeJpgBytes(const QByteArray& bytes, const QString& outFile) {
  QImage decoded;
  TJpegTarget target{&decoded, kCoverWidth, 0, 0, true};
  if (bytes.isEmpty() ||
      !DecodeJpegC(reinterpret_cast<const unsigned char*>(bytes.constData()), (unsigned long)bytes.size(), target))
    return false;
  const QImage cover = ToCover(std::move(decoded), target.Width, target.Height);
  QByteArray encoded;
  if (cover.isNull() || !EncodeJpeg(cover, encoded)) return false;
  return WriteCoverFile(outFile, encoded);
}

bool DecodePng(const QByteArray& bytes, QImage& image) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "png");
  reader.setDecideFormatFromContent(false);
  if (!QtPictureFits(reader)) return false;
  const QSize size = reader.size();
  if (CoverHeight(size.width(), size.height()) == 0) return false;
  return reader.read(&image) && !image.isNull();
}

bool ResizePngBytes(const QByteArray& bytes, const QString& outFile) {
  QImage decoded;
  if (bytes.isEmpty() || !DecodePng(bytes, decoded)) return false;
  const int64_t width = decoded.width(), height = decoded.height();
  const QImage cover = ToCover(std::move(decoded), width, height);
  if (cover.isNull()) return false;
  QByteArray encoded;
  QBuffer buffer(&encoded);
  buffer.open(QIODevice::WriteOnly);
  if (!cover.save(&buffer, "PNG")) return false;
  return WriteCoverFile(outFile, encoded);
}
}  // namespace

bool WriteCoverFile(const QString& FileName, const QByteArray& Bytes) {
  const QFileInfo target(FileName);
  QTemporaryFile temp(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
  if (!temp.open() || temp.write(Bytes) != Bytes.size() || !temp.flush()) return false;
  if (::rename(QFile::encodeName(temp.fileName()).constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0)
    return false;
  temp.setAutoRemove(false);
  return true;
}

int32_t CoverHeight(int64_t Width, int64_t Height) {
  if (Width <= 0 || Height <= 0 || Width > (int64_t(1) << 31) || Height > (int64_t(1) << 31)) return 0;
  // Exact integers: doubles misround some ties (120 x 11 is 27.5 exactly).
  const int64_t scaled = Height * kCoverWidth;
  int64_t q = scaled / Width;
  const int64_t twice = 2 * (scaled % Width);
  if (twice > Width || (twice == Width && q % 2 == 1)) ++q;
  if (q > kMaxCoverHeight) return 0;
  return int32_t(std::max<int64_t>(q, 1));
}

bool DecodeJpeg(const QByteArray& Bytes, QImage& Image, int32_t MinWidth) {
  TJpegTarget target{&Image, MinWidth, 0, 0, false};
  if (DecodeJpegC(reinterpret_cast<const unsigned char*>(Bytes.constData()), (unsigned long)Bytes.size(), target))
    return true;
  Image = QImage();
  return false;
}

bool EncodeJpeg(const QImage& Image, QByteArray& Bytes) {
  if (Image.isNull() || Image.format() != QImage::Format_RGB888) return false;
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  const bool ok = EncodeJpegC(Image.constBits(), Image.width(), Image.height(), size_t(Image.bytesPerLine()), &out,
                              &outSize);
  if (ok) Bytes = QByteArray(reinterpret_cast<const char*>(out), qsizetype(outSize));
  std::free(out);
  return ok;
}

QImage LoadCoverPicture(const QString& FileName) {
  const QString suffix = QFileInfo(FileName).suffix().toLower();
  if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")) {
    QImage image;
    DecodeJpeg(ReadBounded(FileName), image);
    return image;
  }
  QImageReader reader(FileName);
  if (!QtPictureFits(reader)) return {};
  return reader.read();
}

QImage DecodePicture(const QByteArray& Bytes) {
  QBuffer buffer;
  buffer.setData(Bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  if (!QtPictureFits(reader)) return {};
  return reader.read();
}

bool TImageResizer::ResizeJpgEx(const QString& inFile, const QString& outFile) {
  return ResizeJpgBytes(ReadBounded(inFile), outFile);
}

bool TImageResizer::ResizeJpgStream(TStream& inFile, const QString& TmpFile) {
  return ResizeJpgBytes(ReadBounded(inFile), TmpFile);
}

bool TImageResizer::ResizePNGEx(const QString& inFile, const QString& outFile) {
  return ResizePngBytes(ReadBounded(inFile), outFile);
}

bool TImageResizer::ResizePngStream(TStream& inFile, const QString& TmpFile) {
  return ResizePngBytes(ReadBounded(inFile), TmpFile);
}
