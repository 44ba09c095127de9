#include "containers/OggAudioValues.h"

#include "containers/OGGStream.h"
#include "metadata/TagBytes.h"

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <cmath>
#include <cstring>

namespace {

constexpr qint64 kHeadBytes = 4096;  // the first page and the next page's header
constexpr int64_t kOpusRate = 48000;  // Opus granules count 48 kHz samples
// Beyond this a granule times 1000 is no longer exact in a double.
constexpr int64_t kMaxGranule = (int64_t(1) << 53) / 1000;

uint32_t LE32(const char* p) { return ReadLE32(reinterpret_cast<const uint8_t*>(p)); }

// A whole page at `at` of `bytes`, its checksum right.
bool PageAt(const QByteArray& bytes, qint64 at, TOggHeader& header, qint64& size) {
  if (at < 0 || at + kOggBaseHeaderSize > bytes.size()) return false;
  header = TOggHeader::FromBytes(bytes.constData() + at, bytes.size() - at);
  if (!header.HasCapturePattern() || header.StreamVersion != 0) return false;
  size = OggPageSize(header);
  if (at + size > bytes.size()) return false;
  return OggPageChecksum(bytes.mid(at, size)) == header.Checksum;
}

// Thousands apart with spaces, as MediaInfo writes them.
QString Grouped(const QString& number) {
  const qsizetype dot = number.indexOf(QLatin1Char('.'));
  QString whole = dot < 0 ? number : number.left(dot);
  for (qsizetype i = whole.size() - 3; i > 0; i -= 3) whole.insert(i, QLatin1Char(' '));
  return dot < 0 ? whole : whole + number.mid(dot);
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

QString MediaInfoBitRateText(int64_t bps) {
  if (bps <= 0) return QString();
  if (bps <= 10000) return Grouped(QString::number(bps)) + QStringLiteral(" b/s");
  const bool kilo = bps <= 10000000;
  const int decimals = (kilo ? bps <= 100000 : bps <= 100000000) ? 1 : 0;
  // MediaInfo rounds a single-precision quotient: 99,950 b/s is "99.9 kb/s".
  const float value = float(double(bps) / (kilo ? 1e3 : 1e6));
  return Grouped(QString::number(double(value), 'f', decimals)) + (kilo ? QStringLiteral(" kb/s") : QStringLiteral(" Mb/s"));
}

QString MediaInfoDurationText(int64_t ms) {
  if (ms < 0) return QString();
  return QStringLiteral("%1:%2:%3.%4")
      .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
      .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
      .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
      .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

QString MediaInfoChannelsText(int channels) {
  return channels == 1 ? QStringLiteral("1 channel") : QString::number(channels) + QStringLiteral(" channels");
}

bool ReadOggAudioValues(const QString& fileName, TMediaInfoValues& values) {
  QFile f(fileName);
  return f.open(QIODevice::ReadOnly) && ReadOggAudioValues(f, values);
}

bool ReadOggAudioValues(QIODevice& f, TMediaInfoValues& values) {
  const qint64 fileSize = f.size();
  const QByteArray head = f.read(kHeadBytes);

  // The first page holds the codec's head packet alone and starts the only
  // logical stream: the next page starts none.
  TOggHeader first;
  qint64 firstSize = 0;
  if (!PageAt(head, 0, first, firstSize) || first.TypeFlag != kOggFirstPage || first.AbsolutePosition != 0 ||
      first.Segments != 1 || first.LacingValues[0] == 255)
    return false;
  const char* packet = head.constData() + OggPageHeaderSize(first);
  const int64_t packetSize = first.LacingValues[0];
  TCodecHead codec;
  if (!ReadVorbisHead(packet, packetSize, codec) && !ReadOpusHead(packet, packetSize, codec)) return false;
  if (firstSize + kOggBaseHeaderSize > head.size()) return false;
  const TOggHeader second = TOggHeader::FromBytes(head.constData() + firstSize, head.size() - firstSize);
  if (!second.HasCapturePattern() || second.Serial != first.Serial || (second.TypeFlag & kOggFirstPage)) return false;

  // The last page of the file, ending exactly at its end: looked for in the
  // last few KB, then in as much as the largest page takes.
  TOggHeader last;
  bool found = false;
  for (const qint64 want : {qint64(8192), qint64(kOggMaxPageSize)}) {
    const qint64 tailSize = std::min<qint64>(fileSize, want);
    if (found || tailSize <= firstSize || !f.seek(fileSize - tailSize)) break;
    const QByteArray tail = f.read(tailSize);
    if (tail.size() != tailSize) return false;
    for (qint64 at = tail.lastIndexOf("OggS"); at >= 0 && !found;
         at = at > 0 ? tail.lastIndexOf("OggS", at - 1) : -1) {
      qint64 size = 0;
      found = PageAt(tail, at, last, size) && at + size == tail.size() && fileSize - tailSize + at >= firstSize;
    }
    if (tailSize == fileSize) break;
  }
  if (!found || last.Serial != first.Serial || (last.TypeFlag & kOggFirstPage) || last.AbsolutePosition <= 0 ||
      last.AbsolutePosition > kMaxGranule)
    return false;
  const auto ms = int64_t(std::floor(double(last.AbsolutePosition) * 1000.0 / double(codec.GranuleRate) + 0.5));
  if (ms <= 0) return false;

  values = TMediaInfoValues();
  values.Opened = true;
  values.Duration3 = MediaInfoDurationText(ms);
  values.Bitrate = MediaInfoBitRateText(codec.BitRate);
  values.Channels = MediaInfoChannelsText(codec.Channels);
  values.Codec = values.Format = QLatin1String(codec.Name);
  values.SampleRate = QString::number(codec.SampleRate);
  return true;
}
