#pragma once
// Shrinks (or enlarges) a JPEG or PNG cover to 300 pixels wide and writes a
// new file of the same kind.  JPEG goes through libjpeg, PNG through Qt.
// Nothing is thrown; a picture that cannot be read leaves no output.

#include "platform/core/Stream.h"

#include <QImage>
#include <QString>
#include <cstdint>

constexpr int32_t kCoverWidth = 300;
// Pictures are refused above these sizes (a hostile tag can claim any).
constexpr int64_t kMaxPictureBytes = 64 * 1024 * 1024;
constexpr int64_t kMaxDecodedPixels = 40 * 1000 * 1000;
constexpr int32_t kMaxCoverHeight = 12000;
// The most memory a picture may take while it is decoded and shrunk, told
// from its header before anything is decoded.
constexpr int64_t kMaxPictureMemory = 256 * 1024 * 1024;

// height / width * 300 rounded half to even, at least 1; 0 when the
// result would be taller than kMaxCoverHeight or the sizes are not positive.
int32_t CoverHeight(int64_t Width, int64_t Height);

// JPEG bytes to an RGB888 image.  MinWidth > 0 lets libjpeg decode at a
// reduced scale that stays at least that wide.  False for anything libjpeg
// refuses, for CMYK pictures and above kMaxDecodedPixels.
bool DecodeJpeg(const QByteArray& Bytes, QImage& Image, int32_t MinWidth = 0);
// An RGB888 image to JPEG bytes at libjpeg's default quality.
bool EncodeJpeg(const QImage& Image, QByteArray& Bytes);
// A picture file for the cover box: JPEG through libjpeg, the rest by Qt;
// a null image when it cannot be read.
QImage LoadCoverPicture(const QString& FileName);
// Picture bytes of any kind Qt reads, refused (null) when the header's size
// passes the limits above.
QImage DecodePicture(const QByteArray& Bytes);

// Replaces a throw-away picture copy in one step (temporary file beside it,
// then rename), so a reader never sees half a file.  Not synced to disk:
// the copy is made again for every cover shown.
bool WriteCoverFile(const QString& FileName, const QByteArray& Bytes);

class TImageResizer {
 public:
  bool ResizeJpgEx(const QString& inFile, const QString& outFile);
  // The stream variants read from the stream's position to its end.
  bool ResizeJpgStream(TStream& inFile, const QString& TmpFile);
  bool ResizePNGEx(const QString& inFile, const QString& outFile);
  bool ResizePngStream(TStream& inFile, const QString& TmpFile);

 private:
  QString FSourcePath;  // unused, kept with the class
  QString FDestPath;
};
