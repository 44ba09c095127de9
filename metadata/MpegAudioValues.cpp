#include "metadata/MpegAudioValues.h"

#include "metadata/TagBytes.h"

#include <QByteArray>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace {

constexpr int kFramesBeforeFill = 128;      // frames MediaInfo reads before it decides CBR or VBR
constexpr int64_t kHeadBytes = 1441 * 130;  // 128 frames at the largest layer III frame size
constexpr int64_t kTailBytes = 16 * 1024 + 4096;  // MediaInfo looks at the last 16 KB again
constexpr int kChainToTrust = 3;            // frames in a row that make a synchronisation
constexpr int kLameTagBytes = 36;
constexpr int kEndTagKinds = 4;             // ID3v1, Lyrics3 v1 and v2, APEv2
constexpr int64_t kLyrics3v1Reach = 5100;   // how far before its end MediaInfo looks for a Lyrics3 v1 tag's start
constexpr int64_t kHeaderBytes = 4;
// MediaInfo reads a file of at most this many bytes at once: it then does
// not read the last frames again once it has found tags at the end.
constexpr int64_t kMediaInfoFirstRead = 64 * 1024;

struct TFrame {
  int VersionId = 0;  // the header's two bits: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  int BitRateKbps = 0;
  int64_t SampleRate = 0;
  bool Mono = false;
  int64_t Size = 0;  // bytes, header included
};

// A layer III header with a bit rate and rate MediaInfo knows.
bool ParseHeader(const uint8_t* p, TFrame& f) {
  static const int kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  static const int kMpeg1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const int kMpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  f.VersionId = (p[1] >> 3) & 3;
  const int layerBits = (p[1] >> 1) & 3;
  const int rateIndex = (p[2] >> 2) & 3;
  if (f.VersionId == 1 || layerBits != 1 || rateIndex == 3) return false;
  f.BitRateKbps = (f.VersionId == 3 ? kMpeg1 : kMpeg2)[p[2] >> 4];
  if (f.BitRateKbps == 0) return false;  // free format or a bad index
  f.SampleRate = kRates[f.VersionId][rateIndex];
  f.Mono = (p[3] >> 6) == 3;
  const int64_t coefficient = f.VersionId == 3 ? 144 : 72;
  f.Size = coefficient * f.BitRateKbps * 1000 / f.SampleRate + ((p[2] >> 1) & 1);
  return true;
}

bool SameStream(const TFrame& a, const TFrame& b) {
  return a.VersionId == b.VersionId && a.SampleRate == b.SampleRate && a.Mono == b.Mono;
}

int64_t SamplesPerFrame(const TFrame& f) { return f.VersionId == 3 ? 1152 : 576; }

// The Xing or Info frame's offset after the header.
int XingOffset(const TFrame& f) {
  if (f.VersionId == 3) return f.Mono ? 17 : 32;
  return f.Mono ? 9 : 17;
}

QByteArray ReadAt(QIODevice& file, int64_t at, int64_t size) {
  if (size <= 0 || !file.seek(at)) return QByteArray();
  return file.read(size);
}

// What the first frame's Xing or Info header says, as MediaInfo reads it.
struct TXing {
  bool Found = false;
  int64_t Frames = 0;      // 0 also for a LAME tag of a CBR encode
  int64_t StreamBytes = 0; // the frames after this one
  // The LAME tag names a VBR or ABR method. Only then does MediaInfo keep
  // the Xing mean as it is; else it rounds it to a nearby standard rate.
  bool VbrMethod = false;
  // An ABR method's target rate, which MediaInfo gives instead of the mean
  // when the two are within 5 %; 0 when the tag has none.
  int64_t AbrRate = 0;
};

// MediaInfo's well-known MPEG audio rates: a rate within about 2 % of one
// of them is given as that one.
int64_t RoundedToStandardRate(int64_t rate) {
  struct TRange {
    int64_t From, To, Rate;
  };
  static constexpr TRange kRanges[] = {
      {7500, 8500, 8000},         {15000, 17000, 16000},      {23000, 25000, 24000},
      {31000, 33000, 32000},      {38000, 42000, 40000},      {46000, 50000, 48000},
      {54000, 58000, 56000},      {62720, 65280, 64000},      {78400, 81600, 80000},
      {94080, 97920, 96000},      {109760, 114240, 112000},   {125440, 130560, 128000},
      {156800, 163200, 160000},   {188160, 195840, 192000},   {219520, 228480, 224000},
      {250880, 261120, 256000},   {282240, 293760, 288000},   {313600, 326400, 320000},
      {344960, 359040, 352000},   {376320, 391680, 384000},   {407680, 424320, 416000},
      {439040, 456960, 448000}};
  for (const TRange& r : kRanges)
    if (rate >= r.From && rate <= r.To) return r.Rate;
  return rate;
}

bool IsLameWithInfoTag(const uint8_t* t) {
  if (std::memcmp(t, "LAME", 4) == 0 && t[4] == 'H') return true;
  if (std::memcmp(t, "L3.9", 4) == 0 && t[4] == '9') return true;
  if (std::memcmp(t, "LAME", 4) != 0 || t[5] != '.') return false;
  return t[4] > '3' || (t[4] == '3' && t[6] == '9') || (t[4] == '3' && t[8] >= '0' && t[8] <= '9');
}

// False when the frame holds a header MediaInfo reads in a way not followed
// here.
bool ReadXing(const uint8_t* frame, const TFrame& f, int64_t bytesAfter, TXing& x) {
  const int offset = XingOffset(f);
  const uint8_t* p = frame + 4 + offset;
  if (4 + offset + 128 >= bytesAfter) return false;  // MediaInfo wants this much before it looks
  if (std::memcmp(p, "Xing", 4) != 0 && std::memcmp(p, "Info", 4) != 0) return true;
  const uint32_t flags = ReadBE32(p + 4);
  const bool hasFrames = flags & 1, hasBytes = flags & 2, hasToc = flags & 4, hasScale = flags & 8,
             hasLame = flags & 16;
  const int64_t headerSize = 8 + (hasFrames ? 4 : 0) + (hasBytes ? 4 : 0) + (hasToc ? 100 : 0) +
                             (hasScale ? 4 : 0) + (hasLame ? 348 : 0);
  if (headerSize > f.Size - 4 - offset || !hasFrames || !hasBytes) return false;
  x.Found = true;
  x.Frames = ReadBE32(p + 8);
  const int64_t bytes = ReadBE32(p + 12);
  if (bytes <= f.Size) return false;  // MediaInfo then measures the stream itself
  x.StreamBytes = bytes - f.Size;
  const uint8_t* lame = p + 16 + (hasToc ? 100 : 0) + (hasScale ? 4 : 0);
  if (lame + 4 > frame + f.Size) return false;
  const bool named = std::memcmp(lame, "LAME", 4) == 0 || std::memcmp(lame, "GOGO", 4) == 0 ||
                     std::memcmp(lame, "L3.9", 4) == 0;
  if (!(hasLame || named)) return true;
  if (lame + kLameTagBytes > frame + f.Size) return false;
  if (!IsLameWithInfoTag(lame)) return true;
  // Revision 0 to 2 of the tag name the method MediaInfo goes by; methods 1
  // and 8 are CBR, whose frame count MediaInfo then works out from the size.
  // An ABR method's rate is taken whatever the revision.
  const int method = lame[9] & 0x0F;
  const int tagRate = lame[20];
  if ((method == 2 || method == 9) && tagRate != 0 && tagRate != 0xFF) x.AbrRate = int64_t(tagRate) * 1000;
  if ((lame[9] & 0xF0) > 0x20) return true;
  if (method == 1 || method == 8) x.Frames = 0;
  x.VbrMethod = (method >= 2 && method <= 6) || method == 9;
  return true;
}

bool HoldsOtherHeader(const uint8_t* frame, const TFrame& f, bool xingAllowed) {
  if (f.Size >= 36 + 6 && std::memcmp(frame + 36, "VBRI", 4) == 0) return true;
  if (xingAllowed) return false;
  const uint8_t* p = frame + 4 + XingOffset(f);
  return 4 + XingOffset(f) + 4 <= f.Size && (std::memcmp(p, "Xing", 4) == 0 || std::memcmp(p, "Info", 4) == 0);
}

// Where the frames MediaInfo walks in the last bytes of the stream end.
struct TTailEnd {
  bool Read = false;     // false: they do not run as MediaInfo's rules here know
  int64_t LastSync = 0;  // the end of the last whole frame, in the bytes given
  TFrame Last;           // the last header read: a frame cut by the stream's end included
};

// MediaInfo takes up the frames at the first chain of them like `first` in
// `tail` (the stream's last bytes, up to where its tags begin) and walks it
// to the end.  The last frame may run past that end (partOfAFrame): MediaInfo
// then reads it as a part of a frame, and the stream up to the frame before.
TTailEnd WalkTail(const QByteArray& tail, const TFrame& first, bool partOfAFrame) {
  const uint8_t* d = Bytes(tail);
  const int64_t n = tail.size();
  for (int64_t start = 0; start + kHeaderBytes <= n; ++start) {
    if (d[start] != 0xFF) continue;
    int64_t at = start;
    int chain = 0;
    TFrame f, last;
    bool cut = false;
    while (at + kHeaderBytes <= n && ParseHeader(d + at, f) && SameStream(f, first)) {
      if (at + f.Size > n) {
        cut = true;
        break;
      }
      at += f.Size;
      last = f;
      ++chain;
    }
    if (at == n && chain > 0) return {true, n, last};
    // A part of a frame after a chain MediaInfo synchronises on.
    if (cut && partOfAFrame && chain >= kChainToTrust) return {true, at, f};
    if (chain >= kChainToTrust) return {};
  }
  return {};
}

// The bytes MediaInfo skips as an APEv2 tag at `at` before the stream: the
// size it gives and, for any version but 0, the header's 32 bytes.
int64_t LeadingApeSize(QIODevice& file, int64_t at) {
  const QByteArray h = ReadAt(file, at, 32);
  if (h.size() < 32 || !h.startsWith("APETAGEX")) return 0;
  return int64_t(ReadLE32(Bytes(h) + 12)) + (ReadLE32(Bytes(h) + 8) != 0 ? 32 : 0);
}

}  // namespace

int64_t MpegTrailingTagsSize(QIODevice& file, int64_t audioStart) {
  // MediaInfo looks for each kind once, in this order, at the end and then
  // before each tag found, until it finds no more.
  const int64_t size = file.size() - audioStart;
  int64_t tags = 0;
  bool lyrics1 = false, lyrics2 = false, ape = false;
  const auto at = [&](int64_t fromEnd, int64_t count) { return ReadAt(file, audioStart + size - fromEnd, count); };
  for (int round = 0; round <= kEndTagKinds; ++round) {
    const int64_t before = tags;
    if (tags == 0 && size >= 128 && at(128, 3) == "TAG") tags += 128;
    if (!lyrics1 && size >= tags + 9 && at(tags + 9, 8) == "LYRICSEN") {
      // Its start: the first "LYRICSBEGIN" in the 5,100 bytes before its end.
      if (size < tags + kLyrics3v1Reach) return -1;
      const qsizetype begin = at(tags + kLyrics3v1Reach, kLyrics3v1Reach - 9).indexOf("LYRICSBEGIN");
      if (begin < 0) return -1;
      tags += kLyrics3v1Reach - begin;
      lyrics1 = true;
    }
    if (!lyrics2 && size >= tags + 15 && at(tags + 15 - 6, 8) == "LYRICS20") {
      const QByteArray digits = at(tags + 15, 6);
      bool ok = digits.size() == 6;
      for (char c : digits) ok = ok && c >= '0' && c <= '9';
      if (!ok) return -1;
      tags += digits.toLongLong() + 15;
      lyrics2 = true;
    }
    if (!ape && size >= tags + 32) {
      const QByteArray footer = at(tags + 32, 32);
      if (footer.startsWith("APETAGEX")) {
        // MediaInfo counts a header for version 2, whether the tag has one or not.
        tags += ReadLE32(Bytes(footer) + 12) + (ReadLE32(Bytes(footer) + 8) == 2000 ? 32 : 0);
        ape = true;
      }
    }
    if (tags > size) return -1;
    if (tags == before) return tags;
  }
  return -1;
}

bool ReadMpegAudioValues(QIODevice& file, int64_t audioStart, TMpegAudioValues& values) {
  // An APEv2 tag may come first, after the ID3v2 tag the caller skipped.
  const int64_t streamStart = audioStart + LeadingApeSize(file, audioStart);
  // The stream as MediaInfo measures it: up to the tags at the end.
  const int64_t tags = MpegTrailingTagsSize(file, streamStart);
  if (tags < 0) return false;
  const int64_t streamBytes = file.size() - streamStart - tags;
  if (streamBytes <= 0) return false;
  // The first frames are read as far as they reach, at most kHeadBytes: a
  // stream of small frames needs a fraction of that.
  const int64_t headCap = std::min(streamBytes, kHeadBytes);
  QByteArray head;
  bool cut = false;  // the file gave fewer bytes than its size promised
  const uint8_t* d = nullptr;
  auto cover = [&](int64_t end) {
    if (end <= head.size()) return true;
    if (end > headCap || cut) return false;
    const int64_t want = std::min(headCap, std::max(end, 2 * int64_t(head.size())));
    const QByteArray more = ReadAt(file, streamStart + head.size(), want - head.size());
    cut = more.size() != want - head.size();
    if (cut) return false;
    head += more;
    d = Bytes(head);
    return true;
  };
  if (!cover(kHeaderBytes)) return false;

  // The first frames, each right after the one before, as MediaInfo counts them.
  TFrame first;
  if (!ParseHeader(d, first)) return false;
  // Enough for the first frames at the first one's size, and for the headers
  // the first frame may hold.
  if (!cover(std::min(headCap, kFramesBeforeFill * (first.Size + 1) + kHeaderBytes))) return false;
  TXing xing;
  std::set<int> bitRates;
  int64_t at = 0, lastStart = 0;
  TFrame last;
  int frames = 0;
  for (; frames < kFramesBeforeFill && at < streamBytes; ++frames) {
    TFrame f;
    if (!cover(at + kHeaderBytes) || !ParseHeader(d + at, f) || !SameStream(f, first) ||
        at + f.Size > streamBytes || !cover(at + f.Size))
      return false;
    if (frames < 3 && HoldsOtherHeader(d + at, f, frames == 0)) return false;
    if (frames == 0 && !ReadXing(d, f, streamBytes, xing)) return false;
    bitRates.insert(f.BitRateKbps);
    last = f;
    lastStart = at;
    at += f.Size;
  }
  // Once it has read those frames, MediaInfo goes on near the end of the
  // stream if it is still in the first half of the file, as it sees the
  // file: whole, and from after the ID3v2 tag the entry skips.  Only then
  // has it found the tags at the end before it reads the last frames, and
  // only in a file larger than its first read does it then read them; else
  // it comes upon the tags as if they came before the stream, which is not
  // followed here.
  const int64_t fileSize = file.size();
  const int64_t reached = streamStart + lastStart + kHeaderBytes;  // where MediaInfo decides
  const bool jumps = frames == kFramesBeforeFill && at < streamBytes && reached < fileSize / 2 &&
                     reached - audioStart < (fileSize - audioStart) / 2;
  if (tags > 0 && (!jumps || fileSize - audioStart <= kMediaInfoFirstRead)) return false;
  int64_t streamEnd = streamBytes;  // where the last whole frame MediaInfo reads ends
  if (at < streamBytes) {
    const int64_t from = std::max(at, streamBytes - kTailBytes);
    const TTailEnd end = WalkTail(ReadAt(file, streamStart + from, streamBytes - from), first, jumps);
    if (!end.Read) return false;
    // MediaInfo's CBR frame size is that of the last header it read.
    if (bitRates.size() == 1 && end.Last.BitRateKbps != last.BitRateKbps) return false;
    streamEnd = from + end.LastSync;
  }

  TMpegAudioValues v;
  v.Version = first.VersionId == 3 ? 10 : first.VersionId == 2 ? 20 : 25;
  v.Layer = 3;
  v.Channels = first.Mono ? 1 : 2;
  v.SampleRate = first.SampleRate;
  const int64_t samples = SamplesPerFrame(first);
  int64_t frameCount = 0;
  if (xing.Found && xing.Frames > 0) {
    // MediaInfo's single-precision mean frame size, rounded half up.
    const float frameLength = float(xing.StreamBytes) / float(uint32_t(xing.Frames));
    const float rate = frameLength * float(first.SampleRate) / float(samples / 8);
    if (!(rate < 2147483647.0f)) return false;
    const auto whole = int32_t(rate);
    v.BitRate = rate - float(whole) >= 0.5f ? whole + 1 : whole;
    const auto mean = float(v.BitRate), abr = float(xing.AbrRate);
    if (abr > mean * 0.95f && abr < mean * 1.05f) v.BitRate = xing.AbrRate;
    if (!xing.VbrMethod) v.BitRate = RoundedToStandardRate(v.BitRate);
    // None: MediaInfo then divides the size by the length itself.
    if (v.BitRate <= 0) return false;
    frameCount = xing.Frames;
  } else if (bitRates.size() == 1) {
    // CBR: the nominal rate, and as many frames as the stream's size holds.
    const int64_t payload = xing.Found ? xing.StreamBytes : streamEnd;
    v.BitRate = int64_t(last.BitRateKbps) * 1000;
    const double frameSize = double(first.VersionId == 3 ? 144 : 72) * last.BitRateKbps * 1000 / double(first.SampleRate);
    const double count = double(payload) / frameSize;
    frameCount = int64_t(count);
    if (count - double(frameCount) >= 0.5) ++frameCount;
    if (frameCount <= 0) return false;
  }
  // VBR without a frame count: MediaInfo gives neither length nor bit rate.
  if (frameCount > 0) {
    const double ms = double(frameCount * samples) * 1000 / double(first.SampleRate);
    v.DurationMs = int64_t(std::nearbyint(ms));
  }
  values = v;
  return true;
}
