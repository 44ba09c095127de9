#include "containers/OggAudioValues.h"

#include "containers/OGGStream.h"
#include "metadata/TagBytes.h"

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <algorithm>
#include <cstring>
#include <optional>

namespace {

constexpr qint64 kHeadBytes = 4096;  // the first pages' headers, as a rule
constexpr int64_t kOpusRate = 48000;  // Opus granules count 48 kHz samples
// Beyond this a granule times 1000 is no longer exact in a double.
constexpr int64_t kMaxGranule = (int64_t(1) << 53) / 1000;
// Once the codec's parser is done with the headers, MediaInfo goes on at
// this many bytes before the end when more than that is left; it also goes
// there once it has read this far into a file.
constexpr qint64 kMediaInfoTail = 256 * 1024;
constexpr qint64 kMediaInfoHeadLimit = 16 * 1024 * 1024;

uint32_t LE32(const char* p) { return ReadLE32(reinterpret_cast<const uint8_t*>(p)); }

// A page header at `at` of `bytes`: "OggS", version 0, all lacing values.
bool HeaderAt(const QByteArray& bytes, qint64 at, TOggHeader& header) {
  if (at < 0 || at + kOggBaseHeaderSize > bytes.size()) return false;
  header = TOggHeader::FromBytes(bytes.constData() + at, bytes.size() - at);
  return header.HasCapturePattern() && header.StreamVersion == 0 && at + OggPageHeaderSize(header) <= bytes.size();
}

// A whole page at `at` of `bytes`, its checksum right.
bool PageAt(const QByteArray& bytes, qint64 at, TOggHeader& header, qint64& size) {
  if (!HeaderAt(bytes, at, header)) return false;
  size = OggPageSize(header);
  if (at + size > bytes.size()) return false;
  return OggPageChecksum(bytes.mid(at, size)) == header.Checksum;
}

// The pages of one logical stream from `at` to the end of `bytes`, which
// end where the file ends: every page whole and right behind the one
// before, none starting a stream.  The last page's header, its checksum
// right; false when the pages do not run so.
bool LastPageOfChain(const QByteArray& bytes, qint64 at, uint32_t serial, TOggHeader& last) {
  if (at >= bytes.size()) return false;
  for (;;) {
    TOggHeader h;
    if (!HeaderAt(bytes, at, h) || h.Serial != serial || (h.TypeFlag & kOggFirstPage)) return false;
    qint64 size = OggPageSize(h);
    if (at + size > bytes.size()) return false;
    if (at + size == bytes.size()) return PageAt(bytes, at, last, size);
    at += size;
  }
}

// Where MediaInfo takes up the pages again in bytes it jumped into: at the
// first "OggS" whose page, by its lacing values, is followed by another
// "OggS".  -1 where it would find none (it then reads no later page).
qint64 ResyncPoint(const QByteArray& bytes) {
  for (qsizetype at = bytes.indexOf("OggS"); at >= 0; at = bytes.indexOf("OggS", at + 1)) {
    if (bytes.size() - at <= 26) return -1;
    const int segments = static_cast<unsigned char>(bytes[at + 26]);
    const qint64 table = kOggBaseHeaderSize + segments;
    if (bytes.size() - at <= table) return -1;
    qint64 data = 0;
    for (int i = 0; i < segments; ++i) data += static_cast<unsigned char>(bytes[at + kOggBaseHeaderSize + i]);
    if (bytes.size() - (at + table) < data + 4) return -1;
    if (std::memcmp(bytes.constData() + at + table + data, "OggS", 4) == 0) return at;
  }
  return -1;
}

// Reads bytes [from, to) of the file; false when it cannot.
bool ReadRange(QIODevice& f, qint64 from, qint64 to, QByteArray& bytes) {
  if (!f.seek(from)) return false;
  bytes = f.read(to - from);
  return bytes.size() == to - from;
}

// The same into a buffer that this thread keeps: a fresh quarter megabyte
// for every file would cost more than the rest of the work.  The bytes stay
// valid until the next call.
bool ReadLargeRange(QIODevice& f, qint64 from, qint64 to, QByteArray& bytes) {
  thread_local QByteArray buffer;
  if (buffer.size() < to - from) buffer.resize(to - from);
  if (!f.seek(from) || f.read(buffer.data(), to - from) != to - from) return false;
  bytes = QByteArray::fromRawData(buffer.constData(), to - from);
  return true;
}

struct TCodecHead {
  const char* Name = nullptr;
  int Channels = 0;
  int64_t SampleRate = 0;   // as MediaInfo shows it
  int64_t GranuleRate = 0;  // granules a second
  int64_t BitRate = 0;      // 0: none given
};

bool ReadVorbisHead(const char* p, int64_t size, TCodecHead& head) {
  if (size != 30 || std::memcmp(p, "\x01vorbis", 7) != 0 || LE32(p + 7) != 0 || !(p[29] & 1)) return false;
  head.Name = "Vorbis";
  head.Channels = static_cast<unsigned char>(p[11]);
  head.SampleRate = head.GranuleRate = LE32(p + 12);
  // The nominal rate; unset (0 or below) gives none, as MediaInfo does.
  head.BitRate = std::max<int64_t>(int32_t(LE32(p + 20)), 0);
  return head.Channels > 0 && head.SampleRate > 0 && head.SampleRate <= INT32_MAX;
}

bool ReadOpusHead(const char* p, int64_t size, TCodecHead& head) {
  if (size < 19 || std::memcmp(p, "OpusHead", 8) != 0 || (static_cast<unsigned char>(p[8]) & 0xF0) != 0) return false;
  head.Name = "Opus";
  head.Channels = static_cast<unsigned char>(p[9]);
  head.SampleRate = LE32(p + 12);  // the input's rate
  head.GranuleRate = kOpusRate;
  const int family = static_cast<unsigned char>(p[18]);
  const bool layoutKnown = (family == 0 && size == 19 && head.Channels <= 2) ||
                           (family == 1 && size == 21 + head.Channels && head.Channels <= 8);
  return layoutKnown && head.Channels > 0 && head.SampleRate > 0 && head.SampleRate <= INT32_MAX;
}

}  // namespace

bool ReadOggAudioValues(const QString& fileName, TOggAudioValues& values) {
  QFile f(fileName);
  return f.open(QIODevice::ReadOnly) && ReadOggAudioValues(f, values);
}

namespace {

// Where the header pages end, walked by their headers from the first page.
struct THeaderPages {
  qint64 FirstEnd = 0;    // the end of the first page
  qint64 AudioStart = 0;  // the page on which the first audio packet begins
  qint64 AudioEnd = 0;    // and its end
};

bool WalkHeaderPages(QIODevice& f, const QByteArray& head, const TOggHeader& first, int headerPackets,
                     THeaderPages& pages) {
  const qint64 fileSize = f.size();
  pages.FirstEnd = OggPageSize(first);
  int begun = 1;  // packets begun on the pages walked
  bool open = false;  // the last packet goes on on the next page
  for (qint64 at = pages.FirstEnd; at < std::min(fileSize, kMediaInfoHeadLimit);) {
    QByteArray bytes = head;
    qint64 base = 0;
    if (at + kOggHeaderRecordSize > head.size()) {
      if (!ReadRange(f, at, std::min(fileSize, at + kOggHeaderRecordSize), bytes)) return false;
      base = at;
    }
    TOggHeader h;
    if (!HeaderAt(bytes, at - base, h) || h.Serial != first.Serial || (h.TypeFlag & kOggFirstPage) ||
        bool(h.TypeFlag & kOggContinued) != open)
      return false;
    for (int i = 0; i < h.Segments; ++i) {
      if (!open) ++begun;
      open = h.LacingValues[i] == 255;
    }
    pages.AudioStart = at;
    at += OggPageSize(h);
    if (at > fileSize) return false;
    if (begun > headerPackets) {
      pages.AudioEnd = at;
      return true;
    }
  }
  return false;
}

// The last granule MediaInfo reads of such a file: from the pages it walks
// to the end, either all of them or those after its jump towards the end.
// False where the two could differ, or where the pages are no plain chain.
bool LastGranule(QIODevice& f, const TOggHeader& first, const THeaderPages& pages, int64_t& granule) {
  const qint64 fileSize = f.size();
  const qint64 tailStart = fileSize - kMediaInfoTail;
  // Its codec parser is done after the first page at the earliest and on
  // the first audio page at the latest.
  const bool jumps = tailStart > pages.AudioEnd;
  const bool walksOn = tailStart <= pages.FirstEnd;
  std::optional<int64_t> afterJump, walked;
  if (!walksOn) {
    QByteArray tail;
    if (!ReadLargeRange(f, tailStart, fileSize, tail)) return false;
    const qint64 at = ResyncPoint(tail);
    TOggHeader last;
    if (at < 0 || !LastPageOfChain(tail, at, first.Serial, last)) return false;
    afterJump = last.AbsolutePosition;
  }
  if (!jumps) {
    // The header pages were walked already; the rest, here little more
    // than the tail, follows them page by page.
    QByteArray rest;
    if (!ReadLargeRange(f, pages.AudioStart, fileSize, rest)) return false;
    TOggHeader last;
    if (!LastPageOfChain(rest, 0, first.Serial, last)) return false;
    walked = last.AbsolutePosition;
  }
  if (afterJump && walked && *afterJump != *walked) return false;
  granule = afterJump ? *afterJump : *walked;
  return true;
}

}  // namespace

bool ReadOggAudioValues(QIODevice& f, TOggAudioValues& values) {
  const QByteArray head = f.read(kHeadBytes);

  // The first page holds the codec's head packet alone and starts the only
  // logical stream: no later page starts one.
  TOggHeader first;
  qint64 firstSize = 0;
  if (!PageAt(head, 0, first, firstSize) || first.TypeFlag != kOggFirstPage || first.AbsolutePosition != 0 ||
      first.Segments != 1 || first.LacingValues[0] == 255)
    return false;
  const char* packet = head.constData() + OggPageHeaderSize(first);
  const int64_t packetSize = first.LacingValues[0];
  TCodecHead codec;
  if (!ReadVorbisHead(packet, packetSize, codec) && !ReadOpusHead(packet, packetSize, codec)) return false;
  const bool opus = std::strcmp(codec.Name, "Opus") == 0;

  // The comment packet next, then (Vorbis) the setup packet; MediaInfo's
  // parser is done with them by the first audio page.
  TOggHeader second;
  if (!HeaderAt(head, firstSize, second) || firstSize + OggPageHeaderSize(second) + 8 > head.size()) return false;
  const char* comment = head.constData() + firstSize + OggPageHeaderSize(second);
  if (std::memcmp(comment, opus ? "OpusTags" : "\x03vorbis", opus ? 8 : 7) != 0) return false;
  THeaderPages pages;
  if (!WalkHeaderPages(f, head, first, opus ? 2 : 3, pages)) return false;

  int64_t granule = 0;
  if (!LastGranule(f, first, pages, granule) || granule <= 0 || granule > kMaxGranule) return false;

  values.Codec = codec.Name;
  values.Channels = codec.Channels;
  values.SampleRate = codec.SampleRate;
  values.GranuleRate = codec.GranuleRate;
  values.LastGranule = granule;
  values.NominalBitRate = codec.BitRate;
  return true;
}
