#include "player/UnitHeaderValues.h"

#include "containers/OggAudioValues.h"

#include <QFile>
#include <cmath>
#include <cstdio>

namespace {

// Thousands apart with spaces, as MediaInfo writes them.
QString Grouped(const QString& number) {
  const qsizetype dot = number.indexOf(QLatin1Char('.'));
  QString whole = dot < 0 ? number : number.left(dot);
  for (qsizetype i = whole.size() - 3; i > 0; i -= 3) whole.insert(i, QLatin1Char(' '));
  return dot < 0 ? whole : whole + number.mid(dot);
}

// A single-precision value with the given decimals, rounded as the C
// library rounds it (exact ties to even), as MediaInfo's stream output does.
QString Fixed(float value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, double(value));
  return QString::fromLatin1(text);
}

}  // namespace

QString BitRateText(int64_t bps, bool pcm) {
  if (bps <= 0 || bps > 10000000000LL) return QString();
  if (pcm) {
    for (const auto& [rate, text] : {std::pair<int64_t, const char*>{66150, "66.15"}, {132300, "132.3"},
                                     {176400, "176.4"}, {264600, "264.6"}, {352800, "352.8"}, {529200, "529.2"},
                                     {705600, "705.6"}, {1411200, "1411.2"}})
      if (bps == rate) return Grouped(QLatin1String(text)) + QStringLiteral(" kb/s");
  }
  if (bps > 10000000)
    return Grouped(Fixed(float(bps) / 1000000.0f, bps > 100000000 ? 0 : 1)) + QStringLiteral(" Mb/s");
  if (bps > 10000) return Grouped(Fixed(float(bps) / 1000.0f, bps > 100000 ? 0 : 1)) + QStringLiteral(" kb/s");
  return Grouped(QString::number(bps)) + QStringLiteral(" b/s");
}

int64_t RoundedPcmBitRate(int64_t bps) {
  // MediaInfo's table: a rate within 2 % of a common one becomes it.
  static constexpr int64_t kCommon[] = {64000,   88200,   128000,  176400,  192000,  256000,
                                        352800,  384000,  512000,  705600,  768000,  1024000,
                                        1152000, 1411200, 1536000, 4608000, 6144000};
  for (const int64_t common : kCommon)
    if (bps >= common * 98 / 100 && bps <= common * 102 / 100) return common;
  return bps;
}

int64_t MediaInfoMilliseconds(double ms) { return int64_t(std::nearbyint(ms)); }

TMediaInfoValues WavValues(const TWavAudioNumbers& n) {
  TMediaInfoValues v;
  v.Opened = true;
  // MediaInfo rounds the header's rate where it reads it, before it knows
  // an extensible format's sub-format; the length is the samples' size
  // over that rate.
  const int64_t bps = n.Extensible ? n.BytesPerSecond * 8 : RoundedPcmBitRate(n.BytesPerSecond * 8);
  v.Duration3 = MediaInfoDurationText(MediaInfoMilliseconds(double(n.DataSize) * 8 * 1000 / double(bps)));
  v.Bitrate = BitRateText(bps, true);
  v.Channels = MediaInfoChannelsText(n.Channels);
  v.Codec = v.Format = QStringLiteral("PCM");
  v.SampleRate = QString::number(n.SampleRate);
  return v;
}

bool ReadHeaderValues(const QString& fileName, TMediaInfoValues& values) {
  QFile f(fileName);
  return f.open(QIODevice::ReadOnly) && ReadHeaderValues(f, values);
}

bool ReadHeaderValues(QIODevice& f, TMediaInfoValues& values) {
  TWavAudioNumbers wav;
  if (f.seek(0) && ReadWavAudioNumbers(f, wav)) {
    const TMediaInfoValues v = WavValues(wav);
    if (v.Duration3 == QLatin1String("00:00:00.000")) return false;
    values = v;
    return true;
  }
  return false;
}
