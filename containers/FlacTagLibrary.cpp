/*
 * Holds a FLAC stream's tag in memory: its comments, pictures, other metadata blocks and the facts
 * of its audio. The load calls clear the object and enter ReadMetaData, which looks past a leading
 * ID3v2 tag and tells native FLAC from Ogg FLAC by the first four bytes. Both then run through the
 * same ReadBlocks loop over a block source that hides the container. The editing calls work on the
 * lists this fills, and they rely on each comment's Index being its position in Tags.
 */
#include "containers/FlacTagLibrary.h"

#include "containers/OGGStream.h"
#include "containers/OggVorbisAndOpusTagLibrary.h"
#include "platform/core/SafeFile.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
// 4 bytes of marker, 4 of block header and 34 of STREAMINFO.
constexpr int64_t kFlacHeaderSize = 42;
// The 9 bytes that Ogg FLAC puts in front, then the 42 of the native header.
constexpr int64_t kOggFlacHeaderSize = 51;
constexpr int64_t kOggFlacHeaderOffset = 28;  // 27 header bytes and one lacing value
// Marks a block that could not be read; ReadMetaData turns it into the public error code.
constexpr int32_t kReadError = -1;

uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

uint32_t LE32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

// Replaces the whole content and rewinds, so the next read starts at the first byte.
void SetBytes(TMemoryStream& stream, const QByteArray& bytes) {
  stream.Data() = bytes;
  stream.SetPosition(0);
}

// Fields of a VORBIS_COMMENT body, each checked against the bytes left.
class TCommentCursor {
 public:
  // Keeps a reference, so the body must outlive the cursor.
  explicit TCommentCursor(const QByteArray& body) : FBody(body) {}
  bool Number(uint32_t& v) {
    if (FBody.size() - FPos < 4) return false;
    v = LE32(FBody.constData() + FPos);
    FPos += 4;
    return true;
  }
  bool Bytes(int64_t n, QByteArray& out) {
    // Compares with the bytes left instead of adding to the position, so a huge length from the
    // file cannot wrap past the check. On failure neither the position nor out changes.
    if (n > FBody.size() - FPos) return false;
    out = FBody.mid(FPos, n);
    FPos += n;
    return true;
  }

 private:
  const QByteArray& FBody;
  int64_t FPos = 0;
};

// The header is stored as given and not matched to the body; a caller with a new body has to make
// a header of its length.
std::unique_ptr<TMetaData> MakeBlock(const TMetaDataBlockHeader& header, int32_t type, const QByteArray& body) {
  auto block = std::make_unique<TMetaData>();
  block->MetaDataBlockHeader = header;
  block->BlockType = type;
  SetBytes(block->Data, body);
  return block;
}
}  // namespace

// ------------------------------------------------------------ block sources
// Metadata blocks come straight from the file (native) or from the data of
// consecutive Ogg pages.  Read fails when the source ends first.
class TFlacTag::TBlockSource {
 public:
  virtual ~TBlockSource() = default;
  virtual bool Read(int64_t count, QByteArray& out) = 0;
  virtual bool Skip(int64_t count) = 0;
  virtual int64_t Offset() const = 0;          // where the next block byte stands
  virtual int64_t StreamPosition() const = 0;  // in the file
};

namespace {
class TNativeBlocks : public TFlacTag::TBlockSource {
 public:
  explicit TNativeBlocks(TStream& stream) : FStream(stream), FSize(stream.Size()) {}
  bool Read(int64_t count, QByteArray& out) override {
    // Checked before reading, so a length past the end of the file fails without a request for
    // that many bytes.
    if (count > FSize - FStream.Position()) return false;
    out = FStream.ReadBytes(count);
    return out.size() == count;
  }
  bool Skip(int64_t count) override {
    if (count > FSize - FStream.Position()) return false;
    FStream.Seek(count, soCurrent);
    return true;
  }
  int64_t Offset() const override { return FStream.Position(); }
  int64_t StreamPosition() const override { return FStream.Position(); }

 private:
  TStream& FStream;
  const int64_t FSize;
};

class TOggBlocks : public TFlacTag::TBlockSource {
 public:
  // FData works on FCollected and FPages, so both must stay declared before it: members are built
  // in the order of declaration.
  explicit TOggBlocks(TStream& stream) : FPages(&stream), FData(FCollected, FPages), FFile(stream) {}
  bool Read(int64_t count, QByteArray& out) override { return FData.ReadBytes(count, out); }
  bool Skip(int64_t count) override { return FData.Skip(count); }
  // Counts within the data collected from the pages, not within the file; StreamPosition gives the
  // place in the file.
  int64_t Offset() const override { return FCollected.Position(); }
  int64_t StreamPosition() const override { return FFile.Position(); }

 private:
  TOGGStream FPages;
  TMemoryStream FCollected;
  TOggPageData FData;
  TStream& FFile;
};
}  // namespace

// ---------------------------------------------------------- on-disk records
TMetaDataBlockHeader TMetaDataBlockHeader::Make(uint8_t type, int64_t length, bool last) {
  // The length must fit in 24 bits, stored high byte first. A last comment block (type 4) of 300
  // bytes becomes 84 00 01 2C.
  TMetaDataBlockHeader h;
  h.Bytes[0] = uint8_t((type & 0x7F) | (last ? 0x80 : 0));
  h.Bytes[1] = uint8_t(length >> 16);
  h.Bytes[2] = uint8_t(length >> 8);
  h.Bytes[3] = uint8_t(length);
  return h;
}

// The caller must supply 42 bytes. STREAMINFO is split into 18 bytes of stream numbers and the 16
// of the MD5 sum.
TFlacHeader TFlacHeader::FromBytes(const char* data) {
  TFlacHeader h;
  std::memcpy(h.StreamMarker, data, 4);
  std::memcpy(h.MetaDataBlockHeader.Bytes, data + 4, 4);
  std::memcpy(h.Info, data + 8, 18);
  std::memcpy(h.MD5Sum, data + 26, 16);
  return h;
}

// Mirrors FromBytes offset for offset; change the two together.
QByteArray TFlacHeader::ToBytes() const {
  QByteArray out(kFlacHeaderSize, '\0');
  std::memcpy(out.data(), StreamMarker, 4);
  std::memcpy(out.data() + 4, MetaDataBlockHeader.Bytes, 4);
  std::memcpy(out.data() + 8, Info, 18);
  std::memcpy(out.data() + 26, MD5Sum, 16);
  return out;
}

// The caller must supply 51 bytes; the native header starts at byte 9.
TOggFlacHeader TOggFlacHeader::FromBytes(const char* data) {
  TOggFlacHeader h;
  h.PacketType = uint8_t(data[0]);
  std::memcpy(h.Signature, data + 1, 4);
  h.MajorVersion = uint8_t(data[5]);
  h.MinorVersion = uint8_t(data[6]);
  h.NumberOfHeaderPackets[0] = uint8_t(data[7]);
  h.NumberOfHeaderPackets[1] = uint8_t(data[8]);
  h.StreamInfo = TFlacHeader::FromBytes(data + 9);
  return h;
}

// ------------------------------------------------------------ TVorbisComment
QString TVorbisComment::GetAsText() const {
  if (Format != vcfText) return QString();
  // Works on a copy, so the stored bytes keep their control characters. Replacing single bytes
  // cannot break a UTF-8 sequence, whose bytes are all 0x80 or above; a tab becomes a space too.
  QByteArray bytes = Bytes();
  for (char& c : bytes)
    if (static_cast<unsigned char>(c) < 32 && c != '\r' && c != '\n') c = ' ';
  return QString::fromUtf8(bytes);
}

// Empty text means removal: a comment that belongs to a tag is deleted from it, a free one is only
// cleared. False tells the caller that no text was stored and that its pointer may be dead.
bool TVorbisComment::SetAsText(const QString& Text) {
  if (Text.isEmpty()) {
    if (!Parent) {
      Clear();
      return false;
    }
    Delete();  // this object is freed here: touch nothing after it
    return false;
  }
  SetBytes(Stream, Text.toUtf8());
  Format = vcfText;
  return true;
}

// Stores each item as two lines, name and value, cut at the first equals sign: "a=b=c" becomes
// "a", then "b=c". An item without the sign gets an empty value line.
bool TVorbisComment::SetAsList(const QStringList& List) {
  QString text;
  for (const QString& item : List) {
    const qsizetype eq = item.indexOf(u'=');
    text += (eq < 0 ? item : item.left(eq)) + QStringLiteral("\r\n");
    text += (eq < 0 ? QString() : item.mid(eq + 1)) + QStringLiteral("\r\n");
  }
  SetBytes(Stream, text.toUtf8());
  Format = vcfText;
  return true;
}

bool TVorbisComment::GetAsList(QStringList& List) const {
  List.clear();
  if (Format != vcfText) return false;
  const QStringList lines = QString::fromUtf8(Bytes()).split(QStringLiteral("\r\n"));
  // Joins the lines in pairs. "a\r\nb\r\n" splits into "a", "b" and an empty rest, which has no
  // partner and is dropped. An item stored without an equals sign comes back with one at its end.
  for (qsizetype i = 0; i + 1 < lines.size(); i += 2) List << lines[i] + u'=' + lines[i + 1];
  return !List.isEmpty();
}

// Name, Index and Parent stay, so a cleared comment keeps its place in its tag.
void TVorbisComment::Clear() {
  Format = vcfUnknown;
  SetBytes(Stream, QByteArray());
}

// Index and Parent are not copied, since they say where this object stands in its own tag. A null
// source just clears and still counts as success.
bool TVorbisComment::Assign(const TVorbisComment* VorbisComment) {
  Clear();
  if (!VorbisComment) return true;
  Name = VorbisComment->Name;
  Format = VorbisComment->Format;
  SetBytes(Stream, VorbisComment->Bytes());
  return true;
}

// The 1 is the equals sign: TITLE with the text Bench gives 5 + 1 + 5 = 11. The 4-byte length in
// front of a comment is not in the sum.
int64_t TVorbisComment::CalculateTotalFrameSize() const { return Name.toUtf8().size() + 1 + Bytes().size(); }

bool TVorbisComment::Delete() { return Parent && Parent->DeleteFrame(Index); }

// ------------------------------------------------------------------ TFlacTag
TFlacTag::TFlacTag()
    : PaddingSizeToWrite(FlacTagDefaultPaddingSizeToWrite),
      UpperCaseFieldNamesToWrite(FlacTagDefaultUpperCaseFieldNamesToWrite) {
  Clear();
}

TFlacTag::~TFlacTag() = default;

// Forgets what the last read learned of the stream, but leaves Tags and the pictures. ReadMetaData
// calls this itself, so it is the Clear in the load calls that keeps a second load from adding to
// the first one's comments.
void TFlacTag::ResetStreamFacts() {
  FHeader = TFlacHeader();
  FOggFlacHeader = TOggFlacHeader();
  FileName.clear();
  FPaddingIndex = 0;
  FPaddingLast = false;
  FPaddingFragments = false;
  FPadding = 0;
  FChannels = 0;
  FSampleRate = 0;
  FBitsPerSample = 0;
  FBitrate = 0;
  FFileLength = 0;
  FSamples = 0;
  FID3v2Size = 0;
  FVorbisIndex = 0;
  FVCOffset = 0;
  FAudioOffset = 0;
  FTagSize = 0;
  FMetaBlocksSize = 0;
  StreamType = fstUnknown;
  Loaded = false;
  aMetaBlockOther.clear();
}

void TFlacTag::ResetTagData() {
  VendorString.clear();
  FTagSize = 0;
  FExists = false;
  Tags.clear();
  MetaBlocksCoverArts.clear();
}

void TFlacTag::Clear() {
  ResetStreamFacts();
  ResetTagData();
  FileName.clear();
  Loaded = false;
  VendorString.clear();
}

// ------------------------------------------------------------------ comments
TVorbisComment* TFlacTag::AddTag(const QString& Name) {
  auto comment = std::make_unique<TVorbisComment>();
  comment->Name = Name;
  // Taken before the push, so it equals the position the comment is about to get.
  comment->Index = Count();
  comment->Parent = this;
  Tags.push_back(std::move(comment));
  // The list holds pointers, so this address survives later growth, until the comment itself is
  // deleted. Names are not checked for duplicates.
  return Tags.back().get();
}

int32_t TFlacTag::AddTextTag(const QString& Name, const QString& Text) {
  TVorbisComment* comment = AddTag(Name);
  // Saved first because SetAsText frees the comment when the text is empty.
  const int32_t index = comment->Index;
  return comment->SetAsText(Text) ? index : -1;  // an empty text deleted it again
}

// Compares with exact case, unlike the by-name calls that go through FindByName.
int32_t TFlacTag::FrameExists(const QString& Name) const {
  for (const auto& c : Tags)
    if (c->Name == Name) return c->Index;
  return -1;
}

namespace {
// Finds the first comment of that name, ignoring ASCII case as Vorbis field names require. The
// returned Index serves directly as a position in Tags.
template <typename List>
int32_t FindByName(const List& tags, const QString& name) {
  for (const auto& c : tags)
    if (SameNameIgnoringAsciiCase(c->Name, name)) return c->Index;
  return -1;
}
}  // namespace

QString TFlacTag::ReadFrameByNameAsText(const QString& Name) const {
  const int32_t i = FindByName(Tags, Name);
  return i >= 0 ? Tags[i]->GetAsText() : QString();
}

bool TFlacTag::ReadFrameByNameAsList(const QString& Name, QStringList& List) const {
  const int32_t i = FindByName(Tags, Name);
  return i >= 0 && Tags[i]->GetAsList(List);
}

// One entry for each comment of that name, in tag order; a comment that holds no text adds an
// empty string.
bool TFlacTag::GetMultipleValues(const QString& TagName, QStringList& List) const {
  List.clear();
  for (const auto& c : Tags)
    if (SameNameIgnoringAsciiCase(c->Name, TagName)) List << c->GetAsText();
  return !List.isEmpty();
}

void TFlacTag::SetMultipleValues(const QString& TagName, const QStringList& List) {
  // Runs backwards because each deletion shifts the comments after it. The new values go to the
  // end of the tag, and empty ones leave nothing behind, as AddTextTag removes them again.
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (SameNameIgnoringAsciiCase(Tags[i]->Name, TagName)) DeleteFrame(i);
  for (const QString& value : List) AddTextTag(TagName, value);
}

// Keeps the comment at First and removes those of the same name behind it. A negative First means
// that no comment matched, so there is nothing to do.
void TFlacTag::DeleteLaterCopies(int32_t First, const QString& Name) {
  if (First < 0) return;
  for (int32_t i = Count() - 1; i > First; --i)
    if (SameNameIgnoringAsciiCase(Tags[i]->Name, Name)) DeleteFrame(i);
}

void TFlacTag::SetTextFrameText(const QString& Name, const QString& Text) {
  const int32_t i = FindByName(Tags, Name);
  // Only positions after i are deleted, so i stays valid: with A, T, B, T it is 1, and just the
  // comment at 3 goes. The one that stays keeps its place, and an empty text then deletes it too.
  DeleteLaterCopies(i, Name);
  if (i >= 0) Tags[i]->SetAsText(Text);
  else if (!Text.isEmpty()) AddTextTag(Name, Text);
}

// Unlike SetTextFrameText, an empty list does not remove the comment: it stays, or is added, with
// empty text.
void TFlacTag::SetListFrameText(const QString& Name, const QStringList& List) {
  const int32_t i = FindByName(Tags, Name);
  DeleteLaterCopies(i, Name);
  (i >= 0 ? Tags[i].get() : AddTag(Name))->SetAsList(List);
}

bool TFlacTag::DeleteFrame(int32_t FrameIndex) {
  if (FrameIndex < 0 || FrameIndex >= Count()) return false;
  Tags.erase(Tags.begin() + FrameIndex);
  // Restores the rule that Index equals the position, on which lookups and TVorbisComment::Delete
  // depend.
  for (int32_t i = 0; i < Count(); ++i) Tags[i]->Index = i;
  return true;
}

// Removes the first match only; when there is none, the -1 makes DeleteFrame return false.
bool TFlacTag::DeleteFrameByName(const QString& Name) { return DeleteFrame(FindByName(Tags, Name)); }

void TFlacTag::DeleteAllFrames() { Tags.clear(); }

// ------------------------------------------------------------------ pictures
int32_t TFlacTag::AddMetaDataCoverArt(TStream* Stream, int64_t Blocklength) {
  // A null stream gives an empty block, which SetCoverArt can fill by the returned index. The
  // header takes the length really read, not the one asked for.
  const QByteArray body = Stream ? Stream->ReadBytes(Blocklength) : QByteArray();
  MetaBlocksCoverArts.push_back(
      MakeBlock(TMetaDataBlockHeader::Make(kFlacPicture, body.size(), false), kFlacPicture, body));
  return CoverArtCount() - 1;
}

// The index returned counts within aMetaBlockOther, apart from the pictures.
int32_t TFlacTag::AddMetaDataOther(const TMetaDataBlockHeader& Header, int32_t BlockType, int64_t Length,
                                   TStream* Source) {
  const QByteArray body = Source ? Source->ReadBytes(Length) : QByteArray();
  aMetaBlockOther.push_back(MakeBlock(Header, BlockType, body));
  return int32_t(aMetaBlockOther.size()) - 1;
}

bool TFlacTag::ReadCoverArt(int32_t Index, TStream* PictureStream, TFlacTagCoverArtInfo& Info, bool Pointer) const {
  // Reset before the checks, so a false return leaves defaults and not an earlier picture's
  // values.
  Info = TFlacTagCoverArtInfo();
  if (Index < 0 || Index >= CoverArtCount()) return false;
  const QByteArray& body = MetaBlocksCoverArts[Index]->Body();
  TPictureBlockFields f;
  if (!ParsePictureBlock(body, f)) return false;  // a length passes the block's end
  Info.PictureType = f.PictureType;
  Info.MIMEType = QString::fromLatin1(f.MIMEType);
  Info.Description = QString::fromUtf8(f.Description);
  Info.Width = f.Width;
  Info.Height = f.Height;
  Info.ColorDepth = f.ColorDepth;
  Info.NoOfColors = f.NoOfColors;
  Info.SizeOfPictureData = f.SizeOfPictureData;
  // Points into the block's own bytes, without a copy; it is valid only while that block exists
  // and its data is unchanged.
  if (Pointer) Info.PictureData = body.constData() + f.DataOffset;
  if (PictureStream) {
    if (f.SizeOfPictureData > 0) PictureStream->WriteBuffer(body.constData() + f.DataOffset, f.SizeOfPictureData);
    // Rewound so that the caller can read the picture at once.
    PictureStream->SetPosition(0);
  }
  return true;
}

bool TFlacTag::GetCoverArt(int32_t Index, TStream& PictureStream, TFlacTagCoverArtInfo& FlacTagCoverArtInfo) const {
  return ReadCoverArt(Index, &PictureStream, FlacTagCoverArtInfo, false);
}

bool TFlacTag::GetCoverArtInfo(int32_t Index, TFlacTagCoverArtInfo& FlacTagCoverArtInfo) const {
  return ReadCoverArt(Index, nullptr, FlacTagCoverArtInfo, false);
}

bool TFlacTag::GetCoverArtInfoPointer(int32_t Index, TFlacTagCoverArtInfo& FlacTagCoverArtInfo) const {
  return ReadCoverArt(Index, nullptr, FlacTagCoverArtInfo, true);
}

void TFlacTag::DecodeCoverArtInfo(TMetaData& block) const {
  // Looks the block up by address to get its index, so a block must be in the list before this
  // call; for one that is not, nothing happens.
  const auto it = std::find_if(MetaBlocksCoverArts.begin(), MetaBlocksCoverArts.end(),
                               [&](const auto& b) { return b.get() == &block; });
  if (it != MetaBlocksCoverArts.end())
    GetCoverArtInfoPointer(int32_t(it - MetaBlocksCoverArts.begin()), block.CoverArtInfo);
}

bool TFlacTag::SetCoverArt(int32_t Index, TStream* PictureStream, const TFlacTagCoverArtInfo& FlacTagCoverArtInfo) {
  if (Index < 0 || Index >= CoverArtCount()) return false;
  TPictureBlockFields f;
  f.PictureType = FlacTagCoverArtInfo.PictureType;
  f.MIMEType = FlacTagCoverArtInfo.MIMEType.toLatin1();  // ASCII: one byte a character
  f.Description = FlacTagCoverArtInfo.Description.toUtf8();
  f.Width = FlacTagCoverArtInfo.Width;
  f.Height = FlacTagCoverArtInfo.Height;
  f.ColorDepth = FlacTagCoverArtInfo.ColorDepth;
  f.NoOfColors = FlacTagCoverArtInfo.NoOfColors;
  QByteArray picture;
  if (PictureStream) {
    PictureStream->SetPosition(0);
    picture = PictureStream->ReadBytes(PictureStream->Size());
    // A short read leaves here while the block is still untouched, so the old picture survives the
    // failure.
    if (picture.size() != PictureStream->Size()) return false;
  }
  TMetaData& block = *MetaBlocksCoverArts[Index];
  SetBytes(block.Data, BuildPictureBlock(f, &picture));
  // The new body has another length, so the header is rebuilt with it. The decode below then
  // renews CoverArtInfo, whose data pointer referred to the replaced bytes.
  block.MetaDataBlockHeader = TMetaDataBlockHeader::Make(kFlacPicture, block.Body().size(), false);
  block.BlockType = kFlacPicture;
  DecodeCoverArtInfo(block);
  return true;
}

bool TFlacTag::DeleteCoverArt(int32_t Index) {
  if (Index < 0 || Index >= CoverArtCount()) return false;
  MetaBlocksCoverArts.erase(MetaBlocksCoverArts.begin() + Index);
  return true;
}

void TFlacTag::DeleteAllCoverArts() {
  while (!MetaBlocksCoverArts.empty()) MetaBlocksCoverArts.pop_back();
}

// Copies the comments and pictures, but neither the stream facts nor the other blocks, so Valid is
// false on the copy. A null source leaves an empty tag.
void TFlacTag::Assign(const TFlacTag* FlacTag) {
  Clear();
  if (!FlacTag) return;
  FileName = FlacTag->FileName;
  for (const auto& c : FlacTag->Tags) AddTag(c->Name)->Assign(c.get());
  for (const auto& b : FlacTag->MetaBlocksCoverArts) {
    MetaBlocksCoverArts.push_back(MakeBlock(b->MetaDataBlockHeader, b->BlockType, b->Body()));
    // Decoded anew instead of copied, so PictureData points to the bytes this tag's block holds,
    // not to those of the source's block.
    DecodeCoverArtInfo(*MetaBlocksCoverArts.back());
  }
}

// ---------------------------------------------------------------- properties
bool TFlacTag::Valid() const {
  // The marker comes from the header of the container that was read; an unknown stream type has
  // none and is not valid.
  const char* marker = StreamType == fstNativeFlac ? FHeader.StreamMarker
                       : StreamType == fstOggFlac  ? FOggFlacHeader.StreamInfo.StreamMarker
                                                   : nullptr;
  return marker && std::memcmp(marker, "fLaC", 4) == 0 && FChannels != 0 && FBitsPerSample != 0 &&
         FSampleRate > 0 && FSamples > 0;
}

// Valid requires a rate above 0, so the division is sound; it also requires samples, so a valid
// stream's time is never 0.
double TFlacTag::Playtime() const { return Valid() ? double(FSamples) / FSampleRate : 0; }

double TFlacTag::Ratio() const {
  if (!Valid()) return 0;
  // File size as a percentage of the raw samples: 44100 samples in 2 channels of 16 bits are
  // 176400 bytes, so a file of 88200 gives 50.
  return double(FFileLength) / (double(FSamples) * FChannels * FBitsPerSample / 8) * 100;
}

QString TFlacTag::ChannelMode() const {
  if (!Valid()) return QString();
  if (FChannels == 1) return QStringLiteral("Mono");
  if (FChannels == 2) return QStringLiteral("Stereo");
  return QStringLiteral("Multi Channel");
}

// ------------------------------------------------------------------- loading
int32_t TFlacTag::LoadFromFile(const QString& FileName) {
  // Cleared before opening, so a file that cannot be opened leaves an empty tag and not the
  // previous one.
  Clear();
  auto file = OpenShared(FileName, QIODevice::ReadOnly, TShareMode::DenyWrite);
  if (!file) return FLACTAGLIBRARY_ERROR_OPENING_FILE;
  return LoadFromOpenFile(FileName, *file);
}

int32_t TFlacTag::LoadFromOpenFile(const QString& FileName, TStream& File) {
  Clear();
  const int32_t result = ReadMetaData(File, true);
  // The name is kept only for a result of 0; a stream whose STREAMINFO is its last block returns
  // another code and leaves it empty.
  if (result == 0) this->FileName = FileName;
  return result;
}

int32_t TFlacTag::LoadFromStream(TStream& Stream) {
  Clear();
  return ReadMetaData(Stream, true);
}

void TFlacTag::ReadStreamInfo(const uint8_t* Info) {
  // The fields cross byte borders: 20 bits of rate, 3 of channels less one, 5 of sample depth less
  // one. For 0A C4 42 F0 that gives 0xAC44, or 44100 Hz, then 1 + 1 = 2 channels and 15 + 1 = 16
  // bits.
  FSampleRate = int32_t(Info[10]) << 12 | int32_t(Info[11]) << 4 | Info[12] >> 4;
  FChannels = uint8_t(((Info[12] >> 1) & 0x07) + 1);
  FBitsPerSample = uint8_t(((Info[12] & 0x01) << 4 | Info[13] >> 4) + 1);
  // All 36 bits of the total: long recordings pass 2^32 samples.
  FSamples = int64_t(Info[13] & 0x0F) << 32 | BE32(Info + 14);
}

int32_t TFlacTag::ReadMetaData(TStream& Stream, bool Keep) {
  ResetStreamFacts();
  FTagSize = 0;
  const int64_t size = Stream.Size();
  if (size == 0) return FLACTAGLIBRARY_ERROR_OPENING_FILE;
  FFileLength = size;
  FID3v2Size = GetLeadingID3v2Size(Stream);
  Stream.SetPosition(FID3v2Size);
  // Zeroed first, so a file shorter than the header leaves zeros in the rest, which match no
  // marker.
  char head[kFlacHeaderSize] = {};
  Stream.Read(head, kFlacHeaderSize);
  FHeader = TFlacHeader::FromBytes(head);
  int32_t result = 65535;
  if (std::memcmp(head, "fLaC", 4) == 0) {
    StreamType = fstNativeFlac;
    ReadStreamInfo(FHeader.Info);
    if (FHeader.MetaDataBlockHeader.IsLast()) {
      // No further blocks: the audio follows the header directly, and Loaded stays false.
      FAudioOffset = FID3v2Size + kFlacHeaderSize;
      result = 1;
    } else {
      TNativeBlocks blocks(Stream);
      result = ReadBlocks(blocks, Keep);
    }
  } else if (std::memcmp(head, "OggS", 4) == 0) {
    result = ReadOggFlac(Stream, FID3v2Size, Keep);
  } else {
    result = 8;
  }
  // Leaves before the bitrate, since the failed walk never reached the audio offset. Comments and
  // pictures taken before the failure stay in the lists.
  if (result == kReadError) return FLACTAGLIBRARY_ERROR;
  // Kilobits a second from the audio bytes alone: 2,400,000 bytes over 100 seconds give 2400 * 8 /
  // 100 = 192. Valid keeps Playtime from being 0 here.
  if (Valid()) FBitrate = int32_t(std::nearbyint((FFileLength - FAudioOffset) / 1000.0 * 8 / Playtime()));
  else if (result == 65535) result = 8;
  return result;
}

int32_t TFlacTag::ReadOggFlac(TStream& Stream, int64_t start, bool Keep) {
  char packet[kOggFlacHeaderSize] = {};
  // Steps over the first page's header to its packet, which is read straight from the file and not
  // through the page reader.
  Stream.SetPosition(start + kOggFlacHeaderOffset);
  Stream.Read(packet, kOggFlacHeaderSize);
  FOggFlacHeader = TOggFlacHeader::FromBytes(packet);
  const TOggFlacHeader& h = FOggFlacHeader;
  const bool mapping = h.PacketType == 0x7F && std::memcmp(h.Signature, "FLAC", 4) == 0 && h.MajorVersion == 1 &&
                       std::memcmp(h.StreamInfo.StreamMarker, "fLaC", 4) == 0;
  if (!mapping) return packet[5] == 1 ? 8 : 7;
  StreamType = fstOggFlac;
  ReadStreamInfo(h.StreamInfo.Info);
  // 28 + 51 = 79 bytes from the start, the end of the first page; the page reader has to begin at
  // the next one.
  Stream.SetPosition(start + kOggFlacHeaderOffset + kOggFlacHeaderSize);
  if (h.StreamInfo.MetaDataBlockHeader.IsLast()) {
    FAudioOffset = Stream.Position();
    return FLACTAGLIBRARY_ERROR_NO_TAG_FOUND;
  }
  TOggBlocks blocks(Stream);
  return ReadBlocks(blocks, Keep);
}

// Numbers start at 1 because STREAMINFO, already read, is block 0. FVorbisIndex and FPaddingIndex
// hold these numbers, so a 0 there means none was found.
int32_t TFlacTag::ReadBlocks(TBlockSource& source, bool Keep) {
  // Every block takes at least its 4 header bytes, so this ends with the data.
  for (int32_t number = 1;; ++number) {
    QByteArray raw;
    if (!source.Read(4, raw)) return FLACTAGLIBRARY_ERROR;  // the metadata ends inside a block header
    TMetaDataBlockHeader header;
    std::memcpy(header.Bytes, raw.constData(), 4);
    if (header.Length() > 0 && header.BlockType() > kFlacPicture) {
      // With no samples Valid turns false, so ReadMetaData works out no bitrate from an audio
      // offset that was not found. What was read so far stays, and Loaded remains false.
      FSamples = 0;  // not a block type we know: stop reading here
      return 0;
    }
    if (!ReadBlock(source, header, number, Keep)) return kReadError;
    if (header.IsLast()) {
      Loaded = true;
      // The place in the file is needed here; for Ogg, Offset would count within the collected
      // data.
      FAudioOffset = source.StreamPosition();
      return 0;
    }
  }
}

bool TFlacTag::ReadBlock(TBlockSource& source, const TMetaDataBlockHeader& header, int32_t number, bool Keep) {
  const int64_t length = header.Length();
  const uint8_t type = header.BlockType();
  // An empty block adds just its header to the size, whatever its type. An empty padding block is
  // therefore not taken as the first padding.
  if (length == 0) {
    FMetaBlocksSize += 4;
    return true;
  }
  QByteArray body;
  if (type == kFlacVorbisComment) {
    FVCOffset = source.Offset();
    FTagSize = length;
    FVorbisIndex = number;
    return source.Read(length, body) && ReadVorbisCommentBlock(body, Keep);
  }
  // The first padding is noted apart and left out of FMetaBlocksSize. With paddings of 1000 and
  // 500 bytes, FPadding is 1000, the second adds 504 to the size, and FPaddingFragments is set.
  if (type == kFlacPadding && FPaddingIndex == 0) {
    FPadding = length;
    FPaddingLast = header.IsLast();
    FPaddingIndex = number;
    return source.Skip(length);
  }
  if (type == kFlacPadding) FPaddingFragments = true;
  FMetaBlocksSize += length + 4;
  // The picture's size is already counted above, so skipping its bytes does not change
  // FMetaBlocksSize.
  if (type == kFlacPicture && (!Keep || !ReadPictures)) return source.Skip(length);
  if (!source.Read(length, body)) return false;
  if (type == kFlacPicture) {
    MetaBlocksCoverArts.push_back(MakeBlock(header, type, body));
    DecodeCoverArtInfo(*MetaBlocksCoverArts.back());
  } else {
    aMetaBlockOther.push_back(MakeBlock(header, type, body));
  }
  return true;
}

// The body is the vendor text, a count, then the comments, each text with a little-endian length
// in front. Without Keep the lengths are still checked to the end, but no comment is stored.
bool TFlacTag::ReadVorbisCommentBlock(const QByteArray& body, bool Keep) {
  TCommentCursor cursor(body);
  uint32_t length = 0;
  QByteArray bytes;
  if (!cursor.Number(length)) return false;
  if (length > 0) {
    if (!cursor.Bytes(length, bytes)) return false;
    VendorString = QString::fromUtf8(bytes);
  }
  uint32_t count = 0;
  if (!cursor.Number(count)) return false;
  FExists = count > 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (!cursor.Number(length)) return false;
    if (int32_t(length) <= 0) continue;
    if (!cursor.Bytes(length, bytes)) return false;  // a comment passing the block's end
    if (!Keep) continue;
    // Cut at the first equals sign, so a value may hold more of them; an entry without one has no
    // name and is dropped.
    const qsizetype eq = bytes.indexOf('=');
    if (eq < 0) continue;
    TVorbisComment* comment = AddTag(AsciiUpperCase(QString::fromUtf8(bytes.constData(), eq)));
    // Written directly, because SetAsText would delete a comment with an empty value, and "TITLE="
    // has to survive loading. The trip through QString replaces invalid UTF-8, so the stored bytes
    // always decode.
    SetBytes(comment->Stream, QString::fromUtf8(bytes.constData() + eq + 1, bytes.size() - eq - 1).toUtf8());
    comment->Format = vcfText;
  }
  return true;
}
