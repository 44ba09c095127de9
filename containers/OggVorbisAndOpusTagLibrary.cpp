/*
 * Reads the comment fields of Opus, Vorbis and Theora streams in Ogg files into a list of named
 * frames, lets callers edit that list, and derives play time and bit rate. Loading ends in
 * GetInfo, which picks the format by the opening bytes of a page after the first and hands the
 * packet to ReadTag, which turns fields into frames. Info is filled along the way, and later steps
 * build on earlier ones: the play time needs the format and codec parameters, the bit rate the
 * play time and the header's end. Pictures and binary values stay Base64 text in their frames and
 * are decoded only when read.
 */
#include "containers/OggVorbisAndOpusTagLibrary.h"

#include "metadata/APEv2Library.h"
#include "platform/core/SafeFile.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
const QString kPictureFieldName = QStringLiteral("METADATA_BLOCK_PICTURE");
const QString kPaddingFieldName = QStringLiteral("PADDING");

constexpr int64_t kLastGranuleScan = 40960;  // bytes searched back from the end
constexpr int kTheoraSearchPages = 17;
constexpr int64_t kOpusHeaderSize = 19;
constexpr int64_t kVorbisHeaderSize = 30;

uint32_t LE32(const char* p) {
  // The bytes go through unsigned char because a plain char of 0x80 or more may be negative and
  // would spread its sign over the higher bits.
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

uint16_t LE16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint16_t(u[0] | u[1] << 8);
}

uint32_t BE32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | uint32_t(u[3]);
}

void AppendBE32(QByteArray& out, uint32_t v) {
  const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(b, 4);
}

// Replaces the whole content and rewinds, so that the next read starts at the first new byte.
void SetBytes(TMemoryStream& stream, const QByteArray& bytes) {
  stream.Data() = bytes;
  stream.SetPosition(0);
}

bool StartsWith(const TMemoryStream& stream, const char* magic, int64_t size) {
  return stream.Data().size() >= size && std::memcmp(stream.Data().constData(), magic, size_t(size)) == 0;
}

// Picture block fields read one after another, each checked against the
// bytes left in the body.
class TBlockCursor {
 public:
  // Keeps a reference to body, not a copy: the array must outlive the cursor.
  explicit TBlockCursor(const QByteArray& body) : FBody(body) {}
  bool Number(uint32_t& v) {
    if (FBody.size() - FPos < 4) return false;
    v = BE32(FBody.constData() + FPos);
    FPos += 4;
    return true;
  }
  bool Bytes(QByteArray& out) {
    uint32_t n = 0;
    // The length is checked against what is left before anything is copied, so a damaged length
    // cannot reach past the body. On failure out keeps its old value.
    if (!Number(n) || n > FBody.size() - FPos) return false;
    out = FBody.mid(FPos, n);
    FPos += n;
    return true;
  }
  int64_t Position() const { return FPos; }
  int64_t Left() const { return FBody.size() - FPos; }

 private:
  const QByteArray& FBody;
  int64_t FPos = 0;
};
}  // namespace

// ------------------------------------------------------------- unit helpers
QString AsciiUpperCase(const QString& text) {
  // Only a to z change; other letters such as "é" stay as they are, which matches the comparison
  // in SameNameIgnoringAsciiCase.
  QString out = text;
  for (QChar& c : out)
    if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - 32);
  return out;
}

bool SameNameIgnoringAsciiCase(const QString& a, const QString& b) {
  // No letter changes its length under ASCII folding, so names of different length can never
  // match.
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    char16_t x = a[i].unicode(), y = b[i].unicode();
    if (x >= u'a' && x <= u'z') x -= 32;
    if (y >= u'a' && y <= u'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

int64_t GetLeadingID3v2Size(TStream& Stream) {
  char h[10];
  // Looks at the start of the stream whatever its position was, and does not restore it; GetInfo
  // sets the position itself afterwards.
  Stream.SetPosition(0);
  if (Stream.Read(h, 10) != 10 || std::memcmp(h, "ID3", 3) != 0) return 0;
  const auto* u = reinterpret_cast<const unsigned char*>(h);
  // Four bytes of 7 bits each, highest first, plus the 10 header bytes. Size bytes 0, 0, 2, 1 give
  // 2 * 128 + 1 = 257, so 267 in all.
  const int64_t size =
      (int64_t(u[6] & 0x7F) << 21 | int64_t(u[7] & 0x7F) << 14 | int64_t(u[8] & 0x7F) << 7 | (u[9] & 0x7F)) + 10;
  // A size beyond the end of the stream counts as no tag, so the search for pages then starts at
  // byte 0.
  return size > Stream.Size() ? 0 : size;
}

bool ParsePictureBlock(const QByteArray& body, TPictureBlockFields& fields) {
  // Fields are read in their stored order, and a failure part way leaves the earlier ones filled
  // in. The picture itself is not copied: DataOffset says where it starts. With the MIME type
  // "image/png" and no description that is 4 + (4 + 9) + 4 + 5 * 4 = 41.
  TBlockCursor c(body);
  if (!c.Number(fields.PictureType) || !c.Bytes(fields.MIMEType) || !c.Bytes(fields.Description)) return false;
  if (!c.Number(fields.Width) || !c.Number(fields.Height) || !c.Number(fields.ColorDepth) ||
      !c.Number(fields.NoOfColors) || !c.Number(fields.SizeOfPictureData))
    return false;
  fields.DataOffset = c.Position();
  // Bytes after the picture are tolerated; a picture longer than the rest of the body is not.
  return fields.SizeOfPictureData <= c.Left();
}

QByteArray BuildPictureBlock(const TPictureBlockFields& fields, const QByteArray* pictureData) {
  QByteArray out;
  AppendBE32(out, fields.PictureType);
  AppendBE32(out, uint32_t(fields.MIMEType.size()));
  out += fields.MIMEType;
  AppendBE32(out, uint32_t(fields.Description.size()));
  out += fields.Description;
  for (uint32_t v : {fields.Width, fields.Height, fields.ColorDepth, fields.NoOfColors}) AppendBE32(out, v);
  // With null the block ends after NoOfColors: neither the picture's length nor its data is
  // written. An empty array, by contrast, still writes a length of 0.
  if (pictureData) {
    AppendBE32(out, uint32_t(pictureData->size()));
    out += *pictureData;
  }
  return out;
}

// ------------------------------------------------------------------ Base64
namespace {
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Both marks are negative, apart from the values 0 to 63, so DecodeGroup can test for a real
// character with a plain sign check.
constexpr int8_t kSkip = -1;
constexpr int8_t kPad = -2;

struct TBase64Table {
  int8_t value[256];
  TBase64Table() {
    // Everything starts as skipped; the alphabet and "=" are then entered over that. Line breaks
    // and other foreign characters thus need no case of their own.
    std::fill(std::begin(value), std::end(value), kSkip);
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kBase64Alphabet[i])] = int8_t(i);
    value[static_cast<unsigned char>('=')] = kPad;
  }
};
const TBase64Table kBase64;  // built once at start-up

// Appends the bytes of one group at out: a group ending in "==" gives one
// byte, in "=" two, a full group three; a short last group what its
// characters hold.  Returns the bytes written.
int DecodeGroup(const int8_t* g, int kept, char* out) {
  // Missing characters and padding count as zero bits, so the shifts below work for a group of any
  // length.
  auto v = [&](int i) { return uint32_t(i < kept && g[i] >= 0 ? g[i] : 0); };
  const uint32_t bits = v(0) << 18 | v(1) << 12 | v(2) << 6 | v(3);
  // One character alone holds only 6 bits and gives no byte; two give one byte, three give two.
  // "TWE=" has its pad in the fourth place and gives the two bytes "Ma"; "TQ==" has one in the
  // third and gives "M".
  int bytes = kept < 4 ? kept - 1 : 3;
  if (kept > 2 && g[2] == kPad) bytes = 1;
  else if (kept > 3 && g[3] == kPad) bytes = 2;
  // Three bytes are written whatever the count returned, so out must have room for three.
  out[0] = char(bits >> 16);
  out[1] = char(bits >> 8);
  out[2] = char(bits);
  return std::max(bytes, 0);
}
}  // namespace

QByteArray EncodeBase64(const QByteArray& bytes) { return bytes.toBase64(); }

QByteArray DecodeBase64(const QByteArray& text) {
  // Room for three bytes per full group and three more for a short last group, which DecodeGroup
  // writes in full even when fewer count.
  QByteArray out(text.size() / 4 * 3 + 3, Qt::Uninitialized);
  char* at = out.data();
  int8_t group[4];
  int kept = 0;
  for (char ch : text) {
    const int8_t v = kBase64.value[static_cast<unsigned char>(ch)];
    // Skipped characters do not end a group: its four characters may be spread over several lines.
    if (v == kSkip) continue;
    group[kept++] = v;
    if (kept == 4) {
      // A padded group does not end the decoding. Text made of several Base64 pieces, each with
      // its own padding, comes out as one run of bytes.
      at += DecodeGroup(group, 4, at);
      kept = 0;
    }
  }
  if (kept > 0) at += DecodeGroup(group, kept, at);
  out.truncate(at - out.constData());
  return out;
}

bool EncodeBase64(TStream& Source, TStream& Target) {
  // Encodes from the source's current position to its end; a caller who wants all of it must
  // rewind first.
  return Target.WriteBuffer(EncodeBase64(Source.ReadBytes(Source.Remaining())));
}

bool DecodeBase64(TStream& Source, TStream& Target) {
  return Target.WriteBuffer(DecodeBase64(Source.ReadBytes(Source.Remaining())));
}

// ------------------------------------------------------------ TOpusTagFrame
TOpusTagFrame::TOpusTagFrame(TOpusTag* Parent) : Parent(Parent) {}

QString TOpusTagFrame::GetAsText() const {
  switch (Format) {
    case otffText: return QString::fromUtf8(Bytes());
    // The size is that of the stored Base64 text, about a third more than the decoded block.
    case otffCoverArt: return QStringLiteral("COVER ART BINARY ") + SizeToText(Bytes().size());
    case otffBinary: return QStringLiteral("BINARY ") + SizeToText(Bytes().size());
    default: return QString();
  }
}

bool TOpusTagFrame::SetAsText(const QString& Text) {
  SetBytes(Stream, Text.toUtf8());
  Format = otffText;
  return true;
}

bool TOpusTagFrame::SetAsList(const QStringList& List) {
  // Each "name=value" item becomes two lines, the name and then the value, split at the first "=":
  // "a=b=c" is stored as "a" and "b=c". An item without "=" gets an empty value line, which keeps
  // the lines in pairs.
  QString text;
  for (const QString& item : List) {
    const qsizetype eq = item.indexOf(u'=');
    text += (eq < 0 ? item : item.left(eq)) + QStringLiteral("\r\n");
    text += (eq < 0 ? QString() : item.mid(eq + 1)) + QStringLiteral("\r\n");
  }
  return SetAsText(text);
}

bool TOpusTagFrame::GetAsList(QStringList& List) const {
  List.clear();
  if (Format != otffText) return false;
  const QStringList lines = QString::fromUtf8(Bytes()).split(QStringLiteral("\r\n"));
  // The text ends in a line break, so the split yields an empty last element: two lines give three
  // elements. The bound i + 1 drops it. An item stored without "=" comes back with one at its end.
  for (qsizetype i = 0; i + 1 < lines.size(); i += 2) List << lines[i] + u'=' + lines[i + 1];
  return !List.isEmpty();
}

void TOpusTagFrame::Clear() {
  // Name and Index are kept, since the frame still has its place in the tag's list.
  Format = otffUnknown;
  SetBytes(Stream, QByteArray());
}

bool TOpusTagFrame::Assign(const TOpusTagFrame* OpusTagFrame) {
  // Copies format and bytes but not the name, which TOpusTag::Assign passes to AddFrame. A null
  // source just empties the frame and counts as success.
  Clear();
  if (!OpusTagFrame) return true;
  Format = OpusTagFrame->Format;
  SetBytes(Stream, OpusTagFrame->Bytes());
  return true;
}

// Name, "=" and value in bytes, hence the UTF-8 length of the name. The field's 4-byte length is
// left out; the tag's size methods add it.
int64_t TOpusTagFrame::CalculateTotalFrameSize() const { return Name.toUtf8().size() + 1 + Bytes().size(); }

// ------------------------------------------------------------------ TOpusTag
TOpusTag::TOpusTag()
    : WritePadding(OpusTagDefaultWritePadding),
      PaddingSizeToWrite(OpusTagDefaultPaddingSizeToWrite),
      UpperCaseFieldNamesToWrite(OpusTagDefaultUpperCaseFieldNamesToWrite),
      ParsePlayTime(OpusTagDefaultParsePlayTime),
      DeepOpusBitRateScan(OpusTagDefaultDeepOpusBitRateScan) {
  Clear();
  FillDefault();
}

TOpusTag::~TOpusTag() = default;

void TOpusTag::FillDefault() {
  TOggHeader page;
  std::memcpy(page.ID, "OggS", 4);
  page.PageNumber = 1;
  page.Segments = 1;
  page.LacingValues[0] = kOpusHeaderSize;
  // FPage is a copy, so it keeps number 1 when the same page is renumbered for SPage below.
  Info.FPage = page;
  page.PageNumber = 2;
  Info.SPage = page;
  Info.OpusParameters = TOpusHeader();
  Info.Tag = TOpusTags();
  Info.VorbisTag = TVorbisTag();
  Info.TheoraHeader = TTheoraHeader();
  // Where a second page starts after the default first one: 27 header bytes, 1 lacing value and 19
  // bytes of Opus head make 47.
  Info.SPagePos = 47;
}

TOpusTagFrame* TOpusTag::AddFrame(const QString& Name) {
  auto frame = std::make_unique<TOpusTagFrame>(this);
  frame->Name = Name;
  // Taken before the frame is added, so it is the place the frame is about to get. Names are not
  // checked: a tag may hold several frames of one name.
  frame->Index = Count();
  Frames.push_back(std::move(frame));
  // The list owns the frame through its own pointer, so the address returned stays valid while the
  // list grows, until that frame is deleted.
  return Frames.back().get();
}

int32_t TOpusTag::AddTextFrame(const QString& Name, const QString& Text) {
  TOpusTagFrame* frame = AddFrame(Name);
  frame->SetAsText(Text);
  return frame->Index;
}

bool TOpusTag::AddBinaryFrame(const QString& Name, TStream& BinaryStream) {
  return SetBinaryFrame(AddFrame(Name)->Index, BinaryStream);
}

bool TOpusTag::SetBinaryFrame(int32_t FrameIndex, TStream& BinaryStream) {
  if (FrameIndex < 0 || FrameIndex >= Count()) return false;
  const int64_t pos = BinaryStream.Position();
  // The whole stream is encoded, from its start, and the caller's position is put back afterwards.
  BinaryStream.SetPosition(0);
  TOpusTagFrame& frame = *Frames[FrameIndex];
  SetBytes(frame.Stream, EncodeBase64(BinaryStream.ReadBytes(BinaryStream.Size())));
  frame.Format = otffBinary;
  BinaryStream.SetPosition(pos);
  return true;
}

bool TOpusTag::ReadBinaryFrame(int32_t FrameIndex, TStream& BinaryStream) {
  if (FrameIndex < 0 || FrameIndex >= Count()) return false;
  return BinaryStream.WriteBuffer(DecodeBase64(Frames[FrameIndex]->Bytes()));
}

bool TOpusTag::ReadBinaryFrame(const QString& Name, TStream& BinaryStream) {
  // An unknown name gives index -1, which the index check of the other overload turns into false.
  return ReadBinaryFrame(FrameExists(Name), BinaryStream);
}

void TOpusTag::DeleteLaterCopies(int32_t First, const QString& Name) {
  if (First < 0) return;
  // Goes from the end, so that a deletion never shifts a frame still to be looked at. Only frames
  // behind First go, so First stays a valid index for the caller.
  for (int32_t i = Count() - 1; i > First; --i)
    if (SameNameIgnoringAsciiCase(Frames[i]->Name, Name)) DeleteFrame(i);
}

void TOpusTag::SetTextFrameText(const QString& Name, const QString& Text) {
  // The first frame of the name keeps its place and gets the new text; later ones are removed, so
  // exactly one is left.
  const int32_t i = FrameExists(Name);
  DeleteLaterCopies(i, Name);
  if (i >= 0) Frames[i]->SetAsText(Text);
  else AddTextFrame(Name, Text);
}

void TOpusTag::SetListFrameText(const QString& Name, const QStringList& List) {
  const int32_t i = FrameExists(Name);
  DeleteLaterCopies(i, Name);
  (i >= 0 ? Frames[i].get() : AddFrame(Name))->SetAsList(List);
}

QString TOpusTag::ReadFrameByNameAsText(const QString& Name) const {
  const int32_t i = FrameExists(Name);
  return i >= 0 ? Frames[i]->GetAsText() : QString();
}

bool TOpusTag::ReadFrameByNameAsList(const QString& Name, QStringList& List) const {
  const int32_t i = FrameExists(Name);
  if (i < 0 || Frames[i]->Format != otffText) return false;
  return Frames[i]->GetAsList(List);
}

int32_t TOpusTag::FrameExists(const QString& Name) const {
  // Gives the first match and trusts the stored Index to be its place in the list, which
  // DeleteFrame restores after each removal.
  for (const auto& f : Frames)
    if (SameNameIgnoringAsciiCase(f->Name, Name)) return f->Index;
  return -1;
}

int32_t TOpusTag::FrameTypeCount(const QString& Name) const {
  return int32_t(std::count_if(Frames.begin(), Frames.end(),
                               [&](const auto& f) { return SameNameIgnoringAsciiCase(f->Name, Name); }));
}

bool TOpusTag::DeleteFrame(int32_t FrameIndex) {
  if (FrameIndex < 0 || FrameIndex >= Count()) return false;
  Frames.erase(Frames.begin() + FrameIndex);
  // All frames behind the gap have moved up by one. Without this, FrameExists would return places
  // that are off by one or past the end.
  for (int32_t i = 0; i < Count(); ++i) Frames[i]->Index = i;
  return true;
}

bool TOpusTag::DeleteFrameByName(const QString& Name) { return DeleteFrame(FrameExists(Name)); }

void TOpusTag::DeleteAllFrames() { Frames.clear(); }

void TOpusTag::Clear() {
  // Format, most of Info and the write and scan settings survive; loading resets Format on its
  // own.
  DeleteAllFrames();
  FileName.clear();
  VendorString.clear();
  Loaded = false;
  std::memset(Info.ChannelMapping, 0, sizeof Info.ChannelMapping);
}

void TOpusTag::DeleteAllCoverArts() {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (Frames[i]->Format == otffCoverArt) DeleteFrame(i);
}

void TOpusTag::RemoveEmptyFrames() {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (Frames[i]->Bytes().isEmpty()) DeleteFrame(i);
}

int32_t TOpusTag::CoverArtCount() const {
  return int32_t(std::count_if(Frames.begin(), Frames.end(), [](const auto& f) { return f->IsCoverArt(); }));
}

int64_t TOpusTag::CalculateTotalFramesSize() const {
  int64_t size = 0;
  // The 4 is the length stored in front of each field.
  for (const auto& f : Frames) size += f->CalculateTotalFrameSize() + 4;
  return size;
}

int64_t TOpusTag::CalculateTagSize(bool IncludePadding) const {
  // For Opus the 16 are the 8 bytes "OpusTags", the vendor length and the field count; for Vorbis
  // a 7-byte start and the framing byte come to the same. The vendor "abc" and one field "A=b"
  // give (3 + 4) + 3 + 16 = 26.
  int64_t size = CalculateTotalFramesSize() + VendorString.toUtf8().size() + 16;
  const int32_t padding = FrameExists(kPaddingFieldName);
  if (!IncludePadding && padding >= 0) size -= Frames[padding]->CalculateTotalFrameSize() + 4;
  return size;
}

bool TOpusTag::Assign(const TOpusTag* Source) {
  // Source must be another object: everything here is emptied before the first value is read from
  // it.
  Clear();
  if (!Source) return true;
  FileName = Source->FileName;
  Format = Source->Format;
  Loaded = Source->Loaded;
  for (const auto& f : Source->Frames) AddFrame(f->Name)->Assign(f.get());
  return true;
}

// ---------------------------------------------------------------- cover art
int32_t TOpusTag::AddCoverArtFrame(TStream* PictureStream, const TOpusVorbisCoverArtInfo& CoverArtInfo) {
  const int32_t index = AddFrame(kPictureFieldName)->Index;
  if (SetCoverArtFrame(index, PictureStream, CoverArtInfo)) return index;
  // The new frame is the last one, so taking it out again leaves all other indexes as they were.
  DeleteFrame(index);
  return -1;
}

bool TOpusTag::SetCoverArtFrame(int32_t Index, TStream* PictureStream, const TOpusVorbisCoverArtInfo& CoverArtInfo) {
  // The name must match in exact case here; AddCoverArtFrame and SetTagItem both give a picture
  // frame that spelling.
  if (Index < 0 || Index >= Count() || Frames[Index]->Name != kPictureFieldName) return false;
  TPictureBlockFields block;
  block.PictureType = CoverArtInfo.PictureType;
  // MIME types are ASCII: encoded once, so the stored length is the byte count.
  block.MIMEType = CoverArtInfo.MIMEType.toLower().toLatin1();
  block.Description = CoverArtInfo.Description.toUtf8();
  block.Width = CoverArtInfo.Width;
  block.Height = CoverArtInfo.Height;
  block.ColorDepth = CoverArtInfo.ColorDepth;
  block.NoOfColors = CoverArtInfo.NoOfColors;
  TOpusTagFrame& frame = *Frames[Index];
  frame.Format = otffCoverArt;
  QByteArray picture;
  if (PictureStream) {
    PictureStream->SetPosition(0);
    // The block stores the picture's length in 32 bits, so a longer one cannot be described.
    if (PictureStream->Size() > UINT32_MAX) return false;
    picture = PictureStream->ReadBytes(PictureStream->Size());
    if (picture.size() != PictureStream->Size()) return false;
  }
  SetBytes(frame.Stream, EncodeBase64(BuildPictureBlock(block, PictureStream ? &picture : nullptr)));
  return true;
}

bool TOpusTag::ReadCoverArt(int32_t Index, TStream* PictureStream, TOpusVorbisCoverArtInfo& CoverArtInfo) const {
  // Reset first, so that a caller sees defaults and not the values of an earlier picture when this
  // returns false.
  CoverArtInfo = TOpusVorbisCoverArtInfo();
  if (Index < 0 || Index >= Count() || Frames[Index]->Name != kPictureFieldName) return false;
  const QByteArray body = DecodeBase64(Frames[Index]->Bytes());
  TPictureBlockFields block;
  if (!ParsePictureBlock(body, block)) return false;
  CoverArtInfo.PictureType = block.PictureType;
  CoverArtInfo.MIMEType = QString::fromUtf8(block.MIMEType);
  CoverArtInfo.Description = QString::fromUtf8(block.Description);
  CoverArtInfo.Width = block.Width;
  CoverArtInfo.Height = block.Height;
  CoverArtInfo.ColorDepth = block.ColorDepth;
  CoverArtInfo.NoOfColors = block.NoOfColors;
  CoverArtInfo.SizeOfPictureData = block.SizeOfPictureData;
  // With no stream only the description is wanted. The size is still known to fit, as
  // ParsePictureBlock has checked it against the body.
  if (!PictureStream) return true;
  if (block.SizeOfPictureData > 0 &&
      !PictureStream->WriteBuffer(body.constData() + block.DataOffset, block.SizeOfPictureData))
    return false;
  PictureStream->SetPosition(0);
  return true;
}

bool TOpusTag::GetCoverArtFromFrame(int32_t Index, TStream& PictureStream, TOpusVorbisCoverArtInfo& CoverArtInfo) const {
  return ReadCoverArt(Index, &PictureStream, CoverArtInfo);
}

bool TOpusTag::GetCoverArtInfo(int32_t Index, TOpusVorbisCoverArtInfo& CoverArtInfo) const {
  return ReadCoverArt(Index, nullptr, CoverArtInfo);
}

// ------------------------------------------------------------------ loading
int32_t TOpusTag::LoadFromFile(const QString& FileName) {
  Clear();
  Format = ofUnknown;
  auto file = OpenShared(FileName, QIODevice::ReadOnly, TShareMode::DenyWrite);
  if (!file) return OPUSTAGLIBRARY_ERROR_OPENING_FILE;
  return LoadFromOpenFile(FileName, *file);
}

int32_t TOpusTag::LoadFromOpenFile(const QString& FileName, TStream& File) {
  Clear();
  Format = ofUnknown;
  const int32_t result = LoadFromStream(File);
  // Set only after a successful load, since LoadFromStream clears the tag again. The parameter
  // hides the member, hence this->.
  if (result == 0) this->FileName = FileName;
  return result;
}

int32_t TOpusTag::LoadFromStream(TStream& Stream) {
  Loaded = false;
  Format = ofUnknown;
  Clear();
  // The file is always read from its start, wherever the stream stood; that position is put back
  // on success and failure alike.
  const int64_t pos = Stream.Position();
  Stream.SetPosition(0);
  Loaded = GetInfo(Stream);
  Stream.SetPosition(pos);
  return Loaded ? 0 : 65535;
}

void TOpusTag::SetTagItem(const QByteArray& Data) {
  // The split is made on the raw bytes, before decoding: in UTF-8 the byte "=" is never part of
  // another character. Only the first one counts, so values may hold more.
  const qsizetype eq = Data.indexOf('=');
  if (eq < 0) return;  // not a field
  // Upper case here is what lets the exact comparison with the picture field name below find
  // "metadata_block_picture" too.
  const QString name = AsciiUpperCase(QString::fromUtf8(Data.constData(), eq));
  TOpusTagFrame* frame = AddFrame(name);
  SetBytes(frame->Stream, Data.mid(eq + 1));
  frame->Format = name == kPictureFieldName ? otffCoverArt : otffText;
}

bool TOpusTag::ReadTag(TMemoryStream& Source, TOGGStream& OGGStream) {
  // Source must stand just behind the packet's opening bytes, and OGGStream on the page after
  // those collected. Fields that run over a page end are completed by the reader, which appends
  // the next page's data to Source.
  TOggPageData packet(Source, OGGStream);
  uint32_t length = 0;
  QByteArray bytes;
  if (!packet.ReadLE32(length) || !packet.ReadBytes(length, bytes)) return false;
  VendorString = QString::fromUtf8(bytes);
  if (!packet.ReadLE32(Info.Tag.Fields)) return false;
  // Info.Tag.Fields is the count as stored. Items without "=" add no frame, so the list can be
  // shorter. A field that cannot be read fails the whole tag, though frames made so far remain.
  for (uint32_t i = 0; i < Info.Tag.Fields; ++i) {
    if (!packet.ReadLE32(length) || !packet.ReadBytes(length, bytes)) return false;
    SetTagItem(bytes);
  }
  if (Format == ofVorbis) {
    // After the framing byte and any zero padding comes the setup packet;
    // pages are added until it ends on one.
    if (!packet.Ensure(1)) return false;
    qsizetype setup = qsizetype(Source.Position() + 1);
    // A reference, not a copy: the loop below has to see the bytes each AppendPage adds.
    const QByteArray& data = Source.Data();
    while (setup < data.size() && data[setup] == 0) ++setup;
    // Goes on while nothing but padding has been seen or the last page's final lacing value is
    // 255, which means that its packet continues on the next page.
    while (setup >= data.size() || OGGStream.LastHeader().EndsInsidePacket()) {
      if (!packet.AppendPage()) return false;
      while (setup < data.size() && data[setup] == 0) ++setup;
    }
    SetBytes(VorbisData, data.mid(setup));
  } else if (Format == ofTheora) {
    SetBytes(VorbisData, Source.Data().mid(Source.Position()));
  } else {
    // The packet may go on after the last field (padding): its pages belong
    // to the header too.
    TOggHeader h;
    while (OGGStream.LastHeader().EndsInsidePacket() && OGGStream.Stream()->Remaining() > 0)
      if (!OGGStream.GetNextPageHeader(h, nullptr)) break;
  }
  // The end of the last header page, from which ReadPlayTime counts the audio bytes.
  Info.TagEndPos = OGGStream.Stream()->Position();
  return true;
}

void TOpusTag::ReadOpusParameters() {
  // Zero-filled, so a first page shorter than the head leaves the missing fields 0 and no read
  // goes past its data.
  char h[kOpusHeaderSize] = {};
  std::memcpy(h, FirstOGGPage.Data().constData(), size_t(std::min<int64_t>(kOpusHeaderSize, FirstOGGPage.Size())));
  TOpusHeader& p = Info.OpusParameters;
  std::memcpy(p.ID, h, 8);
  p.BitstreamVersion = uint8_t(h[8]);
  p.ChannelCount = uint8_t(h[9]);
  p.PreSkip = LE16(h + 10);
  p.SampleRate = LE32(h + 12);
  // Stored as a signed number: the bytes 0x00 0xFF read as 0xFF00 and become -256.
  p.OutputGain = int16_t(LE16(h + 16));
  p.MappingFamily = uint8_t(h[18]);
}

void TOpusTag::ReadVorbisParameters() {
  char h[kVorbisHeaderSize] = {};
  std::memcpy(h, FirstOGGPage.Data().constData(), size_t(std::min<int64_t>(kVorbisHeaderSize, FirstOGGPage.Size())));
  TVorbisHeader& p = Info.VorbisParameters;
  std::memcpy(p.ID, h, 7);
  p.BitstreamVersion = LE32(h + 7);
  p.ChannelMode = uint8_t(h[11]);
  p.SampleRate = int32_t(LE32(h + 12));
  p.BitRateMaximal = int32_t(LE32(h + 16));
  p.BitRateNominal = int32_t(LE32(h + 20));
  p.BitRateMinimal = int32_t(LE32(h + 24));
  p.BlockSize = uint8_t(h[28]);
  p.StopFlag = uint8_t(h[29]);
}

bool TOpusTag::FindTheoraComment(TOGGStream& pages, TMemoryStream& S) {
  TStream& file = *pages.Stream();
  for (int i = 0; i < kTheoraSearchPages && file.Remaining() > 0; ++i) {
    // Taken before the read, so that after a match it still points to the comment page and not
    // behind it.
    Info.SPagePos = file.Position();
    // Each page is tested on its own; data left from the page before would keep the match below
    // from seeing this page's start.
    SetBytes(S, QByteArray());
    if (!pages.GetNextPageData(S)) return false;
    if (StartsWith(S, "\x81theora", 7)) {
      Format = ofTheora;
      S.SetPosition(7);
      return ReadTag(S, pages);
    }
  }
  return false;
}

bool TOpusTag::GetInfo(TStream& SourceFile) {
  // All results are reset before the first check, so a failed load leaves no sizes, times or page
  // data of an earlier file.
  Info.FileSize = SourceFile.Size();
  Info.ID3v2Size = GetLeadingID3v2Size(SourceFile);
  Info.TagEndPos = 0;
  Info.HeaderOggPageCount = 0;
  Info.SampleCount = 0;
  Info.PlayTime = 0;
  Info.BitRate = 0;
  SetBytes(FirstOGGPage, QByteArray());
  SetBytes(VorbisData, QByteArray());
  // Must come before the TOGGStream is made, because its constructor reads the first page header
  // at the current position.
  SourceFile.SetPosition(Info.ID3v2Size);
  TOGGStream pages(&SourceFile);
  if (!pages.FirstOGGHeader.HasCapturePattern()) return false;
  if (!pages.GetNextPageData(FirstOGGPage)) return false;
  Info.SPagePos = Info.TagEndPos = SourceFile.Position();
  TMemoryStream S;
  if (!pages.GetNextPageData(S)) return false;
  bool found = false;
  // The second page's opening bytes decide between Opus and Vorbis. Format has to be set before
  // ReadTag, which handles the end of the packet differently for each.
  if (StartsWith(S, "OpusTags", 8)) {
    Format = ofOpus;
    ReadOpusParameters();
    S.SetPosition(8);
    found = ReadTag(S, pages);
  } else if (StartsWith(S, "\x03vorbis", 7)) {
    Format = ofVorbis;
    ReadVorbisParameters();
    S.SetPosition(7);
    found = ReadTag(S, pages);
  } else {
    found = FindTheoraComment(pages, S);
  }
  Info.HeaderOggPageCount = pages.LastPageQueried;
  // Theora gets no play time; its values stay at the zeros set above.
  if (found && ParsePlayTime && (Format == ofVorbis || Format == ofOpus)) ReadPlayTime(SourceFile);
  return found;
}

// ---------------------------------------------------------------- play time
int64_t TOpusTag::ReadLastGranulePosition(TStream& Source) const {
  const int64_t size = Source.Size();
  // The 4 extra bytes let a page mark that starts exactly 40,960 bytes before the last possible
  // place be read whole. A smaller stream is read entirely.
  const int64_t span = std::min(size, kLastGranuleScan + 4);
  Source.SetPosition(size - span);
  const QByteArray tail = Source.ReadBytes(span);
  // Searches backwards, so the first page that passes the checks is the last one in the stream.
  // With fewer than 4 bytes the loop does not run and the result is 0.
  for (int64_t at = tail.size() - 4; at >= 0 && at >= tail.size() - 4 - kLastGranuleScan; --at) {
    if (std::memcmp(tail.constData() + at, "OggS", 4) != 0) continue;
    // "OggS" inside packet data is no page: the page must be whole and its
    // checksum right.
    const TOggHeader h = TOggHeader::FromBytes(tail.constData() + at, tail.size() - at);
    const int64_t pageSize = OggPageSize(h);
    // A page that would run past the end is passed over, and the search goes on to an earlier one.
    if (h.StreamVersion != 0 || pageSize > tail.size() - at) continue;
    if (OggPageChecksum(tail.mid(at, pageSize)) == h.Checksum) return h.AbsolutePosition;
  }
  return 0;
}

double TOpusTag::CalculatePlayTime() const {
  // Opus granules count 48 kHz samples whatever the input's rate, so OpusParameters.SampleRate
  // plays no part: 480,000 samples are 10 seconds.
  if (Format == ofOpus) return Info.SampleCount > 0 ? double(Info.SampleCount) / 48000.0 : 0;
  if (Format != ofVorbis) return 0;
  const TVorbisHeader& v = Info.VorbisParameters;
  // Vorbis granules count samples at the stream's own rate: 441,000 at 44,100 Hz are 10 seconds. A
  // count of 0 or below means unknown and leads to the estimate below, where 1,600,000 bytes at
  // 128,000 bits per second give 100 seconds.
  if (Info.SampleCount > 0) return v.SampleRate > 0 ? double(Info.SampleCount) / v.SampleRate : 0;
  // Without a sample count: the size at the nominal bit rate.
  if (v.BitRateNominal > 0) return double(Info.FileSize - Info.ID3v2Size) * 8.0 / v.BitRateNominal;
  return 0;
}

void TOpusTag::ReadPlayTime(TStream& Source) {
  // The sample count has to be stored first, as CalculatePlayTime takes it from Info; the bit rate
  // below then divides by the play time.
  Info.SampleCount = ReadLastGranulePosition(Source);
  Info.PlayTime = CalculatePlayTime();
  Info.BitRate = 0;
  if (Format == ofVorbis && Info.VorbisParameters.BitRateNominal != 0) {
    // The header gives bits per second, Info.BitRate holds thousands of them.
    Info.BitRate = Info.VorbisParameters.BitRateNominal / 1000;
    return;
  }
  // Without a play time there is nothing to divide by, and the bit rate stays 0.
  if (Info.PlayTime <= 0) return;
  // The quick figure takes everything behind the header pages, page headers included. The deep
  // scan walks the pages and sums only their data, so it comes out a little lower but has to visit
  // every page.
  double bytes = double(Info.FileSize - Info.TagEndPos);
  if (DeepOpusBitRateScan) {
    Source.SetPosition(Info.TagEndPos);
    TOGGStream pages(&Source);
    TOggHeader h;
    int64_t sum = 0;
    while (Source.Remaining() > 0 && pages.GetNextPageHeader(h, nullptr)) sum += OggPageDataSize(h);
    bytes = double(sum);
  }
  // 125 bytes are 1,000 bits, so this gives kilobits per second: 1,600,000 bytes in 100 seconds
  // are 16,000 a second, or 128.
  Info.BitRate = int32_t(std::nearbyint(bytes / Info.PlayTime / 125.0));
}
