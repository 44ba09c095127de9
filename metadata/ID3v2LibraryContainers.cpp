// Finding an ID3v2 tag inside RIFF, RF64, AIFF and DSF files, and the audio
// properties around a tag: the container's format chunk or the first MPEG
// frame with its Xing, Info or VBRI header.
#include "metadata/ID3v2Library.h"

#include "metadata/TagBytes.h"
#include "platform/core/AnsiCodec.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The eight bytes that open a RIFF or AIFF chunk. ID holds raw bytes without a terminating zero,
// so it is compared with memcmp and never as a string. Size counts the data alone, without these
// eight bytes and without the pad byte.
struct TChunkHeader {
  char ID[4] = {};
  uint32_t Size = 0;
  bool Is(const char* id) const { return std::memcmp(ID, id, 4) == 0; }
  // Other writers spell the RIFF tag chunk "ID3 "; the first of either counts.
  bool IsRIFFTag() const { return Is("id3 ") || Is("ID3 "); }
};

// The length must not exceed 4, the size of the buffer. After a full read the stream stands behind
// the bytes whether they matched or not, so trying another signature means going back first.
bool ReadSignature(TStream& stream, const char* signature, int length) {
  char bytes[4];
  return stream.ReadBuffer(bytes, length) && std::memcmp(bytes, signature, length) == 0;
}

// RIFF sizes are little-endian and AIFF sizes big-endian. Read the wrong way round, the size 16
// becomes 268435456 and the walk leaves the file.
bool ReadChunkHeader(TStream& stream, TChunkHeader& header, bool bigEndian) {
  uint8_t bytes[8];
  if (!stream.ReadBuffer(bytes, 8)) return false;
  std::memcpy(header.ID, bytes, 4);
  header.Size = bigEndian ? ReadBE32(bytes + 4) : ReadLE32(bytes + 4);
  return true;
}

// RIFF and AIFF chunks are padded to an even length.
int64_t PaddedSize(uint64_t size) { return static_cast<int64_t>(size + (size & 1)); }

// Takes 64 bits because a size from "ds64" may not fit a chunk header. A size of 5 moves the
// stream by 6.
void SkipChunk(TStream& stream, uint64_t size) { stream.Seek(PaddedSize(size), soCurrent); }

bool ReadUInt32(TStream& stream, uint32_t& value, bool bigEndian) {
  uint8_t b[4];
  if (!stream.ReadBuffer(b, 4)) return false;
  value = bigEndian ? ReadBE32(b) : ReadLE32(b);
  return true;
}

// Walks chunks from the position while a whole header still fits, and
// stops at the first chunk named id (a RIFF tag chunk when id is null), the
// stream at its data.
bool FindChunk(TStream& stream, const char* id, bool bigEndian, int64_t end, TChunkHeader& header) {
  // The comparison is strict, so a header that ends exactly at end is not read; such a chunk could
  // hold no data before end.
  while (stream.Position() + 8 < end) {
    if (!ReadChunkHeader(stream, header, bigEndian)) return false;
    if (id ? header.Is(id) : header.IsRIFFTag()) return true;
    SkipChunk(stream, header.Size);
  }
  // The header may still hold the last chunk passed over, so callers use its Size only after a
  // true result.
  return false;
}

// The 64-bit sizes of an RF64 file's "ds64" chunk.
struct TDS64 {
  uint64_t RiffSize = 0;
  uint64_t DataSize = 0;
  uint64_t SampleCount = 0;
};

bool ReadDS64(TStream& stream, const TChunkHeader& header, TDS64& ds64) {
  uint8_t b[28];
  if (header.Size < 28 || !stream.ReadBuffer(b, 28)) return false;
  ds64.RiffSize = ReadLE64(b);
  ds64.DataSize = ReadLE64(b + 8);
  ds64.SampleCount = ReadLE64(b + 16);
  // Since 28 is even, the remainder is odd exactly when the whole size is, and the padding still
  // comes out right.
  SkipChunk(stream, header.Size - 28);
  return true;
}

// An IEEE 754 80-bit extended value, big-endian.
double ExtendedToDouble(const uint8_t* b) {
  const int exponent = ((b[0] & 0x7F) << 8) | b[1];
  uint64_t mantissa = 0;
  for (int i = 2; i < 10; ++i) mantissa = (mantissa << 8) | b[i];
  // Infinity and NaN become 0 like a real zero, so the test for a positive sample rate in
  // ParseAIFFCommon turns them away too.
  if ((exponent == 0 && mantissa == 0) || exponent == 0x7FFF) return 0;
  // The mantissa is an integer whose top bit is worth 1, hence the 63 on top of the bias 16383.
  // For 44100 the exponent is 0x400E and the mantissa 0xAC44 shifted left by 48, so the power is
  // 16398 - 16383 - 63 = -48 and the result 0xAC44, or 44100.
  const double value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
  return (b[0] & 0x80) ? -value : value;
}

// Notes the position when built and returns to it when destroyed, so the parsers below can leave
// at any point and still hand the stream back where it was. The stream must outlive it.
class TPositionKeeper {
 public:
  explicit TPositionKeeper(TStream& stream) : FStream(stream), FPosition(stream.Position()) {}
  ~TPositionKeeper() { FStream.SetPosition(FPosition); }

 private:
  TStream& FStream;
  int64_t FPosition;
};

}  // namespace

// ---------------------------------------------------------------- probes and locators

bool HasID3Signature(TStream& stream) { return ReadSignature(stream, "ID3", 3); }
// A match leaves the stream right behind the four letters. The locators below start reading there
// and do not check the signature again.
bool HasRIFFSignature(TStream& stream) { return ReadSignature(stream, "RIFF", 4); }
bool HasRF64Signature(TStream& stream) { return ReadSignature(stream, "RF64", 4); }
bool HasFORMSignature(TStream& stream) { return ReadSignature(stream, "FORM", 4); }
bool HasDSFSignature(TStream& stream) { return ReadSignature(stream, "DSD ", 4); }

// Returns the size of the tag chunk with the stream at its data, or 0 when there is none, so an
// empty tag chunk counts as missing.
uint32_t LocateRIFFID3Chunk(TStream& stream) {
  uint32_t riffSize = 0;
  TChunkHeader header;
  if (!ReadUInt32(stream, riffSize, false) || !ReadSignature(stream, "WAVE", 4)) return 0;
  // The walk is bounded by the stream and not by riffSize, so a tag behind the declared end of the
  // RIFF data is still found.
  return FindChunk(stream, nullptr, false, stream.Size(), header) ? header.Size : 0;
}

// Has a loop of its own because FindChunk skips by the 32-bit size in the header, which cannot
// pass a large data chunk.
uint32_t LocateRF64ID3Chunk(TStream& stream) {
  uint32_t riffSize = 0;
  if (!ReadUInt32(stream, riffSize, false) || !ReadSignature(stream, "WAVE", 4)) return 0;
  TDS64 ds64;
  TChunkHeader header;
  while (stream.Position() + 8 < stream.Size()) {
    if (!ReadChunkHeader(stream, header, false)) return 0;
    if (header.IsRIFFTag()) return header.Size;
    if (header.Is("ds64")) {
      // ReadDS64 also passes the rest of the chunk, so no SkipChunk follows.
      if (!ReadDS64(stream, header, ds64)) return 0;
    } else if (header.Is("data") && header.Size == 0xFFFFFFFFu) {
      // The size 0xFFFFFFFF refers to "ds64" for the real one, so that chunk has to come before
      // the data.
      SkipChunk(stream, ds64.DataSize);
    } else {
      SkipChunk(stream, header.Size);
    }
  }
  return 0;
}

uint32_t LocateAIFFID3Chunk(TStream& stream) {
  uint32_t formSize = 0;
  char formType[4];
  TChunkHeader header;
  if (!ReadUInt32(stream, formSize, true) || !stream.ReadBuffer(formType, 4)) return 0;
  if (std::memcmp(formType, "AIFF", 4) != 0 && std::memcmp(formType, "AIFC", 4) != 0) return 0;
  return FindChunk(stream, "ID3 ", true, stream.Size(), header) ? header.Size : 0;
}

uint32_t LocateDSFID3Tag(TStream& stream) {
  uint8_t offset[8];
  // Passes two 64-bit fields behind "DSD " to reach the tag offset, which counts from the start of
  // the stream.
  stream.Seek(16, soCurrent);
  if (!stream.ReadBuffer(offset, 8)) return 0;
  const uint64_t metadata = ReadLE64(offset);
  // An offset of 0 means there is no tag. The unsigned comparison also refuses values that would
  // turn negative in the cast below.
  if (metadata == 0 || metadata > uint64_t(stream.Size())) return 0;
  stream.SetPosition(static_cast<int64_t>(metadata));
  return ID3v2SizeAtPosition(stream);
}

// ---------------------------------------------------------------- container formats

void TID3v2Tag::ParseWAVEFormat(TStream& stream, int64_t start) {
  TPositionKeeper keep(stream);
  // Cleared before the checks, so a stream that is not WAVE does not keep the format of an earlier
  // one.
  WAVInfo = TWaveFmt();
  uint8_t head[12];
  stream.SetPosition(start);
  if (!stream.ReadBuffer(head, 12) || std::memcmp(head + 8, "WAVE", 4) != 0) return;
  const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
  TChunkHeader header;
  if (rf64) {
    TDS64 ds64;
    // The "ds64" chunk is accepted only directly behind the 12-byte header. Otherwise the stream
    // goes back there, so that the search for "fmt " misses no chunk.
    if (ReadChunkHeader(stream, header, false) && header.Is("ds64") && ReadDS64(stream, header, ds64))
      SampleCount = static_cast<int64_t>(ds64.SampleCount);
    else
      stream.SetPosition(start + 12);
  }
  if (!FindChunk(stream, "fmt ", false, stream.Size(), header)) return;
  const int64_t fmtData = stream.Position();
  // A plain format chunk has 16 bytes, so these 40 may reach into the next chunk or past the end
  // of the file. The padding keeps all 40 readable, and those from 16 on are used only for the
  // extensible format.
  const QByteArray fmt = stream.ReadBytes(40).leftJustified(40, '\0', true);
  const uint8_t* b = Bytes(fmt);
  WAVInfo.fmtSize = header.Size;
  WAVInfo.FormatTag = ReadLE16(b);
  WAVInfo.Channels = ReadLE16(b + 2);
  WAVInfo.SamplesPerSec = ReadLE32(b + 4);
  WAVInfo.AvgBytesPerSec = ReadLE32(b + 8);
  WAVInfo.BlockAlign = ReadLE16(b + 12);
  WAVInfo.BitsPerSample = ReadLE16(b + 14);
  if (WAVInfo.FormatTag == 0xFFFE) {
    WAVInfo.cbSize = ReadLE16(b + 16);
    WAVInfo.ValidBitsPerSample = ReadLE16(b + 18);
    WAVInfo.ChannelMask = ReadLE32(b + 20);
    std::memcpy(WAVInfo.SubFormat.data(), b + 24, 16);
  }
  // The walk goes on after the whole format chunk, whatever its length.
  stream.SetPosition(fmtData + PaddedSize(header.Size));
  // For RF64 the count from "ds64" stands, as the header size may be only a marker. In a plain
  // file 1764000 bytes with a BlockAlign of 4 are 441000 samples, 10 seconds at 44100.
  if (FindChunk(stream, "data", false, stream.Size(), header) && !rf64)
    SampleCount = WAVInfo.BlockAlign ? header.Size / WAVInfo.BlockAlign : 0;
  FPlayTime = WAVInfo.SamplesPerSec ? double(SampleCount) / WAVInfo.SamplesPerSec : 0;
  // Dividing bytes per second by 125 gives kbit/s: 176400 becomes 1411, the fraction cut off.
  BitRate = static_cast<int32_t>(WAVInfo.AvgBytesPerSec / 125);
}

void TID3v2Tag::ParseAIFFCommon(TStream& stream, int64_t start) {
  TPositionKeeper keep(stream);
  uint8_t head[12];
  stream.SetPosition(start);
  if (!stream.ReadBuffer(head, 12) || std::memcmp(head, "FORM", 4) != 0) return;
  const bool aifc = std::memcmp(head + 8, "AIFC", 4) == 0;
  if (!aifc && std::memcmp(head + 8, "AIFF", 4) != 0) return;
  // The FORM size counts from byte 8, so the form really ends at formEnd + 8, the bound both
  // searches get.
  const int64_t formEnd = std::min<int64_t>(start + ReadBE32(head + 4), stream.Size());
  TChunkHeader header;
  uint8_t comm[18];
  if (FindChunk(stream, "COMM", true, formEnd + 8, header) && stream.ReadBuffer(comm, 18)) {
    AIFFInfo.Channels = ReadBE16(comm);
    AIFFInfo.SampleFrames = ReadBE32(comm + 2);
    AIFFInfo.SampleSize = ReadBE16(comm + 6);
    AIFFInfo.SampleRate = ExtendedToDouble(comm + 8);
    uint8_t id[4];
    uint8_t length = 0;
    if (aifc && stream.ReadBuffer(id, 4)) {
      AIFFInfo.CompressionID = QString::fromLatin1(reinterpret_cast<const char*>(id), 4);
      // The compression name is a length byte followed by that many characters.
      if (stream.ReadBuffer(&length, 1)) AIFFInfo.Compression = AnsiDecode(stream.ReadBytes(length));
    }
  }
  // Back to the first chunk, because "SSND" may stand before "COMM".
  stream.SetPosition(start + 12);
  const uint32_t soundSize = FindChunk(stream, "SSND", true, formEnd + 8, header) ? header.Size : 0;
  FPlayTime = AIFFInfo.SampleRate > 0 ? AIFFInfo.SampleFrames / AIFFInfo.SampleRate : 0;
  // A damaged header can give a play time near zero: no bit rate then.
  const double rate = FPlayTime > 0 ? std::floor(soundSize / (FPlayTime * 125) + 0.5) : 0;
  // The range is tested before the cast, since converting a double that does not fit is undefined.
  // 1764000 bytes in 10 seconds give 1411.2, rounded to 1411.
  BitRate = rate >= 0 && rate <= double(INT32_MAX) ? static_cast<int32_t>(rate) : 0;
}

void TID3v2Tag::ParseDSFFormat(TStream& stream, int64_t start) {
  TPositionKeeper keep(stream);
  uint8_t sizeBytes[8];
  stream.SetPosition(start + 4);
  if (!stream.ReadBuffer(sizeBytes, 8)) return;
  const uint64_t dsdSize = ReadLE64(sizeBytes);
  if (dsdSize > uint64_t(stream.Size())) return;
  // The size of the DSD chunk counts from its own first byte, so adding it to start lands on "fmt
  // ".
  stream.SetPosition(start + static_cast<int64_t>(dsdSize));
  uint8_t fmt[36];
  if (!ReadSignature(stream, "fmt ", 4)) return;
  stream.Seek(8, soCurrent);
  if (!stream.ReadBuffer(fmt, 36)) return;
  TDSFInfo& info = *DSFInfo;
  info.FormatVersion = ReadLE32(fmt);
  info.FormatID = ReadLE32(fmt + 4);
  const uint32_t type = ReadLE32(fmt + 8);
  // Values outside 1 to 7 become dsfctUnknown, so the enum never holds a number without a name.
  info.ChannelType = type >= 1 && type <= 7 ? static_cast<TDSFChannelType>(type) : dsfctUnknown;
  info.ChannelNumber = ReadLE32(fmt + 12);
  info.SamplingFrequency = ReadLE32(fmt + 16);
  info.BitsPerSample = ReadLE32(fmt + 20);
  info.SampleCount = ReadLE64(fmt + 24);
  info.BlockSizePerChannel = ReadLE32(fmt + 32);
  info.PlayTime = info.SamplingFrequency ? double(info.SampleCount) / info.SamplingFrequency : 0;
  FPlayTime = info.PlayTime;
  SampleCount = static_cast<int64_t>(info.SampleCount);
  BitRate = info.BitRate();
}

// ---------------------------------------------------------------- MPEG audio

bool FindMPEGSync(TStream& stream) {
  // Each try uses one or two bytes, hence the window of 66. A frame has to begin close to where
  // the tag ends.
  constexpr int kTries = 33;
  const int64_t start = stream.Position();
  const QByteArray window = stream.ReadBytes(2 * kTries);
  const uint8_t* b = Bytes(window);
  int64_t i = 0;
  for (int t = 0; t < kTries && i < window.size(); ++t) {
    if (b[i++] != 0xFF || i >= window.size()) continue;
    // Only these second bytes count as a frame. 0xFB is version 1, layer III without CRC, and 0xE3
    // the same layer in version 2.5.
    switch (b[i++]) {
      case 0xF9: case 0xFA: case 0xFB: case 0xFC: case 0xFD: case 0xF2: case 0xF3: case 0xE3:
        // The index is already behind both bytes, so going back two puts the stream on the 0xFF,
        // where ParseMPEGHeader must start.
        stream.SetPosition(start + i - 2);
        return true;
      default:
        break;
    }
  }
  stream.SetPosition(start + i);
  return false;
}

namespace {
// In kbit/s, for the header indexes 1 to 14. Indexes 0 and 15 have no entry, which is why
// BitRateOf subtracts one: index 9 in version 1, layer III is 128.
constexpr uint16_t kBitRates[5][14] = {
    {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // 1, layer I
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // 1, layer II
    {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // 1, layer III
    {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // 2 and 2.5, layer I
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // 2 and 2.5, layers II and III
};
constexpr uint32_t kSampleRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

uint32_t BitRateOf(TMPEGVersion version, TMPEGLayer layer, int index) {
  if (index == 0) return 65535;  // free format
  if (index == 15 || version == tmpegvUnknown || layer == tmpeglUnknown) return 0;
  int row;
  if (version == tmpegv1) row = layer == tmpegl1 ? 0 : layer == tmpegl2 ? 1 : 2;
  else row = layer == tmpegl1 ? 3 : 4;
  return kBitRates[row][index - 1];
}

int32_t FrameSizeOf(const TMPEGHeader& h) {
  if (h.SampleRate == 0) return 0;
  const int pad = h.Padding ? 1 : 0;
  if (h.Layer == tmpegl1) return static_cast<int32_t>((12 * h.BitRate * 1000 / h.SampleRate + pad) * 4);
  // These frames hold 576 samples instead of 1152, so the factor is 72000 instead of 144000.
  if (h.Layer == tmpegl3 && h.Version != tmpegv1)
    return static_cast<int32_t>(double(h.BitRate) * 72000 / h.SampleRate + pad);
  // At 128 kbit/s and 44100 Hz this gives 417.96, cut to 417, or 418 with padding.
  if (h.Layer == tmpegl2 || h.Layer == tmpegl3)
    return static_cast<int32_t>(double(h.BitRate) * 144000 / h.SampleRate + pad);
  return 0;
}

// Side information between the header and a Xing or Info header.
int SideInfoLength(const TMPEGHeader& h) {
  const bool mono = h.ChannelMode == tmpegcmMono;
  if (h.Version == tmpegv1) return mono ? 17 : 32;
  if (h.Version == tmpegv2 || h.Version == tmpegv25) return mono ? 9 : 17;
  return 0;
}
}  // namespace

// Decodes the four bytes at the position and leaves the stream there. It does not check the sync
// bits, so FindMPEGSync has to run first. When fewer than four bytes are left, only Position is
// filled in.
TMPEGHeader ParseMPEGHeader(TStream& stream) {
  TPositionKeeper keep(stream);
  TMPEGHeader h;
  h.Position = stream.Position();
  uint8_t b[4];
  if (!stream.ReadBuffer(b, 4)) return h;
  const uint32_t v = ReadBE32(b);
  h.Header = v;
  // The tables are indexed by the raw bits. FF FB 90 64 gives index 3 for version 1, index 1 for
  // layer III, bit rate index 9 for 128 and rate index 0 for 44100, in joint stereo with the
  // extension MS.
  static constexpr TMPEGVersion kVersions[4] = {tmpegv25, tmpegvUnknown, tmpegv2, tmpegv1};
  static constexpr TMPEGLayer kLayers[4] = {tmpeglUnknown, tmpegl3, tmpegl2, tmpegl1};
  static constexpr TMPEGChannelMode kModes[4] = {tmpegcmStereo, tmpegcmJointStereo, tmpegcmDualChannel,
                                                 tmpegcmMono};
  static constexpr TMPEGModeExtension kExtensions[4] = {tmpegmeNone, tmpegmeIntensity, tmpegmeMS,
                                                        tmpegmeIntensityMS};
  static constexpr TMPEGEmphasis kEmphases[4] = {tmpegeNo, tmpege5015, tmpegeUnknown, tmpegeCCITJ17};
  h.Version = kVersions[(v >> 19) & 3];
  h.Layer = kLayers[(v >> 17) & 3];
  h.CRC = ((v >> 16) & 1) == 0;
  h.BitRate = BitRateOf(h.Version, h.Layer, (v >> 12) & 15);
  const int rateIndex = (v >> 10) & 3;
  if (h.Version != tmpegvUnknown && rateIndex < 3)
    h.SampleRate = kSampleRates[h.Version == tmpegv1 ? 0 : h.Version == tmpegv2 ? 1 : 2][rateIndex];
  h.Padding = (v >> 9) & 1;
  h._Private = (v >> 8) & 1;
  h.ChannelMode = kModes[(v >> 6) & 3];
  // The two extension bits have a meaning only in joint stereo.
  h.ModeExtension = h.ChannelMode == tmpegcmJointStereo ? kExtensions[(v >> 4) & 3] : tmpegmeNone;
  h.Copyrighted = (v >> 3) & 1;
  h.Original = (v >> 2) & 1;
  h.Emphasis = kEmphases[v & 3];
  h.FrameSize = FrameSizeOf(h);
  return h;
}

void ParseVBRHeader(TStream& stream, TMPEGHeader& info) {
  TPositionKeeper keep(stream);
  info.VBR = false;
  info.FrameCount = 0;
  info.Quality = 0;
  info.Bytes = 0;
  stream.SetPosition(info.Position);
  // Room for the longest case: frame header, 32 bytes of side information, tag and flags, two
  // counts, the 100-byte seek table and the quality.
  const QByteArray window = stream.ReadBytes(4 + 32 + 8 + 8 + 100 + 4);
  TByteCursor in(window);
  char tag[4];
  in.Seek(4 + SideInfoLength(info));
  if (in.Read(tag, 4) && (std::memcmp(tag, "Xing", 4) == 0 || std::memcmp(tag, "Info", 4) == 0)) {
    // An Info header sets VBR as well, which makes PlayTime go by the frame count.
    info.VBR = true;
    uint32_t flags = 0, value = 0;
    if (!in.ReadBE32(flags)) return;
    // The flagged fields follow each other without gaps, so they must be read in this order and an
    // absent one must not be skipped over. Fields cut off by the end of the data stay 0.
    if ((flags & 1) && in.ReadBE32(value)) info.FrameCount = value;
    if ((flags & 2) && in.ReadBE32(value)) info.Bytes = value;
    if (flags & 4) in.Skip(100);
    if ((flags & 8) && in.ReadBE32(value)) info.Quality = static_cast<int32_t>(value);
    return;
  }
  // A VBRI header stands 32 bytes behind the frame header whatever the version and channel mode.
  in.Seek(36);
  if (!in.Read(tag, 4) || std::memcmp(tag, "VBRI", 4) != 0) return;
  info.VBR = true;
  uint8_t quality[2];
  uint32_t bytes = 0, frames = 0;
  in.Skip(4);
  if (!in.Read(quality, 2) || !in.ReadBE32(bytes) || !in.ReadBE32(frames)) return;
  info.Quality = ReadBE16(quality);
  info.Bytes = bytes;
  info.FrameCount = frames;
}

void TID3v2Tag::CheckMPEGAudio(TStream& stream, int64_t offset) {
  stream.SetPosition(offset);
  if (!FindMPEGSync(stream)) return;
  FSourceFileType = sftMPEG;
  // The file type is set even when the audio attributes are not wanted; without a sync nothing is
  // changed.
  if (!ParseAudioAttributes) return;
  MPEGInfo = ParseMPEGHeader(stream);
  BitRate = static_cast<int32_t>(MPEGInfo.BitRate);
  // Has to follow ParseMPEGHeader, as it finds its place from the Position, Version and
  // ChannelMode set there.
  ParseVBRHeader(stream, MPEGInfo);
}
