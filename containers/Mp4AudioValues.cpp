/*
 * Walks an MP4 file's boxes to work out the codec, sample rate, channels, duration, stream size
 * and bit rate that MediaInfo would show for its single audio track, and refuses a file whose
 * layout it cannot follow. ReadMp4AudioValues starts the top-level walk in ReadBoxes; the movie
 * box goes down through ReadMoov, ReadTrak, ReadMdia and ReadStbl, which fill one shared TTrack,
 * TMp4AudioValues and TRates. Fragments then add to the same TTrack, so the movie box has to come
 * before them. Once the walk is over, LengthAndSize turns the sums into milliseconds and bytes,
 * and Mp4BitRate derives the rate from those two.
 */
#include "containers/Mp4AudioValues.h"

#include "metadata/TagBytes.h"

#include <QByteArray>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The movie box is read into memory whole, so its size is tested against this before the read;
// fragments have their own, smaller limit.
constexpr int64_t kMaxMoovBytes = 64 * 1024 * 1024;
constexpr int64_t kMaxFragmentBytes = 16 * 1024 * 1024;
constexpr int kMaxTopLevelBoxes = 1 << 20;
constexpr int kMaxChildren = 4096;
// Beyond these a file is not audio MediaInfo shows plainly (and its
// single-precision sums no longer follow).
constexpr double kMaxMilliseconds = 1e11;
// Keeps the conversion of a tick count from double to int64_t within range in LengthAndSize.
constexpr double kMaxTicks = 1e15;
constexpr double kMaxBitRate = 1e9;

// Packs the four characters first byte highest, as ReadBE32 reads a type from the file: "moov"
// gives 0x6D6F6F76. The parameter takes exactly four characters and the terminator, so a literal
// of another length does not compile.
constexpr uint32_t Four(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

// A view into the buffer that Children was given, not a copy: it must not outlive that buffer.
// ReadBoxes holds the bytes for the whole ReadMoov or ReadMoof call.
struct TBox {
  uint32_t Type = 0;
  const uint8_t* Body = nullptr;
  int64_t Size = 0;  // of the body
};

// The boxes that fill data exactly; false when one runs past its end.
bool Children(const uint8_t* data, int64_t size, std::vector<TBox>& out) {
  // Cleared first because ReadMoof passes the same vector again for each traf. An empty parent
  // leaves it empty and still returns true.
  out.clear();
  for (int64_t at = 0; at < size;) {
    if (size - at < 8 || int(out.size()) >= kMaxChildren) return false;
    // A 32-bit size of 1 announces a 64-bit size after the type, which makes the header 16 bytes
    // long.
    uint64_t boxSize = ReadBE32(data + at);
    int64_t header = 8;
    if (boxSize == 1) {
      if (size - at < 16) return false;
      boxSize = uint64_t(ReadBE32(data + at + 8)) << 32 | ReadBE32(data + at + 12);
      header = 16;
    }
    // A size below the header, 0 included, would stall the loop or give a negative body; a size
    // past the parent would let later reads leave the buffer.
    if (boxSize < uint64_t(header) || boxSize > uint64_t(size - at)) return false;
    out.push_back({ReadBE32(data + at + 4), data + at + header, int64_t(boxSize) - header});
    at += int64_t(boxSize);
  }
  return true;
}

// Null for a missing box and for a repeated one alike, so a caller that needs the box refuses both
// cases. The pointer goes into the vector and is lost when that is refilled.
const TBox* Only(const std::vector<TBox>& boxes, uint32_t type) {
  const TBox* found = nullptr;
  for (const TBox& b : boxes)
    if (b.Type == type) {
      if (found) return nullptr;
      found = &b;
    }
  return found;
}

// Lets a reader refuse a level that holds a box type it does not expect, instead of giving values
// that ignore it.
bool AllOf(const std::vector<TBox>& boxes, std::initializer_list<uint32_t> known) {
  for (const TBox& b : boxes)
    if (std::find(known.begin(), known.end(), b.Type) == known.end()) return false;
  return true;
}

uint64_t ReadBE64(const uint8_t* p) { return uint64_t(ReadBE32(p)) << 32 | ReadBE32(p + 4); }

// --- the sample tables, counted as MediaInfo counts them ------------------

struct TTrack {
  // Ticks per second of the movie header. ReadMoov sets it before it calls ReadTrak, because
  // ReadMdia compares it with the media's time scale.
  uint32_t MovieTimeScale = 0;
  uint64_t TrackDuration = 0;  // tkhd, in the movie's time scale
  bool TrackDurationKnown = false;  // not all ones
  uint32_t MediaTimeScale = 0;
  uint64_t MediaDuration = 0;
  // stts, as MediaInfo sums it: 32-bit products, first and last frames apart.
  uint64_t SttsDuration = 0;
  uint64_t SttsFrames = 0;
  // Starts inverted so that the first entry sets both ends. Once the table is read, equal values
  // mean one constant sample duration, leaving out a lone first or last sample.
  uint32_t SttsMin = 0xFFFFFFFF, SttsMax = 0;
  // The runs in file order, needed by LengthAndSize to count samples when their durations differ.
  std::vector<std::pair<uint32_t, uint32_t>> Stts;  // count, duration
  uint64_t StszStreamSize = 0;
  uint32_t StszSampleSize = 0;
  uint32_t StszSampleCount = 0;
  // Stays empty when stsz gives one size for all samples; LengthAndSize uses that to choose
  // between multiplying and summing.
  std::vector<uint32_t> Sizes;  // per sample, when they vary
  // trex's default sample duration for the fragments.
  uint32_t DefaultDuration = 0;
  bool Fragmented = false;
  // Set when the tkhd and mdhd durations agree as plain numbers within about 2 % although the two
  // time scales differ. Ten seconds at scales 1000 and 44100 is 10000 against 441000 and does not
  // set it; 441000 in both, or 0 in both, does.
  bool TrackRescaled = false;
};

// Adds one run of count samples to the sums. pos and entries describe its place in an stts table;
// fragments pass 0 and 1, which keeps the rules for the first and last sample from applying to
// them.
void SttsEntry(TTrack& t, uint32_t count, uint32_t duration, uint32_t pos, uint32_t entries) {
  if (!t.Fragmented) t.Stts.emplace_back(count, duration);  // the fragments' own are never walked
  // A single odd first sample is dropped from the range. With runs {1, 2112} and {100, 1024}, the
  // first sets both ends to 2112 and the second replaces both with 1024, so the durations count as
  // constant.
  if (pos == 1 && entries >= 2 && entries <= 3 && t.SttsFrames == 1 && duration != t.SttsMax) {
    t.SttsMin = duration;
    t.SttsMax = duration;
  }
  // The same for a single odd last sample: after {99, 1024}, a final {1, 500} leaves the range at
  // 1024 to 1024. Its frame and its duration still go into the sums below.
  const bool lastApart = entries >= 2 && entries <= 3 && pos + 1 == entries && count == 1 && t.SttsMin == t.SttsMax &&
                         duration != t.SttsMax;
  if (!lastApart) {
    t.SttsMin = std::min(t.SttsMin, duration);
    t.SttsMax = std::max(t.SttsMax, duration);
  }
  t.SttsFrames += count;
  // A duration with the top bit set counts as negative: 0xFFFFFFFF takes 1 tick off per sample.
  // The product is cut to 32 bits on purpose, so 5000000 samples of 1024 add 825032704 and not
  // 5120000000.
  if (duration < 0x80000000u)
    t.SttsDuration += uint32_t(count * duration);
  else
    t.SttsDuration -= uint32_t(count * (0xFFFFFFFFu - duration + 1));
}

bool ReadStts(const TBox& b, TTrack& t) {
  if (b.Size < 8 || b.Body[0] != 0) return false;
  const uint32_t n = ReadBE32(b.Body + 4);
  // Multiplied in 64 bits, as a large n would wrap in 32 and pass the test. After it, the loop
  // stays inside the box.
  if (uint64_t(n) * 8 > uint64_t(b.Size - 8)) return false;
  t.SttsMin = 0xFFFFFFFF;
  t.SttsMax = 0;
  t.SttsFrames = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* e = b.Body + 8 + 8 * int64_t(i);
    SttsEntry(t, ReadBE32(e), ReadBE32(e + 4), i, n);
  }
  return true;
}

bool ReadStsz(const TBox& b, TTrack& t) {
  if (b.Size < 12 || b.Body[0] != 0) return false;
  t.StszSampleSize = ReadBE32(b.Body + 4);
  t.StszSampleCount = ReadBE32(b.Body + 8);
  // A nonzero size holds for all samples and no table follows: 1000 samples of 4 bytes make 4000.
  if (t.StszSampleSize > 0) {
    t.StszStreamSize = uint64_t(t.StszSampleSize) * t.StszSampleCount;
    return true;
  }
  // Comes before the resize, so a large count cannot allocate more entries than the box has bytes
  // for.
  if (uint64_t(t.StszSampleCount) * 4 > uint64_t(b.Size - 12)) return false;
  t.Sizes.resize(t.StszSampleCount);
  for (uint32_t i = 0; i < t.StszSampleCount; ++i) {
    t.Sizes[i] = ReadBE32(b.Body + 12 + 4 * int64_t(i));
    t.StszStreamSize += t.Sizes[i];
  }
  return true;
}

// --- the codec configuration ------------------------------------------------

class TBits {
 public:
  // Reads bits from the highest of each byte downwards. The data is not copied and has to outlive
  // the reader.
  TBits(const uint8_t* data, int64_t size) : FData(data), FBits(size * 8) {}
  int64_t Remaining() const { return FBits - FPos; }
  // When too few bits are left, neither v nor the position changes. n may be at most 32, the width
  // of v.
  bool Get(int n, uint32_t& v) {
    if (n > Remaining()) return false;
    v = 0;
    for (int i = 0; i < n; ++i, ++FPos) v = v << 1 | ((FData[FPos / 8] >> (7 - FPos % 8)) & 1);
    return true;
  }

 private:
  const uint8_t* FData;
  int64_t FBits;
  int64_t FPos = 0;
};

// Indexed by the 4-bit rate index. Indexes 13 and 14 have no entry and leave the rate at 0, which
// is refused; 15 is followed by the rate itself in 24 bits.
constexpr uint32_t kAacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                    22050, 16000, 12000, 11025, 8000,  7350};
// The channel configuration equals the channel count up to 6, but 7 stands for 8 channels.
// Configuration 0 is refused before this table is used.
constexpr int kAacChannels[8] = {0, 1, 2, 3, 4, 5, 6, 8};

// An AudioSpecificConfig of plain AAC whose SBR MediaInfo cannot find in
// the frames: it either says there is none, or its core rate is above the
// 24 kHz under which SBR doubles it.
bool ReadAudioSpecificConfig(const uint8_t* data, int64_t size, TMp4AudioValues& v) {
  // The bytes 0x12 0x10 read as type 2, rate index 4 and channel configuration 2: AAC LC, 44100
  // Hz, stereo. The three flags after them are 0 and no bits remain, so the rate alone decides
  // about SBR.
  TBits bits(data, size);
  uint32_t type = 0, rateIndex = 0, rate = 0, channels = 0;
  if (!bits.Get(5, type) || !bits.Get(4, rateIndex)) return false;
  if (rateIndex == 15) {
    if (!bits.Get(24, rate)) return false;
  } else if (rateIndex < 13) {
    rate = kAacRates[rateIndex];
  }
  if (rate == 0 || !bits.Get(4, channels) || channels < 1 || channels > 7) return false;
  if (type == 1) v.Codec = TMp4AudioCodec::AacMain;
  else if (type == 2) v.Codec = TMp4AudioCodec::AacLc;
  else if (type == 4) v.Codec = TMp4AudioCodec::AacLtp;
  else return false;  // SBR and PS declared, and every other kind
  // GASpecificConfig: no core coder, no extension.
  uint32_t frameLength = 0, dependsOnCore = 0, extension = 0;
  if (!bits.Get(1, frameLength) || !bits.Get(1, dependsOnCore) || !bits.Get(1, extension) || dependsOnCore ||
      extension)
    return false;
  if (type == 4) {
    // LTP's GASpecificConfig is the same; nothing more to skip.
  }
  bool sbrSaidNo = false;
  // 16 bits are the 11-bit sync word and the 5-bit extension type. With fewer left, or with
  // another sync word, nothing has been said about SBR.
  if (bits.Remaining() >= 16) {
    uint32_t sync = 0;
    bits.Get(11, sync);
    if (sync == 0x2B7) {
      uint32_t extType = 0, sbrPresent = 0;
      if (!bits.Get(5, extType) || extType != 5 || !bits.Get(1, sbrPresent) || sbrPresent) return false;
      sbrSaidNo = true;
    }
  }
  // Without an explicit no, 44100 passes, while 24000 and 22050 are refused because SBR could be
  // doubling them.
  if (!sbrSaidNo && rate <= 24000) return false;
  v.SampleRate = rate;
  v.Channels = kAacChannels[channels];
  return true;
}

// A descriptor's tag and length at p; the body follows.
bool Descriptor(const uint8_t*& p, const uint8_t* end, uint8_t& tag, int64_t& length) {
  // p moves past the tag and length even when the call then fails, so callers give up on false.
  // The length takes at most four bytes of 7 bits each, the high bit meaning more follow: 0x80
  // 0x80 0x80 0x22 and a plain 0x22 both give 34.
  if (p >= end) return false;
  tag = *p++;
  length = 0;
  for (int i = 0; i < 4; ++i) {
    if (p >= end) return false;
    const uint8_t b = *p++;
    length = length << 7 | (b & 0x7F);
    if (!(b & 0x80)) break;
    if (i == 3) return false;
  }
  return length <= end - p;
}

// MediaInfo's nominal and maximum rates of a stream.
struct TRates {
  // Bits per second, with 0 for not given. BoxMaximum comes from btrt and is kept apart so that
  // ReadMp4AudioValues can refuse two maximums that disagree.
  int64_t Nominal = 0, Maximum = 0, BoxMaximum = 0;
};

bool ReadEsds(const TBox& b, TMp4AudioValues& v, TRates& rates) {
  if (b.Size < 4 || ReadBE32(b.Body) != 0) return false;
  const uint8_t* p = b.Body + 4;
  const uint8_t* end = b.Body + b.Size;
  uint8_t tag = 0;
  int64_t length = 0;
  // The descriptors are nested: tag 3 holds tag 4, which holds tag 5 with the AudioSpecificConfig.
  // Each is bounded by the end of its parent. The 3 bytes needed here are a 16-bit id and the
  // flags.
  if (!Descriptor(p, end, tag, length) || tag != 3 || length < 3) return false;
  const uint8_t* esEnd = p + length;
  const uint8_t flags = p[2];
  p += 3;
  // The flags announce optional fields: 2 bytes, then a string led by its length byte, then 2
  // bytes more. A skip may pass esEnd, so it is compared before the length byte is read and again
  // after the last skip.
  if (flags & 0x80) p += 2;
  if (flags & 0x40) {
    if (p >= esEnd) return false;
    p += 1 + *p;
  }
  if (flags & 0x20) p += 2;
  if (p > esEnd) return false;
  // 13 bytes are the fixed part: object type, stream type, 3 bytes of buffer size and two 4-byte
  // rates.
  if (!Descriptor(p, esEnd, tag, length) || tag != 4 || length < 13) return false;
  const uint8_t* dc = p;
  const uint8_t* dcEnd = p + length;
  if (dc[0] != 0x40 || (dc[1] >> 2) != 5) return false;  // MPEG-4 audio
  const uint32_t buffer = ReadBE24(dc + 2), maxRate = ReadBE32(dc + 5), avgRate = ReadBE32(dc + 9);
  // MediaInfo ignores a rate some writers fill with their buffer size, and
  // keeps a maximum only where it is not the average.
  if (avgRate > 0 && !(buffer == avgRate && buffer == maxRate && buffer == 0x1000)) {
    rates.Nominal = avgRate;
    // With an average of 128000 the limit is 128640, so a maximum of 128500 is dropped and 130000
    // is kept. A maximum below the average is kept too.
    if (maxRate && !(maxRate >= avgRate && double(maxRate) <= double(avgRate) * 1.005)) rates.Maximum = maxRate;
  }
  p = dc + 13;
  if (!Descriptor(p, dcEnd, tag, length) || tag != 5) return false;
  return ReadAudioSpecificConfig(p, length, v);
}

// An ISO sound sample entry's fixed fields, then its boxes.
bool SampleEntryBoxes(const TBox& entry, std::vector<TBox>& boxes, int& channels, uint32_t& rate) {
  // The fixed part of a version 0 entry is 28 bytes, and its child boxes start right after it.
  if (entry.Size < 28 || ReadBE16(entry.Body + 8) != 0) return false;  // version 0 only
  channels = ReadBE16(entry.Body + 16);
  // The field is 16.16 fixed point: 0xAC440000 gives 44100.
  rate = ReadBE32(entry.Body + 24) >> 16;
  return Children(entry.Body + 28, entry.Size - 28, boxes);
}

// A "btrt" box's maximum, which MediaInfo keeps beside the esds one.
bool ReadBtrt(const std::vector<TBox>& boxes, TRates& rates) {
  const TBox* btrt = Only(boxes, Four("btrt"));
  // The box is optional; without it BoxMaximum stays 0.
  if (!btrt) return true;
  if (btrt->Size < 12) return false;
  rates.BoxMaximum = ReadBE32(btrt->Body + 4);
  return true;
}

bool ReadSampleEntry(const TBox& stsd, TMp4AudioValues& v, TRates& rates) {
  // Exactly one sample description is accepted, as a second could switch codec or rate partway
  // through the track.
  if (stsd.Size < 8 || ReadBE32(stsd.Body) != 0 || ReadBE32(stsd.Body + 4) != 1) return false;
  std::vector<TBox> entries, boxes;
  if (!Children(stsd.Body + 8, stsd.Size - 8, entries) || entries.size() != 1) return false;
  int channels = 0;
  uint32_t rate = 0;
  if (!SampleEntryBoxes(entries[0], boxes, channels, rate)) return false;
  if (entries[0].Type == Four("mp4a")) {
    const TBox* esds = Only(boxes, Four("esds"));
    return esds && AllOf(boxes, {Four("esds"), Four("btrt")}) && ReadEsds(*esds, v, rates) && ReadBtrt(boxes, rates);
  }
  if (entries[0].Type == Four("alac")) {
    const TBox* cookie = Only(boxes, Four("alac"));
    if (!cookie || !AllOf(boxes, {Four("alac"), Four("btrt")}) || cookie->Size != 28 || ReadBE32(cookie->Body) != 0 ||
        !ReadBtrt(boxes, rates))
      return false;
    // The 28 bytes are 4 of version and flags, then the 24-byte ALAC configuration: channels at 9,
    // average bit rate at 16 and sample rate at 20.
    const uint8_t* c = cookie->Body + 4;
    const int cookieChannels = c[9];
    const uint32_t cookieRate = ReadBE32(c + 20);
    // MediaInfo takes the cookie's numbers over the entry's.
    if (cookieChannels < 1 || cookieChannels > 8 || cookieRate == 0) return false;
    v.Codec = TMp4AudioCodec::Alac;
    v.Channels = cookieChannels;
    v.SampleRate = cookieRate;
    rates.Nominal = ReadBE32(c + 16);
    return true;
  }
  return false;
}

// --- the boxes of the movie ---------------------------------------------------

bool ReadStbl(const TBox& stbl, TTrack& t, TMp4AudioValues& v, TRates& rates) {
  std::vector<TBox> boxes;
  if (!Children(stbl.Body, stbl.Size, boxes) ||
      !AllOf(boxes, {Four("stsd"), Four("stts"), Four("stsc"), Four("stsz"), Four("stco"), Four("co64"), Four("stss"),
                     Four("sgpd"), Four("sbgp"), Four("sdtp")}))
    return false;
  const TBox* stsd = Only(boxes, Four("stsd"));
  const TBox* stts = Only(boxes, Four("stts"));
  const TBox* stsz = Only(boxes, Four("stsz"));
  // The chunk tables are let through but not read, as the values need only sizes and durations.
  // Reading stops at the first part that fails.
  return stsd && stts && stsz && ReadSampleEntry(*stsd, v, rates) && ReadStts(*stts, t) && ReadStsz(*stsz, t);
}

bool ReadMdia(const TBox& mdia, TTrack& t, TMp4AudioValues& v, TRates& rates) {
  std::vector<TBox> boxes, minf;
  if (!Children(mdia.Body, mdia.Size, boxes) || !AllOf(boxes, {Four("mdhd"), Four("hdlr"), Four("minf")})) return false;
  const TBox* mdhd = Only(boxes, Four("mdhd"));
  const TBox* hdlr = Only(boxes, Four("hdlr"));
  const TBox* minfBox = Only(boxes, Four("minf"));
  if (!mdhd || !hdlr || !minfBox || hdlr->Size < 12 || ReadBE32(hdlr->Body + 8) != Four("soun")) return false;
  if (mdhd->Body[0] == 0 && mdhd->Size >= 24) {
    t.MediaTimeScale = ReadBE32(mdhd->Body + 12);
    t.MediaDuration = ReadBE32(mdhd->Body + 16);
  } else if (mdhd->Body[0] == 1 && mdhd->Size >= 36) {
    // Version 1 widens the creation and modification times to 64 bits, which moves the time scale
    // from 12 to 20 and the duration from 16 to 24.
    t.MediaTimeScale = ReadBE32(mdhd->Body + 20);
    t.MediaDuration = ReadBE64(mdhd->Body + 24);
  } else {
    return false;
  }
  // LengthAndSize divides by it.
  if (t.MediaTimeScale == 0) return false;
  // MediaInfo rescales a track length that looks like the media's in the
  // media's time scale; only fragments, whose length replaces it, keep such
  // a file ours.
  t.TrackRescaled = double(t.TrackDuration) * 1.01 >= double(t.MediaDuration) * 0.99 &&
                    double(t.TrackDuration) * 0.99 <= double(t.MediaDuration) * 1.01 &&
                    t.MovieTimeScale != t.MediaTimeScale;
  if (!Children(minfBox->Body, minfBox->Size, minf) || !AllOf(minf, {Four("smhd"), Four("dinf"), Four("stbl")}))
    return false;
  const TBox* stbl = Only(minf, Four("stbl"));
  return stbl && ReadStbl(*stbl, t, v, rates);
}

bool ReadTrak(const TBox& trak, TTrack& t, TMp4AudioValues& v, TRates& rates) {
  std::vector<TBox> boxes;
  if (!Children(trak.Body, trak.Size, boxes) ||
      !AllOf(boxes, {Four("tkhd"), Four("edts"), Four("mdia"), Four("udta"), Four("free"), Four("skip")}))
    return false;
  const TBox* tkhd = Only(boxes, Four("tkhd"));
  const TBox* mdia = Only(boxes, Four("mdia"));
  if (!tkhd || !mdia) return false;
  if (tkhd->Body[0] == 0 && tkhd->Size >= 24) {
    t.TrackDuration = ReadBE32(tkhd->Body + 20);
    t.TrackDurationKnown = t.TrackDuration != 0xFFFFFFFFu;
  } else if (tkhd->Body[0] == 1 && tkhd->Size >= 36) {
    // Offset 28 instead of 20, for the same reason as in mdhd: two times before it are 4 bytes
    // longer each.
    t.TrackDuration = ReadBE64(tkhd->Body + 28);
    t.TrackDurationKnown = t.TrackDuration != ~uint64_t(0);
  } else {
    return false;
  }
  return ReadMdia(*mdia, t, v, rates);
}

bool ReadMoov(const QByteArray& moov, TTrack& t, TMp4AudioValues& v, TRates& rates) {
  std::vector<TBox> boxes;
  if (!Children(Bytes(moov), moov.size(), boxes) ||
      !AllOf(boxes, {Four("mvhd"), Four("trak"), Four("udta"), Four("meta"), Four("mvex"), Four("iods"), Four("free"),
                     Four("skip")}))
    return false;
  const TBox* mvhd = Only(boxes, Four("mvhd"));
  // A file with two tracks is refused here, since Only gives null for a repeated box.
  const TBox* trak = Only(boxes, Four("trak"));
  if (!mvhd || !trak || mvhd->Size < 20) return false;
  t.MovieTimeScale = ReadBE32(mvhd->Body + (mvhd->Body[0] == 1 ? 20 : 12));
  if (t.MovieTimeScale == 0 || (mvhd->Body[0] == 1 && mvhd->Size < 32)) return false;
  if (const TBox* mvex = Only(boxes, Four("mvex"))) {
    std::vector<TBox> ex;
    if (!Children(mvex->Body, mvex->Size, ex) || !AllOf(ex, {Four("trex"), Four("mehd")})) return false;
    const TBox* trex = Only(ex, Four("trex"));
    if (!trex || trex->Size < 24) return false;
    // The lowest of the three sources of a fragment sample's duration: a default in tfhd replaces
    // it, and a duration in the run itself replaces both.
    t.DefaultDuration = ReadBE32(trex->Body + 12);
  }
  return ReadTrak(*trak, t, v, rates);
}

// One fragment's runs of our track, added to the sample tables.
bool ReadMoof(const QByteArray& moof, TTrack& t) {
  // Set before the first SttsEntry call, which then stops adding to Stts. LengthAndSize also uses
  // it to take the length from the sample sums alone.
  t.Fragmented = true;
  std::vector<TBox> boxes, traf;
  if (!Children(Bytes(moof), moof.size(), boxes) || !AllOf(boxes, {Four("mfhd"), Four("traf")})) return false;
  for (const TBox& b : boxes) {
    if (b.Type != Four("traf")) continue;
    if (!Children(b.Body, b.Size, traf) ||
        !AllOf(traf, {Four("tfhd"), Four("tfdt"), Four("trun"), Four("sgpd"), Four("sbgp"), Four("sdtp")}))
      return false;
    const TBox* tfhd = Only(traf, Four("tfhd"));
    if (!tfhd || tfhd->Size < 8) return false;
    const uint32_t flags = ReadBE32(tfhd->Body) & 0xFFFFFF;
    // Starts after the flags and the track id; each flag bit adds an optional field in this order.
    // With flags 0xA, only the 4-byte field of 0x2 comes first and the default duration is at 12.
    int64_t at = 8;
    if (flags & 0x1) at += 8;
    if (flags & 0x2) at += 4;
    uint32_t duration = t.DefaultDuration;
    if (flags & 0x8) {
      if (tfhd->Size < at + 4) return false;
      duration = ReadBE32(tfhd->Body + at);
      at += 4;
    }
    if (flags & 0x10) at += 4;
    if (flags & 0x20) at += 4;
    if (tfhd->Size < at) return false;
    for (const TBox& run : traf) {
      if (run.Type != Four("trun")) continue;
      if (run.Size < 8) return false;
      const uint32_t rf = ReadBE32(run.Body) & 0xFFFFFF;
      const uint32_t count = ReadBE32(run.Body + 4);
      // With flags 0x301 the samples start at 12, after the data offset, and take 8 bytes each, a
      // duration and a size; 10 samples then need 80 bytes after p.
      int64_t p = 8 + (rf & 0x1 ? 4 : 0) + (rf & 0x4 ? 4 : 0);
      const int per = (rf & 0x100 ? 4 : 0) + (rf & 0x200 ? 4 : 0) + (rf & 0x400 ? 4 : 0) + (rf & 0x800 ? 4 : 0);
      if (p > run.Size || uint64_t(count) * uint64_t(per) > uint64_t(run.Size - p)) return false;
      // No durations in the run, so one call counts all its samples at the default.
      if (!(rf & 0x100)) SttsEntry(t, count, duration, 0, 1);
      // Sizes taken from the defaults are not counted in the stream's size.
      if (!(rf & 0x300)) continue;
      // Reached only when samples carry a duration or a size, so per is at least 4 and the size
      // test above has bounded count.
      for (uint32_t i = 0; i < count; ++i, p += per) {
        int64_t q = p;
        if (rf & 0x100) {
          SttsEntry(t, 1, ReadBE32(run.Body + q), 0, 1);
          // The duration stands before the size, so the size moves by 4 only when a duration is
          // present.
          q += 4;
        }
        if (rf & 0x200) {
          t.StszStreamSize += ReadBE32(run.Body + q);
        }
      }
    }
  }
  return true;
}

// --- the file's top-level boxes ------------------------------------------------

bool KnownBrand(const QByteArray& brand) {
  // Only the major brand is compared, trailing space included; the compatible brands play no part.
  for (const char* b : {"M4A ", "M4B ", "mp42", "mp41", "isom", "iso2", "iso4", "iso5", "iso6", "dash"})
    if (brand == b) return true;
  return false;
}

bool ReadBoxes(QIODevice& f, TTrack& t, TMp4AudioValues& v, TRates& rates) {
  const int64_t fileSize = f.size();
  bool haveMoov = false;
  int64_t at = 0;
  for (int n = 0; at < fileSize; ++n) {
    if (n >= kMaxTopLevelBoxes || !f.seek(at)) return false;
    // 16 bytes cover either header form, and for the first box also the brand at offset 8. A short
    // box at the end of the file may give fewer, but not under 8.
    const QByteArray head = f.read(16);
    if (head.size() < 8) return false;
    const uint32_t type = ReadBE32(Bytes(head) + 4);
    uint64_t size = ReadBE32(Bytes(head));
    int64_t header = 8;
    if (size == 1) {
      if (head.size() < 16) return false;
      size = ReadBE64(Bytes(head) + 8);
      header = 16;
    } else if (size == 0 && type == Four("mdat")) {
      // A size of 0 means up to the end of the file and is accepted for mdat only; other types
      // with 0 fail the next test.
      size = uint64_t(fileSize - at);
    }
    if (size < uint64_t(header) || size > uint64_t(fileSize - at)) return false;
    const int64_t body = int64_t(size) - header;
    if (n == 0) {
      // The file must open with ftyp. One found later reaches the last branch and is refused.
      if (type != Four("ftyp") || body < 8 || !KnownBrand(head.mid(8, 4))) return false;
    } else if (type == Four("moov") || type == Four("moof")) {
      if (body > (type == Four("moov") ? kMaxMoovBytes : kMaxFragmentBytes) || !f.seek(at + header)) return false;
      const QByteArray bytes = f.read(body);
      if (bytes.size() != body) return false;
      if (type == Four("moov")) {
        if (haveMoov || !ReadMoov(bytes, t, v, rates)) return false;
        // From here on moof boxes are accepted: ReadMoof needs the default duration, and their
        // sums need the media time scale.
        haveMoov = true;
      } else if (!haveMoov || !ReadMoof(bytes, t)) {
        return false;
      }
    } else if (type != Four("mdat") && type != Four("free") && type != Four("skip") && type != Four("wide") &&
               type != Four("mfra") && type != Four("sidx") && type != Four("styp")) {
      return false;
    }
    at += int64_t(size);
  }
  return haveMoov;
}

// MediaInfo's length of the track in milliseconds, and the samples it
// counts in it; false where it gives none.
bool LengthAndSize(const TTrack& t, int64_t& ms, int64_t& streamSize) {
  double length = 0;
  if (t.Fragmented) {
    // The sum covers the movie's own stts plus the fragments. The division stays in float and is
    // widened only afterwards, since double would give other last digits.
    length = double(float(t.SttsDuration) / float(t.MediaTimeScale) * 1000);
    streamSize = int64_t(t.StszStreamSize);
  } else {
    if (t.TrackRescaled) return false;
    // One tick of the movie's time scale is allowed either way. A duration of 10000 at scale 1000
    // spans 9.999 to 10.001 s; samples adding up to 442368 at 44100 make about 10.031 s and take
    // the branch below.
    const float high = float(t.TrackDuration + 1) / float(t.MovieTimeScale);
    const float low = float(t.TrackDuration - 1) / float(t.MovieTimeScale);
    const float stts = float(t.SttsDuration) / float(t.MediaTimeScale);
    if (stts != 0 && !(stts >= low && stts <= high)) {
      // The track header's length, and the samples within it.
      length = double(float(t.TrackDuration) / float(t.MovieTimeScale) * 1000);
      uint64_t frames = 0;
      // The track header's length in media ticks: 10000 at scale 1000 becomes 441000 at 44100. The
      // test after it also refuses a value that is not a number.
      const double ticks = double(t.TrackDuration) / t.MovieTimeScale * t.MediaTimeScale;
      if (!(ticks < kMaxTicks)) return false;
      if (t.SttsMin && t.SttsMin == t.SttsMax) {
        // With 1024 ticks per sample, 441000 ticks are 430.66 samples and count as 431.
        frames = uint64_t(int64_t(ticks / t.SttsMin + 0.5));
      } else {
        const auto ticksMax = uint64_t(int64_t(ticks + 0.5));
        uint64_t sum = 0;
        for (const auto& [count, duration] : t.Stts) {
          const uint64_t all = uint64_t(count) * duration;
          // The run in which the length ends counts in part. For 5000 ticks over {2, 1000} and
          // {10, 500}, the first run gives 2 samples and the remaining 3000 ticks give 6 of the
          // second, 8 in all. A table that ends sooner counts whole.
          if (sum + all >= ticksMax) {
            if (duration) frames += uint64_t(int64_t(double(ticksMax - sum) / duration + 0.5));
            break;
          }
          sum += all;
          frames += count;
        }
      }
      if (t.Sizes.empty()) {
        streamSize = int64_t(frames * t.StszSampleSize);
      } else {
        // The header's length may call for more samples than the table lists, and the sum below
        // would then read past it.
        if (frames > t.Sizes.size()) return false;
        streamSize = 0;
        for (uint64_t i = 0; i < frames; ++i) streamSize += t.Sizes[i];
      }
    } else {
      // The track header's length where it has one, else the samples'.
      length = t.TrackDurationKnown ? double(int64_t(double(t.TrackDuration) * 1000 / t.MovieTimeScale + 0.5))
                                    : double(stts * 1000);
      streamSize = int64_t(t.StszStreamSize);
    }
  }
  // Written as a negation so that infinity and not-a-number are refused as well.
  if (!(length < kMaxMilliseconds)) return false;
  ms = int64_t(std::nearbyint(length));
  // At least 1 ms, because Mp4BitRate divides by it.
  return ms >= 1 && streamSize > 0;
}

int64_t AacWellKnownRate(int64_t bps) {
  // Lowest rate, highest rate, replacement. The ranges do not overlap and each replacement lies in
  // its own range, so rounding twice changes nothing; 95000 becomes 96000, while 128000 falls
  // between two ranges and stays.
  static constexpr int64_t kRates[][3] = {
      {46000, 50000, 48000},    {64827, 67473, 66150},    {70560, 73440, 72000},    {94080, 97920, 96000},
      {129654, 134946, 132300}, {141120, 146880, 144000}, {188160, 195840, 192000}, {259308, 269892, 264600},
      {282240, 293760, 288000}, {345744, 359856, 352800}, {376320, 391680, 384000}, {518616, 539784, 529200},
      {564480, 587520, 576000}, {648270, 674730, 661500}};
  const auto rate = int64_t(uint32_t(bps));
  for (const auto& [low, high, to] : kRates)
    if (rate >= low && rate <= high) return to;
  return bps;
}

}  // namespace

namespace {

// MediaInfo's filling of a bit rate: each value set is weighed against the
// nominal rate (within 5 %), then the maximum (within 1 %), then rounded to
// a well-known one, and each of these that changes it sets it again.
struct TBitRateFill {
  int64_t BitRate = 0, Nominal = 0, Maximum = 0;
  bool Aac = false;

  void Set(int64_t value) {
    BitRate = value;
    if (float(Nominal) > float(BitRate) * 0.95 && float(Nominal) < float(BitRate) * 1.05) {
      const int64_t nominal = Nominal;
      // Cleared before the call, so the nominal rate is used once at most. This, the same step for
      // the maximum, and rounding that settles at once are what end the recursion.
      Nominal = 0;
      Set(nominal);
    }
    if (float(BitRate) > float(Maximum) * 0.99 && float(BitRate) < float(Maximum) * 1.01) {
      const int64_t maximum = Maximum;
      Maximum = 0;
      Set(maximum);
    }
    // Uses BitRate as the calls above left it. Measured 127500 with a nominal 128000 becomes
    // 128000, which no range rounds; measured 95000 with no nominal rate becomes 96000.
    if (Aac && AacWellKnownRate(BitRate) != BitRate) Set(AacWellKnownRate(BitRate));
  }
};

}  // namespace

int64_t Mp4BitRate(int64_t streamSize, int64_t durationMs, int64_t nominal, int64_t maximum, bool aac) {
  // Bytes to bits and milliseconds to seconds: 160000 bytes over 10000 ms give 128000.
  const double measured = std::nearbyint(double(streamSize) * 8 * 1000 / double(durationMs));
  // 0 stands for no usable rate, and ReadMp4AudioValues refuses the file on it. The negated form
  // also catches the results of a division by zero.
  if (!(measured > 0 && measured <= kMaxBitRate)) return 0;
  TBitRateFill fill{0, nominal, maximum, aac};
  fill.Set(int64_t(measured));
  return fill.BitRate;
}

bool ReadMp4AudioValues(QIODevice& file, TMp4AudioValues& values) {
  TTrack t;
  TMp4AudioValues v;
  TRates rates;
  // The lengths come after the whole walk, because fragments may stand anywhere after the movie
  // box and still add to the sums.
  if (!ReadBoxes(file, t, v, rates) || !LengthAndSize(t, v.DurationMs, v.StreamSize)) return false;
  // Two maximums MediaInfo would list together.
  if (rates.Maximum && rates.BoxMaximum && rates.Maximum != rates.BoxMaximum) return false;
  const int64_t maximum = rates.Maximum ? rates.Maximum : rates.BoxMaximum;
  const bool aac = v.Codec != TMp4AudioCodec::Alac;
  // The nominal rate is not rounded where the esds gives it: MediaInfo
  // knows the format only from the AudioSpecificConfig, later.
  const int64_t nominal = rates.Nominal;
  v.BitRate = Mp4BitRate(v.StreamSize, v.DurationMs, nominal, maximum, aac);
  if (v.BitRate <= 0) return false;
  // Assigned only here, so on failure the caller's values are left as they were.
  values = v;
  return true;
}
