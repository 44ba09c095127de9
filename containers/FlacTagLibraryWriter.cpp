// Saving of TFlacTag: the VORBIS_COMMENT block is rebuilt and laid out with
// the pictures and the target's other blocks, over the old metadata when it
// fits (one write), else into a new copy of the file that replaces it.

#include "containers/FlacTagLibrary.h"

#include "containers/OGGStream.h"
#include "containers/OggVorbisAndOpusTagLibrary.h"
#include "platform/core/SafeFile.h"

#include <QFileInfo>
#include <fcntl.h>
#include <memory>
#include <vector>
#include <sys/stat.h>

namespace {
constexpr int64_t kFlacHeaderSize = 42;
constexpr int64_t kOggFlacFirstPageSize = 79;
constexpr int64_t kOggFlacHeaderOffset = 28;
constexpr int64_t kMappingPacketSize = 51;
constexpr int kPacketCountOffset = 7;     // in the mapping packet, 16-bit big-endian
constexpr int kStreamInfoHeaderOffset = 13;
const char kDefaultVendor[] = "reference libFLAC 1.1.0 20030126";

void AppendLE32(QByteArray& out, uint32_t v) {
  const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  out.append(b, 4);
}

QByteArray Block(uint8_t type, const QByteArray& body, bool last) {
  const TMetaDataBlockHeader h = TMetaDataBlockHeader::Make(type, body.size(), last);
  return QByteArray(reinterpret_cast<const char*>(h.Bytes), 4) + body;
}

QByteArray HeaderBytes(uint8_t type, int64_t length, bool last) {
  const TMetaDataBlockHeader h = TMetaDataBlockHeader::Make(type, length, last);
  return QByteArray(reinterpret_cast<const char*>(h.Bytes), 4);
}

struct TFileDate {
  bool Valid = false;
  struct timespec Modified {};
};

TFileDate ReadFileDate(const QString& path) {
  TFileDate date;
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
    date.Valid = true;
    date.Modified = st.st_mtim;
  }
  return date;
}

void SetFileDate(const QString& path, const TFileDate& date) {
  if (!date.Valid) return;
  const struct timespec times[2] = {{0, UTIME_OMIT}, date.Modified};
  ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

// The destination of a rewrite: the temporary file beside the target, or a
// memory copy that replaces the caller's stream at the end.
class TRewrite {
 public:
  TRewrite(const QString& fileName, TStream* target) : FTarget(target) {
    if (!target)
      FReplace = std::make_unique<TReplaceFile>(fileName);
  }
  bool Open() { return !FReplace || FReplace->Open(); }
  TStream& Stream() { return FReplace ? FReplace->Stream() : FMemory; }
  bool Commit() {
    if (FReplace) return FReplace->Commit();
    FTarget->SetPosition(0);
    const bool ok = FTarget->WriteBuffer(FMemory.Data()) && FTarget->SetSize(FMemory.Size());
    FTarget->SetPosition(0);
    return ok;
  }

 private:
  TStream* FTarget;
  std::unique_ptr<TReplaceFile> FReplace;
  TMemoryStream FMemory;
};

// The target read from: the file (others may read) or the caller's stream.
struct TReadSource {
  std::unique_ptr<TStream> File;
  TStream* Stream = nullptr;
  bool Open(const QString& name, TStream* target) {
    Stream = target;
    if (!Stream) {
      File = OpenShared(name, QIODevice::ReadOnly, TShareMode::DenyWrite);
      Stream = File.get();
    }
    return Stream != nullptr;
  }
};

// One write of the new bytes over the old ones, at offset.
int32_t WriteOver(const QString& fileName, TStream* target, int64_t offset, const QByteArray& bytes) {
  std::unique_ptr<TStream> file;
  TStream* dest = target;
  if (!dest) {
    file = OpenShared(fileName, QIODevice::ReadWrite, TShareMode::DenyWrite);
    if (!file) return FLACTAGLIBRARY_ERROR_OPENING_FILE;
    dest = file.get();
  }
  dest->SetPosition(offset);
  if (!dest->WriteBuffer(bytes)) return FLACTAGLIBRARY_ERROR;
  dest->SetPosition(0);
  return 0;
}

// Source and destination of a rewrite, opened in the order the result
// codes need: the exclusive probe (9), the source (4), the temporary (6).
int32_t OpenRewrite(const QString& fileName, TStream* target, TReadSource& source, TRewrite& rewrite) {
  if (!target && !OpenShared(fileName, QIODevice::ReadWrite, TShareMode::Exclusive)) return FLACTAGLIBRARY_ERROR_NEED_EXCLUSIVE_ACCESS;
  if (!source.Open(fileName, target)) return FLACTAGLIBRARY_ERROR_OPENING_FILE;
  if (!rewrite.Open()) return FLACTAGLIBRARY_ERROR_WRITING_FILE;
  return 0;
}

bool CopyRange(TStream& source, int64_t from, int64_t count, TStream& dest) {
  if (count <= 0) return true;
  source.SetPosition(from);
  return dest.CopyFrom(source, count);
}
}  // namespace

// -------------------------------------------------------------------- sizes
QByteArray TFlacTag::BuildVorbisCommentBlock() {
  QByteArray comments;
  uint32_t count = 0;
  for (const auto& c : Tags) {
    const QString text = c->GetAsText();
    if (text.isEmpty()) continue;
    const QString name = UpperCaseFieldNamesToWrite ? AsciiUpperCase(c->Name) : c->Name;
    const QByteArray entry = (name + u'=' + text).toUtf8();
    AppendLE32(comments, uint32_t(entry.size()));
    comments += entry;
    ++count;
  }
  if (VendorString.isEmpty()) VendorString = QString::fromLatin1(kDefaultVendor);
  const QByteArray vendor = VendorString.toUtf8();
  QByteArray body;
  AppendLE32(body, uint32_t(vendor.size()));
  body += vendor;
  AppendLE32(body, count);
  return body + comments;
}

int64_t TFlacTag::CalculateVorbisCommentsSize() { return BuildVorbisCommentBlock().size(); }

int64_t TFlacTag::CalculateMetaBlocksSize(bool IncludePadding) const {
  int64_t size = 0;
  for (const auto& b : aMetaBlockOther)
    if (IncludePadding || b->BlockType != kFlacPadding) size += b->Body().size() + 4;
  for (const auto& b : MetaBlocksCoverArts) size += b->Body().size() + 4;
  return size;
}

int64_t TFlacTag::CalculateTagSize(bool IncludePadding) {
  return CalculateMetaBlocksSize(IncludePadding) + CalculateVorbisCommentsSize() + (IncludePadding ? FPadding : 0);
}

// -------------------------------------------------------------------- saving
int32_t TFlacTag::SaveToFile(const QString& FileName) { return SaveTo(FileName, nullptr); }

int32_t TFlacTag::SaveToStream(TStream& Stream) { return SaveTo(QString(), &Stream); }

int32_t TFlacTag::SaveTo(const QString& fileName, TStream* TargetStream) {
  int32_t read = 65535;
  {
    TReadSource source;
    if (!source.Open(fileName, TargetStream)) return FLACTAGLIBRARY_ERROR_OPENING_FILE;
    read = ReadMetaData(*source.Stream, false);
  }
  FExists = false;
  // The audio must begin where the metadata ends, or a rewrite would copy
  // the wrong bytes behind the new metadata.
  if (read != 0 || !Loaded || FAudioOffset <= 0) return FLACTAGLIBRARY_ERROR;
  const QByteArray body = BuildVorbisCommentBlock();
  if (body.size() > kFlacMaxBlockLength) return FLACTAGLIBRARY_ERROR;
  for (const auto& b : MetaBlocksCoverArts)
    if (b->Body().size() > kFlacMaxBlockLength) return FLACTAGLIBRARY_ERROR;
  int32_t result = 65535;
  if (StreamType == fstNativeFlac) result = WriteNativeFlac(fileName, TargetStream, body);
  else if (StreamType == fstOggFlac) result = WriteOggFlac(fileName, TargetStream, body);
  FExists = result == 0;
  return result;
}

bool TFlacTag::RebuildBlocks(QByteArray& blocks, int64_t& dropped) const {
  for (const auto& b : MetaBlocksCoverArts) blocks += Block(kFlacPicture, b->Body(), false);
  for (const auto& b : aMetaBlockOther) {
    if (b->BlockType == kFlacPadding) {
      dropped += b->Body().size() + 4;  // merged into the one PADDING block
      continue;
    }
    blocks += Block(uint8_t(b->BlockType), b->Body(), false);
  }
  return true;
}

int32_t TFlacTag::WriteNativeFlac(const QString& fileName, TStream* TargetStream, const QByteArray& body) {
  if (!TargetStream && (!QFileInfo::exists(fileName) || !ResetAttributes(fileName))) return FLACTAGLIBRARY_ERROR_OPENING_FILE;
  const TFileDate date = bTAG_PreserveDate && !TargetStream ? ReadFileDate(fileName) : TFileDate();
  const int64_t all = CalculateMetaBlocksSize(true);
  const int64_t growth = body.size() - FTagSize;
  bool rewrite = growth >= FPadding || FMetaBlocksSize != all || ForceReWrite || FVorbisIndex == 0 || FPaddingIndex == 0;
  // The in-place lengths hold only when the old metadata is exactly the
  // blocks counted (a second VORBIS_COMMENT block, say, is not).
  const int64_t start = FID3v2Size + kFlacHeaderSize;
  if (FAudioOffset - start != FMetaBlocksSize + FTagSize + FPadding + 8) rewrite = true;
  const bool quick = !rewrite && FPaddingIndex == FVorbisIndex + 1 && !FPaddingFragments;
  QByteArray blocks;
  int64_t dropped = 0;
  if (!quick) RebuildBlocks(blocks, dropped);
  const QByteArray comment = HeaderBytes(kFlacVorbisComment, body.size(), false) + body;

  int32_t result = 65535;
  if (rewrite) {
    if (PaddingSizeToWrite > kFlacMaxBlockLength) return FLACTAGLIBRARY_ERROR;
    QByteArray head = FHeader.ToBytes();
    head[4] = char(head[4] & 0x7F);  // STREAMINFO is followed by blocks
    result = RewriteNative(fileName, TargetStream,
                           head + blocks + comment + HeaderBytes(kFlacPadding, PaddingSizeToWrite, true) +
                               QByteArray(qsizetype(PaddingSizeToWrite), '\0'));
  } else {
    const int64_t length = FPadding + FTagSize + FMetaBlocksSize + dropped - body.size() - all;
    if (length < 0 || length > kFlacMaxBlockLength) return FLACTAGLIBRARY_ERROR;
    QByteArray region = quick ? comment : blocks + comment;
    region += HeaderBytes(kFlacPadding, length, quick ? FPaddingLast : true);
    if (!quick || length != FPadding) region += QByteArray(qsizetype(length), '\0');
    result = WriteOver(fileName, TargetStream, quick ? FVCOffset - 4 : start, region);
  }
  if (result == 0) SetFileDate(fileName, date);
  return result;
}

// The leading ID3v2 tag, the new metadata, then the audio as it is.
int32_t TFlacTag::RewriteNative(const QString& fileName, TStream* TargetStream, const QByteArray& meta) {
  TReadSource source;
  TRewrite out(fileName, TargetStream);
  const int32_t opened = OpenRewrite(fileName, TargetStream, source, out);
  if (opened != 0) return opened;
  TStream& src = *source.Stream;
  const bool ok = CopyRange(src, 0, FID3v2Size, out.Stream()) && out.Stream().WriteBuffer(meta) &&
                  CopyRange(src, FAudioOffset, src.Size() - FAudioOffset, out.Stream());
  source = TReadSource();
  return ok && out.Commit() ? 0 : 65535;
}

namespace {
// What a save of Ogg FLAC needs of the target before it writes: the first
// page, its header (the template of new pages) and the header of the page
// that follows the metadata.
struct TOggFlacStart {
  QByteArray FirstPage;
  TOggHeader First;
  TOggHeader Next;
};

bool ReadOggFlacStart(const QString& fileName, TStream* target, int64_t c, int64_t audioOffset, TOggFlacStart& start) {
  TReadSource source;
  if (!source.Open(fileName, target)) return false;
  source.Stream->SetPosition(c);
  start.First = TOGGStream(source.Stream).FirstOGGHeader;
  start.FirstPage = source.Stream->ReadBytes(kOggFlacFirstPageSize);
  source.Stream->SetPosition(audioOffset);
  start.Next = TOGGStream(source.Stream).FirstOGGHeader;
  return true;
}

// Each packet cut into pages; the number of pages, 0 after an error.
int64_t CutPackets(TOGGStream& pager, const std::vector<QByteArray>& packets, TMemoryStream& pages) {
  int64_t count = 0;
  for (const QByteArray& packet : packets) {
    TMemoryStream data(packet);
    const int32_t n = pager.CreateTagStream(data, pages);
    if (n == 0) return 0;
    count += n;
  }
  return count;
}

// The PADDING length that makes the header pages fill space exactly, or
// -1 when none up to the padding size to write does.
int64_t FittingPadding(const TOGGStream& pager, int64_t pagesSize, int64_t space, int64_t limit) {
  int64_t total = 0;
  int64_t k = 1;
  for (;; ++k) {
    total = pagesSize + pager.CalculateWrappedStreamSize(4 + k);
    if (total >= space || 4 + k > limit) break;
  }
  return total == space ? k : -1;
}

// The mapping packet on the first page: STREAMINFO no longer last, the
// number of header packets that follow.
void PatchMappingPacket(QByteArray& firstPage, int64_t count) {
  char* mapping = firstPage.data() + kOggFlacHeaderOffset;
  mapping[kStreamInfoHeaderOffset] = char(mapping[kStreamInfoHeaderOffset] & 0x7F);
  mapping[kPacketCountOffset] = char(count >> 8);
  mapping[kPacketCountOffset + 1] = char(count);
}
}  // namespace

std::vector<QByteArray> TFlacTag::HeaderPackets(const QByteArray& body) const {
  std::vector<QByteArray> packets{Block(kFlacVorbisComment, body, false)};
  for (const auto& b : MetaBlocksCoverArts) packets.push_back(Block(kFlacPicture, b->Body(), false));
  for (const auto& b : aMetaBlockOther)
    if (b->BlockType != kFlacPadding) packets.push_back(Block(uint8_t(b->BlockType), b->Body(), false));
  return packets;
}

int32_t TFlacTag::WriteOggFlac(const QString& fileName, TStream* TargetStream, const QByteArray& body) {
  if (!TargetStream && (!QFileInfo::exists(fileName) || !ResetAttributes(fileName))) return FLACTAGLIBRARY_ERROR_OPENING_FILE;
  const TFileDate date = bTAG_PreserveDate && !TargetStream ? ReadFileDate(fileName) : TFileDate();
  const int64_t c = FID3v2Size;
  TOggFlacStart start;
  if (!ReadOggFlacStart(fileName, TargetStream, c, FAudioOffset, start)) return FLACTAGLIBRARY_ERROR_OPENING_FILE;
  // The first page must hold the mapping packet alone: it is rewritten as 79 bytes.
  if (start.FirstPage.size() != kOggFlacFirstPageSize || start.First.Segments != 1 ||
      start.First.LacingValues[0] != kMappingPacketSize)
    return FLACTAGLIBRARY_ERROR;
  TOGGStream pager(nullptr);
  pager.FirstOGGHeader = start.First;

  const std::vector<QByteArray> packets = HeaderPackets(body);
  TMemoryStream pages;
  int64_t r = CutPackets(pager, packets, pages);
  if (r == 0) return FLACTAGLIBRARY_ERROR;
  const int64_t space = FAudioOffset - c - kOggFlacFirstPageSize;
  int64_t k = ForceReWrite ? -1 : FittingPadding(pager, pages.Size(), space, PaddingSizeToWrite);
  TMemoryStream padding;
  int64_t paddingPages = CutPackets(pager, {Block(kFlacPadding, QByteArray(qsizetype(std::max<int64_t>(k, 0)), '\0'), true)}, padding);
  if (paddingPages == 0) return FLACTAGLIBRARY_ERROR;
  // In place only when the audio pages already carry the numbers that follow.
  const TOggHeader& next = start.Next;
  if (next.HasCapturePattern() && next.Serial == start.First.Serial && next.PageNumber != r + paddingPages + 1) k = -1;
  const bool inPlace = k > 0;
  if (!inPlace) {
    if (PaddingSizeToWrite > kFlacMaxBlockLength) return FLACTAGLIBRARY_ERROR;
    padding.SetSize(0);
    padding.SetPosition(0);
    paddingPages = CutPackets(pager, {Block(kFlacPadding, QByteArray(qsizetype(PaddingSizeToWrite), '\0'), true)}, padding);
    if (paddingPages == 0) return FLACTAGLIBRARY_ERROR;
  }
  r += paddingPages;

  // The first page and the header pages, numbered from 0 with new checksums.
  PatchMappingPacket(start.FirstPage, int64_t(packets.size()) + 1);
  TMemoryStream header(start.FirstPage + pages.Data() + padding.Data());
  TOGGStream renumber(&header);
  if (!renumber.ReNumberPages(0, r, header)) return FLACTAGLIBRARY_ERROR;

  const int32_t result = inPlace ? WriteOver(fileName, TargetStream, c, header.Data())
                                 : RewriteOggFlac(fileName, TargetStream, header.Data(), r);
  if (result == 0) SetFileDate(fileName, date);
  return result;
}

int32_t TFlacTag::RewriteOggFlac(const QString& fileName, TStream* TargetStream, const QByteArray& header,
                                 int64_t pages) {
  TReadSource source;
  TRewrite out(fileName, TargetStream);
  const int32_t opened = OpenRewrite(fileName, TargetStream, source, out);
  if (opened != 0) return opened;
  TStream& src = *source.Stream;
  bool ok = CopyRange(src, 0, FID3v2Size, out.Stream()) && out.Stream().WriteBuffer(header);
  src.SetPosition(FAudioOffset);
  if (ok && src.Remaining() > 0) {
    TOGGStream audio(&src);
    ok = audio.ReNumberPages(pages + 1, src, out.Stream());
  }
  source = TReadSource();
  return ok && out.Commit() ? 0 : 65535;
}
