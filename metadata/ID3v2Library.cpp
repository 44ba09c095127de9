// The ID3v2 model: unit helpers, frames, extended headers and the frame list.
#include "metadata/ID3v2Library.h"

#include "metadata/TagBytes.h"

#include <QFileInfo>
#include <cmath>
#include <zlib.h>

// ---------------------------------------------------------------- unit helpers

uint32_t SyncSafeToInt(const uint8_t* bytes, int n) {
  // Seven bits count in each byte and the top bit is ignored: 00 00 02 01 gives 2 * 128 + 1 = 257.
  uint32_t value = 0;
  for (int i = 0; i < n; ++i) value = (value << 7) | (bytes[i] & 0x7F);
  return value;
}

void IntToSyncSafe(uint32_t value, uint8_t* bytes, int n) {
  // Fills from the last byte backwards, so 257 becomes 00 00 02 01. Bits beyond 7 * n are dropped
  // without notice; four bytes hold at most 0x0FFFFFFF.
  for (int i = n - 1; i >= 0; --i) {
    bytes[i] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  }
}

uint32_t ReverseBytes32(uint32_t value) {
  // 0x11223344 becomes 0x44332211.
  return (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
}

uint32_t ReverseBytes16(uint32_t value) {
  // Swaps just the two low bytes and keeps the upper half: 0x11223344 becomes 0x11224433.
  return (value & 0xFFFF0000u) | ((value & 0xFF) << 8) | ((value >> 8) & 0xFF);
}

namespace {
// Lower-case letters, spaces and zero bytes do not count as ID characters.
bool IsIDChar(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Takes the first four characters and fills the places a shorter text lacks with the given byte. A
// character keeps its low 8 bits only.
TFrameID IDFromText(const QString& text, uint8_t missing) {
  TFrameID id;
  for (int k = 0; k < 4; ++k) id[k] = k < text.size() ? static_cast<uint8_t>(text.at(k).unicode() & 0xFF) : missing;
  return id;
}
}  // namespace

bool ValidFrameID(const TFrameID& FrameID) {
  return IsIDChar(FrameID[0]) && IsIDChar(FrameID[1]) && IsIDChar(FrameID[2]) && IsIDChar(FrameID[3]);
}

bool ValidFrameID3(const TFrameID& FrameID) {
  // The fourth byte is left unchecked, for the three-character IDs of ID3v2.2.
  return IsIDChar(FrameID[0]) && IsIDChar(FrameID[1]) && IsIDChar(FrameID[2]);
}

// The fill byte 0x14 is not an ID character, so ValidFrameID refuses an ID made from a text that
// is too short.
TFrameID StrToFrameID(const QString& FrameID) { return IDFromText(FrameID, 0x14); }

// Fills with zeros, the same value FrameIDIsText assumes for characters a short text lacks.
TFrameID FrameIDFromText(const QString& FrameID) { return IDFromText(FrameID, 0); }

bool SameFrameID(const TFrameID& a, const TFrameID& b) { return a == b; }

bool FrameIDIsText(const TFrameID& FrameID, const QString& Text) {
  for (int k = 0; k < 4; ++k) {
    // The whole character is compared, unlike in IDFromText: U+0141 does not match 'A' here,
    // though its low byte is 0x41. Characters after the fourth are not looked at.
    const char16_t c = k < Text.size() ? Text.at(k).unicode() : 0;
    if (FrameID[k] != c) return false;
  }
  return true;
}

QString FrameIDToText(const TFrameID& FrameID) {
  QString text;
  for (uint8_t b : FrameID) text.append(QChar(b));
  return text;
}

uint32_t ID3v2SizeInMemory(const void* MemoryAddress) {
  if (!MemoryAddress) return 0;
  const auto* p = static_cast<const uint8_t*>(MemoryAddress);
  // The caller must provide 10 readable bytes once these three match, since the size field lies in
  // bytes 6 to 9.
  if (p[0] != 'I' || p[1] != 'D' || p[2] != '3') return 0;
  // The stored size leaves out the 10-byte header, which is added here: a field of 257 gives 267.
  return SyncSafeToInt(p + 6, 4) + 10;
}

uint32_t ID3v2SizeAtPosition(TStream& stream) {
  const int64_t start = stream.Position();
  uint8_t header[10];
  uint32_t size = 0;
  if (stream.ReadBuffer(header, 10)) size = ID3v2SizeInMemory(header);
  // The position is put back on failure too, so a caller can probe for a tag and then read from
  // the same place.
  stream.SetPosition(start);
  return size;
}

QByteArray RemoveUnsynchronisationFromBytes(const QByteArray& bytes) {
  QByteArray out;
  out.reserve(bytes.size());
  bool afterFF = false;
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    // One zero is dropped after an FF. That zero also resets afterFF, so FF 00 00 becomes FF 00
    // and the second zero survives as data.
    if (!(afterFF && b == 0x00)) out.append(c);
    afterFF = b == 0xFF;
  }
  return out;
}

QByteArray ApplyUnsynchronisationToBytes(const QByteArray& bytes) {
  QByteArray out;
  out.reserve(bytes.size() + bytes.size() / 16 + 1);
  const qsizetype n = bytes.size();
  for (qsizetype i = 0; i < n; ++i) {
    out.append(bytes[i]);
    // An FF at the very end has no successor to separate it from and is left bare.
    if (static_cast<uint8_t>(bytes[i]) != 0xFF || i + 1 == n) continue;
    const auto next = static_cast<uint8_t>(bytes[i + 1]);
    // FF followed by E0 or more looks like an MPEG sync, so FF FB becomes FF 00 FB. FF 00 becomes
    // FF 00 00, as removal would otherwise take the real zero.
    if (next == 0x00 || (next & 0xE0) == 0xE0) out.append('\0');
  }
  return out;
}

namespace {
// Replaces a stream's whole content.
bool ReplaceStreamContent(TStream& stream, const QByteArray& bytes) {
  // Emptying first keeps old bytes from remaining behind a shorter result. A write that fails
  // after this does not bring the old content back.
  if (!stream.SetSize(0)) return false;
  stream.SetPosition(0);
  if (!stream.WriteBuffer(bytes)) return false;
  stream.SetPosition(0);
  return true;
}

QByteArray WholeStream(TStream& stream) {
  // Reads from the start wherever the stream stood; its position is not restored.
  stream.SetPosition(0);
  return stream.ReadBytes(stream.Size());
}
}  // namespace

bool RemoveUnsynchronisationFromStream(TStream& stream) {
  // The content is read and converted in full before ReplaceStreamContent empties the stream.
  return ReplaceStreamContent(stream, RemoveUnsynchronisationFromBytes(WholeStream(stream)));
}

bool ApplyUnsynchronisationToStream(TStream& stream) {
  return ReplaceStreamContent(stream, ApplyUnsynchronisationToBytes(WholeStream(stream)));
}

int64_t GetFileSize64(const QString& FileName) {
  QFileInfo info(FileName);
  // -1 tells a missing file from an empty one, which gives 0.
  return info.exists() ? info.size() : -1;
}

int64_t MakeInt64(uint32_t low, uint32_t high) {
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. High
  // 1 and low 5 give 4294967301.
  return static_cast<int64_t>((uint64_t(high) << 32) | low);
}
uint32_t Int64Lo(int64_t value) { return static_cast<uint32_t>(uint64_t(value) & 0xFFFFFFFFu); }
// Goes through the unsigned type so that a negative value splits by its bit pattern: -1 gives
// 0xFFFFFFFF for both halves.
uint32_t Int64Hi(int64_t value) { return static_cast<uint32_t>(uint64_t(value) >> 32); }

int32_t TDSFInfo::BitRate() const {
  // Guards the division below against a play time of zero.
  if (PlayTime <= 0) return 0;
  // Dividing bytes per second by 125 gives kilobits per second. 28224000 samples, 2 channels, 1
  // bit and a play time of 10 give 5644.8, rounded to 5645. The product is formed in double, so
  // long recordings do not overflow an integer.
  return static_cast<int32_t>(
      std::lround(double(SampleCount) * ChannelNumber * BitsPerSample / 8.0 / PlayTime / 125.0));
}

// ---------------------------------------------------------------- extended headers

void TID3v2ExtendedHeader3::DecodeExtendedHeaderSize() {
  const uint8_t b[4] = {uint8_t(CodedSize >> 24), uint8_t(CodedSize >> 16), uint8_t(CodedSize >> 8),
                        uint8_t(CodedSize)};
  Size = SyncSafeToInt(b, 4);
}

void TID3v2ExtendedHeader3::DecodeExtendedHeaderFlags() { CRCPresent = (Flags & 0x8000) != 0; }

void TID3v2ExtendedHeader4::DecodeExtendedHeaderSize() {
  // CodedSize is split with its top byte first, so it must already be in native order: 0x00000201
  // decodes to 257.
  const uint8_t b[4] = {uint8_t(CodedSize >> 24), uint8_t(CodedSize >> 16), uint8_t(CodedSize >> 8),
                        uint8_t(CodedSize)};
  Size = SyncSafeToInt(b, 4);
}

void TID3v2ExtendedHeader4::DecodeExtendedHeaderFlags() {
  TagIsAnUpdate = (Flags & 0x40) != 0;
  CRCPresent = (Flags & 0x20) != 0;
  TagRestrictions = (Flags & 0x10) != 0;
}

void TID3v2ExtendedHeader4::CalculateExtendedFlagsDataSize() {
  // Each set flag brings its length byte and its data.
  ExtendedFlagsDataSize = (TagIsAnUpdate ? 1 : 0) + (CRCPresent ? 6 : 0) + (TagRestrictions ? 2 : 0);
}

// ---------------------------------------------------------------- frame

void TID3v2Frame::SetBody(const QByteArray& bytes) {
  // Size is not touched, so a caller that changes the body's length has to set it as well.
  Stream.Data() = bytes;
  Stream.SetPosition(0);
}

void TID3v2Frame::Clear() {
  ID = TFrameID{};
  Size = 0;
  Flags = 0;
  TagAlterPreservation = FileAlterPreservation = ReadOnly = false;
  Compressed = Encrypted = GroupingIdentity = Unsynchronised = DataLengthIndicator = false;
  GroupIdentifier = 0;
  EncryptionMethod = 0;
  SetBody(QByteArray());
}

bool TID3v2Frame::Assign(const TID3v2Frame* source) {
  // Clearing comes before the null test, so a null source leaves this frame empty and returns
  // false.
  Clear();
  if (!source) return false;
  ID = source->ID;
  Size = source->Size;
  Flags = source->Flags;
  TagAlterPreservation = source->TagAlterPreservation;
  FileAlterPreservation = source->FileAlterPreservation;
  ReadOnly = source->ReadOnly;
  Compressed = source->Compressed;
  Encrypted = source->Encrypted;
  GroupingIdentity = source->GroupingIdentity;
  Unsynchronised = source->Unsynchronised;
  DataLengthIndicator = source->DataLengthIndicator;
  GroupIdentifier = source->GroupIdentifier;
  EncryptionMethod = source->EncryptionMethod;
  DataLengthIndicatorValue = source->DataLengthIndicatorValue;
  SetBody(source->Body());
  return true;
}

void TID3v2Frame::DecodeFlags3() {
  // This version has no bits for Unsynchronised and DataLengthIndicator, so both keep their
  // values.
  TagAlterPreservation = Flags & 0x8000;
  FileAlterPreservation = Flags & 0x4000;
  ReadOnly = Flags & 0x2000;
  Compressed = Flags & 0x0080;
  Encrypted = Flags & 0x0040;
  GroupingIdentity = Flags & 0x0020;
}

void TID3v2Frame::EncodeFlags3() {
  // Flags is rebuilt from the members alone; bits without a member do not survive a decode and
  // encode.
  Flags = static_cast<uint16_t>((TagAlterPreservation ? 0x8000 : 0) | (FileAlterPreservation ? 0x4000 : 0) |
                                (ReadOnly ? 0x2000 : 0) | (Compressed ? 0x0080 : 0) | (Encrypted ? 0x0040 : 0) |
                                (GroupingIdentity ? 0x0020 : 0));
}

void TID3v2Frame::DecodeFlags4() {
  // The three status bits sit one place lower than in DecodeFlags3, and the format bits are
  // arranged differently, so the decoder must match the tag's version.
  TagAlterPreservation = Flags & 0x4000;
  FileAlterPreservation = Flags & 0x2000;
  ReadOnly = Flags & 0x1000;
  GroupingIdentity = Flags & 0x0040;
  Compressed = Flags & 0x0008;
  Encrypted = Flags & 0x0004;
  // Stays true if it was set before the call, while the other members are overwritten by their
  // bits.
  Unsynchronised = Unsynchronised || (Flags & 0x0002);
  DataLengthIndicator = Flags & 0x0001;
}

void TID3v2Frame::EncodeFlags4() {
  Flags = static_cast<uint16_t>((TagAlterPreservation ? 0x4000 : 0) | (FileAlterPreservation ? 0x2000 : 0) |
                                (ReadOnly ? 0x1000 : 0) | (GroupingIdentity ? 0x0040 : 0) |
                                (Compressed ? 0x0008 : 0) | (Encrypted ? 0x0004 : 0) |
                                (Unsynchronised ? 0x0002 : 0) | (DataLengthIndicator ? 0x0001 : 0));
}

bool TID3v2Frame::Compress() {
  const QByteArray& body = Body();
  if (body.isEmpty()) return false;
  // compressBound gives the worst case, so the output has room even when the body does not shrink.
  uLongf outSize = compressBound(static_cast<uLong>(body.size()));
  QByteArray out(static_cast<qsizetype>(outSize), Qt::Uninitialized);
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &outSize, Bytes(body), static_cast<uLong>(body.size()),
                Z_BEST_COMPRESSION) != Z_OK ||
      outSize == 0)
    return false;
  out.truncate(static_cast<qsizetype>(outSize));
  // Must be taken before SetBody, since body may refer to the very bytes it replaces. The value
  // lets DeCompress limit its output later.
  DataLengthIndicatorValue = static_cast<uint32_t>(body.size());
  SetBody(out);
  Size = static_cast<uint32_t>(out.size());
  // Sets the members only; Flags follows when one of the EncodeFlags methods runs.
  Compressed = true;
  DataLengthIndicator = true;
  return true;
}

namespace {
// Inflates a zlib stream; empty result when it is damaged, unfinished or
// would pass the limit.
bool Inflate(const QByteArray& in, int64_t limit, QByteArray& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(Bytes(in));
  z.avail_in = static_cast<uInt>(in.size());
  out.clear();
  constexpr int64_t kChunk = 64 * 1024;
  int rc = Z_OK;
  while (rc == Z_OK) {
    // Asks for one byte more than the limit allows, so that passing it shows. With a limit of 100
    // the first round offers 101 bytes, and a result of 101 is refused at the end.
    const int64_t room = std::min<int64_t>(kChunk, limit - out.size() + 1);
    if (room <= 0) break;
    const qsizetype old = out.size();
    out.resize(old + static_cast<qsizetype>(room));
    z.next_out = reinterpret_cast<Bytef*>(out.data() + old);
    z.avail_out = static_cast<uInt>(room);
    rc = inflate(&z, Z_NO_FLUSH);
    // Gives back the part of the chunk that inflate did not fill, so out.size() stays the true
    // count.
    out.resize(old + static_cast<qsizetype>(room - z.avail_out));
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  // Data that stops early does not reach Z_STREAM_END and fails, even if everything so far
  // inflated well.
  return rc == Z_STREAM_END && out.size() <= limit;
}
}  // namespace

bool TID3v2Frame::DeCompress() {
  const QByteArray& body = Body();
  if (body.size() <= 4) return false;
  int64_t limit = ID3V2_MAX_INFLATED_SIZE;
  if (DataLengthIndicator && DataLengthIndicatorValue > 0)
    limit = std::min<int64_t>(limit, DataLengthIndicatorValue);
  QByteArray out;
  // On failure the body, Size and both format members stay as they were.
  if (!Inflate(body, limit, out)) return false;
  SetBody(out);
  Size = static_cast<uint32_t>(out.size());
  Compressed = false;
  DataLengthIndicator = false;
  return true;
}

bool TID3v2Frame::RemoveUnsynchronisation() {
  // Drops the zeros without looking at Unsynchronised, so call it only for a body that really is
  // unsynchronised.
  SetBody(RemoveUnsynchronisationFromBytes(Body()));
  Size = static_cast<uint32_t>(Body().size());
  Unsynchronised = false;
  return true;
}

bool TID3v2Frame::ApplyUnsynchronisation() {
  SetBody(ApplyUnsynchronisationToBytes(Body()));
  Size = static_cast<uint32_t>(Body().size());
  // Set even if no byte had to be inserted.
  Unsynchronised = true;
  return true;
}

// ---------------------------------------------------------------- tag

TID3v2Tag::TID3v2Tag() : DSFInfo(std::make_unique<TDSFInfo>()) {
  // Clear calls into DSFInfo, so that object has to exist first, as the initialiser list ensures.
  Clear();
  // Set here and not in Clear, so a caller's own choice outlives the next Clear.
  ParseAudioAttributes = ID3v2DefaultParseAudioAttributes;
}

TID3v2Tag::~TID3v2Tag() = default;

void TID3v2Tag::Clear() {
  Frames.clear();
  FileName.clear();
  Loaded = false;
  MajorVersion = 3;
  MinorVersion = 0;
  Flags = 0;
  Unsynchronised = Compressed = ExtendedHeader = Experimental = false;
  Size = CodedSize = PaddingSize = 0;
  FPosition = 0;
  // Padding chosen by a caller goes back to 4096 as well, so it has to be set again after a Clear.
  PaddingToWrite = 4096;
  // Both extended headers are replaced by new objects, so pointers to the old ones end here;
  // DSFInfo is cleared in place and keeps its address.
  ExtendedHeader3 = std::make_unique<TID3v2ExtendedHeader3>();
  ExtendedHeader4 = std::make_unique<TID3v2ExtendedHeader4>();
  MPEGInfo = TMPEGHeader();
  WAVInfo = TWaveFmt();
  AIFFInfo = TAIFFInformation();
  DSFInfo->Clear();
  FSourceFileType = sftUnknown;
  FPlayTime = 0;
  SampleCount = 0;
  BitRate = 0;
  FStrangeTag = false;
}

int TID3v2Tag::AddFrame(const TFrameID& FrameID) {
  auto frame = std::make_unique<TID3v2Frame>();
  frame->ID = FrameID;
  Frames.push_back(std::move(frame));
  // Returns the new frame's index. An ID that is already present is not looked for, so repeated
  // frames are possible.
  return FrameCount() - 1;
}

int TID3v2Tag::AddFrame(const QString& FrameID) { return AddFrame(StrToFrameID(FrameID)); }

int TID3v2Tag::InsertFrame(const TFrameID& FrameID, int Position) {
  // Out-of-range positions are pulled in, not refused: with three frames, -5 inserts at 0 and 99
  // appends at 3. The index really used is returned.
  const int at = std::clamp(Position, 0, FrameCount());
  auto frame = std::make_unique<TID3v2Frame>();
  frame->ID = FrameID;
  Frames.insert(Frames.begin() + at, std::move(frame));
  return at;
}

int TID3v2Tag::InsertFrame(const QString& FrameID, int Position) {
  return InsertFrame(StrToFrameID(FrameID), Position);
}

bool TID3v2Tag::DeleteFrame(int FrameIndex) {
  if (!ValidIndex(FrameIndex)) return false;
  Frames.erase(Frames.begin() + FrameIndex);
  return true;
}

// Removes the first match only. For an absent ID FrameExists gives -1, which the index check turns
// into false.
bool TID3v2Tag::DeleteFrame(const TFrameID& FrameID) { return DeleteFrame(FrameExists(FrameID)); }

bool TID3v2Tag::DeleteFrame(const QString& FrameID) { return DeleteFrame(StrToFrameID(FrameID)); }

void TID3v2Tag::DeleteAllFrames() { Frames.clear(); }

void TID3v2Tag::DeleteAllCoverArts() {
  // Runs backwards because a deletion shifts just the frames behind it, which have already been
  // visited.
  for (int i = FrameCount() - 1; i >= 0; --i)
    if (FrameIDIsText(Frames[i]->ID, QStringLiteral("APIC"))) DeleteFrame(i);
}

int TID3v2Tag::FrameExists(const TFrameID& FrameID) const {
  // The first match wins; further frames with the same ID are seen through FrameTypeCount.
  for (int i = 0; i < FrameCount(); ++i)
    if (Frames[i]->ID == FrameID) return i;
  return -1;
}

int TID3v2Tag::FrameExists(const QString& FrameID) const { return FrameExists(FrameIDFromText(FrameID)); }

int TID3v2Tag::FrameTypeCount(const TFrameID& FrameID) const {
  int count = 0;
  for (const auto& f : Frames) count += f->ID == FrameID ? 1 : 0;
  return count;
}

int TID3v2Tag::FrameTypeCount(const QString& FrameID) const { return FrameTypeCount(FrameIDFromText(FrameID)); }

int TID3v2Tag::CoverArtCount() const {
  int count = 0;
  // Goes by the ID alone, so an APIC frame with an empty or damaged body counts too.
  for (const auto& f : Frames) count += FrameIDIsText(f->ID, QStringLiteral("APIC")) ? 1 : 0;
  return count;
}
