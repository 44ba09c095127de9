// ID3v2 picture frames ("APIC"): MIME type, picture type, description and
// the image bytes.
#include "metadata/ID3v2Library.h"

#include "metadata/TagBytes.h"
#include "platform/core/AnsiCodec.h"

namespace {

// Both offsets count from the start of the frame body. ReadPictureFields fills the record; the
// Unicode getters use the decoded strings, GetCoverPictureInfoPointer uses the offsets.
struct TPictureFields {
  uint8_t Encoding = 0;
  QString MIMEType;
  int CoverType = 0;
  int64_t DescriptionStart = 0;
  QString Description;
  int64_t DataStart = 0;
};

// Stops after a zero unit, which is consumed but not returned, or when two more bytes cannot be
// read. A surrogate pair passes through as two QChars.
QString ReadUnits(TByteCursor& in, bool bigEndian) {
  QString text;
  uint8_t u[2];
  while (in.Read(u, 2)) {
    // The bytes 41 00 give 0x0041 in little-endian order and 0x4100 in big-endian order.
    const char16_t unit = bigEndian ? char16_t(u[0] << 8 | u[1]) : char16_t(u[1] << 8 | u[0]);
    if (unit == 0) break;
    text.append(QChar(unit));
  }
  return text;
}

// The zero is consumed but left out of the result, so the cursor ends on the byte after it.
// Running out of data also ends the string.
QByteArray ReadToZero(TByteCursor& in) {
  QByteArray bytes;
  uint8_t b;
  while (in.ReadU8(b) && b != 0) bytes.append(static_cast<char>(b));
  return bytes;
}

// Leaves the cursor on the first image byte, which ReadPictureFields then records as DataStart.
void ReadPictureDescription(TByteCursor& in, TPictureFields& f) {
  f.DescriptionStart = in.Position();
  switch (f.Encoding) {
    case ID3V2_ENCODING_ANSI:
      f.Description = AnsiDecode(ReadToZero(in));
      break;
    case ID3V2_ENCODING_UTF8:
      f.Description = QString::fromUtf8(ReadToZero(in));
      break;
    case ID3V2_ENCODING_UTF16_BOM: {
      uint8_t m[2];
      if (!in.Read(m, 2)) break;
      // Moved past the byte-order mark, so the offset points at the text itself.
      f.DescriptionStart = in.Position();
      // These two zeros are already the terminator; calling ReadUnits here would take image bytes
      // for text.
      if (m[0] == 0 && m[1] == 0) break;  // an empty description without a mark
      // Only FE FF selects big-endian; any other pair is dropped and the text read as
      // little-endian.
      f.Description = ReadUnits(in, m[0] == 0xFE && m[1] == 0xFF);
      break;
    }
    case ID3V2_ENCODING_UTF16BE:
      f.Description = ReadUnits(in, true);
      break;
    default:
      break;  // no description: the data follow the picture type
  }
}

// False when the body ends before the picture-type byte.
bool ReadPictureFields(const QByteArray& body, TPictureFields& f) {
  TByteCursor in(body);
  uint8_t type = 0;
  if (!in.ReadU8(f.Encoding)) return false;
  // The MIME type is Latin-1 whatever the encoding byte says; that byte governs only the
  // description.
  f.MIMEType = QString::fromLatin1(ReadToZero(in));
  if (!in.ReadU8(type)) return false;
  f.CoverType = type;
  ReadPictureDescription(in, f);
  // The clamp keeps body.size() - DataStart from going negative in the callers, even if a
  // description has no terminator.
  f.DataStart = std::min(in.Position(), in.Size());
  return true;
}

}  // namespace

bool TID3v2Tag::GetUnicodeCoverPictureInfo(int FrameIndex, QString& MIMEType, QString& Description,
                                           int& CoverType) const {
  // Cleared before any check, so a false return leaves empty outputs instead of values from an
  // earlier call.
  MIMEType.clear();
  Description.clear();
  CoverType = 0;
  if (!ValidIndex(FrameIndex) || Frames[FrameIndex]->Body().isEmpty()) return false;
  TPictureFields f;
  if (!ReadPictureFields(Frames[FrameIndex]->Body(), f)) return false;
  MIMEType = f.MIMEType;
  Description = f.Description;
  CoverType = f.CoverType;
  return true;
}

bool TID3v2Tag::GetUnicodeCoverPictureInfo(const QString& FrameID, QString& MIMEType, QString& Description,
                                           int& CoverType) const {
  // FrameExists gives a negative index for an absent frame, and the ValidIndex test in the other
  // overload has to turn that into false.
  return GetUnicodeCoverPictureInfo(FrameExists(StrToFrameID(FrameID)), MIMEType, Description, CoverType);
}

bool TID3v2Tag::GetUnicodeCoverPictureStream(int FrameIndex, TStream& PictureStream, QString& MIMEType,
                                             QString& Description, int& CoverType) const {
  MIMEType.clear();
  Description.clear();
  CoverType = 0;
  if (!ValidIndex(FrameIndex) || Frames[FrameIndex]->Body().isEmpty()) return false;
  const QByteArray& body = Frames[FrameIndex]->Body();
  TPictureFields f;
  if (!ReadPictureFields(body, f)) return false;
  MIMEType = f.MIMEType;
  Description = f.Description;
  CoverType = f.CoverType;
  // The target is not truncated: callers pass an empty stream.
  PictureStream.SetPosition(0);
  // Everything from DataStart to the end of the body is image data; the frame stores no separate
  // length for it.
  PictureStream.WriteBuffer(body.constData() + f.DataStart, body.size() - f.DataStart);
  // Rewound so that the caller can read the picture from its first byte.
  PictureStream.SetPosition(0);
  return true;
}

bool TID3v2Tag::GetUnicodeCoverPictureStream(const QString& FrameID, TStream& PictureStream, QString& MIMEType,
                                             QString& Description, int& CoverType) const {
  return GetUnicodeCoverPictureStream(FrameExists(StrToFrameID(FrameID)), PictureStream, MIMEType, Description,
                                      CoverType);
}

// Hands out pointers into the frame's own bytes without copying, so they must not be used after
// SetBody has replaced the body. On failure the outputs keep their old values.
bool TID3v2Tag::GetCoverPictureInfoPointer(int FrameIndex, const uint8_t*& Data, int64_t& DataSize,
                                           const uint8_t*& MIMEType, const uint8_t*& Description, int& TextEncoding,
                                           int& CoverType) const {
  if (!ValidIndex(FrameIndex) || Frames[FrameIndex]->Body().isEmpty()) return false;
  const QByteArray& body = Frames[FrameIndex]->Body();
  TPictureFields f;
  if (!ReadPictureFields(body, f)) return false;
  const uint8_t* base = Bytes(body);
  TextEncoding = f.Encoding;
  // Offset 1 skips the encoding byte. The string is zero-terminated here, because a picture-type
  // byte could only be read after its zero.
  MIMEType = base + 1;
  CoverType = f.CoverType;
  // The description may lack a terminator in a truncated frame, and for an unknown encoding it
  // equals Data, so reading must stop at Data.
  Description = base + f.DescriptionStart;
  Data = base + f.DataStart;
  DataSize = body.size() - f.DataStart;
  return true;
}

bool TID3v2Tag::SetUnicodeCoverPictureFromStream(int FrameIndex, const QString& Description, TStream& PictureStream,
                                                 const QString& MIMEType, int CoverType) {
  if (!ValidIndex(FrameIndex)) return false;
  // The body is always written as UTF-16 with a mark. PNG data with type 3 and description "A"
  // becomes 01, "image/png", 00, 03, FF FE, 41 00, 00 00, then the image.
  QByteArray body("\x01", 1);
  body += AnsiEncode(MIMEType);
  body.append('\0');
  // Only the low byte is stored: 259 would be written as 3.
  body.append(static_cast<char>(CoverType & 0xFF));
  body.append("\xFF\xFE", 2);
  for (QChar c : Description) {
    // Low byte first, to agree with the FF FE mark above.
    body.append(static_cast<char>(c.unicode() & 0xFF));
    body.append(static_cast<char>(c.unicode() >> 8));
  }
  // The explicit length is needed, since a plain C string would end at its first zero and append
  // nothing.
  body.append("\0\0", 2);
  // The whole stream is stored, whatever position the caller left it at.
  PictureStream.SetPosition(0);
  body += PictureStream.ReadBytes(PictureStream.Size());
  Frames[FrameIndex]->SetBody(body);
  return true;
}

bool TID3v2Tag::SetUnicodeCoverPictureFromStream(const QString& FrameID, const QString& Description,
                                                 TStream& PictureStream, const QString& MIMEType, int CoverType) {
  const TFrameID id = StrToFrameID(FrameID);
  int index = FrameExists(id);
  // An existing frame with this identifier is overwritten; a new one is added only when none is
  // found.
  if (index < 0) index = AddFrame(id);
  return SetUnicodeCoverPictureFromStream(index, Description, PictureStream, MIMEType, CoverType);
}

bool TID3v2Tag::SetUnicodeCoverPictureFromFile(int FrameIndex, const QString& Description,
                                               const QString& PictureFileName, const QString& MIMEType,
                                               int CoverType) {
  if (!ValidIndex(FrameIndex)) return false;
  auto file = TFileStream::Open(PictureFileName, QIODevice::ReadOnly);
  // The frame has not been touched yet, so a file that cannot be opened leaves its picture as it
  // was.
  if (!file) return false;
  return SetUnicodeCoverPictureFromStream(FrameIndex, Description, *file, MIMEType, CoverType);
}

bool TID3v2Tag::SetUnicodeCoverPictureFromFile(const QString& FrameID, const QString& Description,
                                               const QString& PictureFileName, const QString& MIMEType,
                                               int CoverType) {
  const TFrameID id = StrToFrameID(FrameID);
  int index = FrameExists(id);
  if (index < 0) index = AddFrame(id);
  return SetUnicodeCoverPictureFromFile(index, Description, PictureFileName, MIMEType, CoverType);
}
