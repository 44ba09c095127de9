#include "player/UnitHeaderValues.h"

#include "containers/FlacAudioValues.h"
#include "containers/Mp4AudioValues.h"
#include "containers/OggAudioValues.h"
#include "containers/WavAudioNumbers.h"
#include "metadata/MpegAudioValues.h"
#include "platform/core/Stream.h"

#include <QFile>
#include <cmath>
#include <cstring>
#include <cstdio>

// ---- MediaInfo's texts -----------------------------------------------------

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

QString MediaInfoBitRateText(int64_t bps, bool pcm) {
  if (bps <= 0 || bps > 10000000000LL) return QString();
  if (pcm) {
    for (const auto& [rate, text] : {std::pair<int64_t, const char*>{66150, "66.15"}, {132300, "132.3"},
                                     {176400, "176.4"}, {264600, "264.6"}, {352800, "352.8"}, {529200, "529.2"},
                                     {705600, "705.6"}, {1411200, "1411.2"}})
      if (bps == rate) return Grouped(QLatin1String(text)) + QStringLiteral(" kb/s");
  }
  // MediaInfo divides the rate as a float by a float: 99,950 b/s is
  // "99.9 kb/s", 100.5 Mb/s is "100 Mb/s".
  if (bps > 10000000)
    return Grouped(Fixed(float(bps) / 1000000.0f, bps > 100000000 ? 0 : 1)) + QStringLiteral(" Mb/s");
  if (bps > 10000) return Grouped(Fixed(float(bps) / 1000.0f, bps > 100000 ? 0 : 1)) + QStringLiteral(" kb/s");
  return Grouped(QString::number(bps)) + QStringLiteral(" b/s");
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

int64_t MediaInfoMilliseconds(double ms, TMsRounding rounding) {
  return int64_t(rounding == TMsRounding::TieUp ? std::floor(ms + 0.5) : std::nearbyint(ms));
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

// ---- Each format's values ----------------------------------------------------

namespace {

QString MpegCodecText(int version) {
  const QString name = version == 10 ? QStringLiteral("MPEG-1") : version == 20 ? QStringLiteral("MPEG-2")
                                                                                : QStringLiteral("MPEG-2.5");
  return name + QStringLiteral(" Audio layer 3");
}

// The values of one audio stream in MediaInfo's texts; no length (ms < 0)
// and no bit rate (bps <= 0) stay empty.
TMediaInfoValues AudioTexts(int64_t ms, int64_t bps, int channels, const QString& codec, const QString& format,
                            int sampleRate) {
  TMediaInfoValues v;
  v.Opened = true;
  if (ms >= 0) v.Duration3 = MediaInfoDurationText(ms);
  if (bps >= 0) v.Bitrate = MediaInfoBitRateText(bps);
  v.Channels = MediaInfoChannelsText(channels);
  v.Codec = codec;
  v.Format = format;
  v.SampleRate = QString::number(sampleRate);
  return v;
}

}  // namespace

bool OggAudioTexts(const TOggAudioValues& n, TMediaInfoValues& values) {
  const int64_t ms =
      MediaInfoMilliseconds(double(n.LastGranule) * 1000.0 / double(n.GranuleRate), TMsRounding::TieUp);
  if (ms <= 0) return false;
  values = AudioTexts(ms, n.NominalBitRate, n.Channels, QLatin1String(n.Codec), QLatin1String(n.Codec), n.SampleRate);
  return true;
}

TMediaInfoValues MpegAudioTexts(const TMpegAudioValues& n) {
  return AudioTexts(n.DurationMs, n.BitRate, n.Channels, MpegCodecText(n.Version), QStringLiteral("MPEG Audio"),
                    n.SampleRate);
}

bool FlacAudioTexts(const TFlacAudioValues& n, TMediaInfoValues& values) {
  // MediaInfo rounds the length to whole milliseconds, and divides the
  // audio's bits by that rounded length.
  const int64_t ms = MediaInfoMilliseconds(double(n.Samples) * 1000 / double(n.SampleRate));
  if (ms < 1) return false;
  TMediaInfoValues v = AudioTexts(ms, -1, n.Channels, QStringLiteral("FLAC"), QStringLiteral("FLAC"), n.SampleRate);
  if (n.AudioBytes > 0) {
    const auto bps = int64_t(std::nearbyint(double(n.AudioBytes * 8 * 1000) / double(ms)));
    v.Bitrate = bps > 0 ? MediaInfoBitRateText(bps) : QStringLiteral("0 b/s");  // a rate MediaInfo has, rounded to 0
  }
  values = v;
  return true;
}

TMediaInfoValues WavValues(const TWavAudioNumbers& n) {
  TMediaInfoValues v;
  v.Opened = true;
  // MediaInfo rounds the header's rate where it reads it, before it knows
  // an extensible format's sub-format; the length is the samples' size
  // over that rate.
  const int64_t bps = n.Extensible ? n.BytesPerSecond * 8 : RoundedPcmBitRate(n.BytesPerSecond * 8);
  v.Duration3 = MediaInfoDurationText(MediaInfoMilliseconds(double(n.DataSize) * 8 * 1000 / double(bps)));
  v.Bitrate = MediaInfoBitRateText(bps, true);
  v.Channels = MediaInfoChannelsText(n.Channels);
  v.Codec = v.Format = QStringLiteral("PCM");
  v.SampleRate = QString::number(n.SampleRate);
  return v;
}

// ---- Reading a file ----------------------------------------------------------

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

bool ReadHeaderAudioValues(const QString& fileName, TMediaInfoValues& values) {
  // The readers seek about, make small reads and ask the size again and
  // again: a read-ahead window serves them, where a QFile would make system
  // calls for each (a buffered one reads 16 KB again after every seek).
  const std::unique_ptr<TReadAheadFileStream> stream = TReadAheadFileStream::Open(fileName);
  return stream && ReadHeaderAudioValues(*stream, values);
}

bool ReadHeaderAudioValues(TStream& file, TMediaInfoValues& values) {
  if (!file.Device() || !file.Device()->seek(0)) return false;
  QIODevice& f = *file.Device();
  // Only a file that starts as an Ogg page or an MP4 "ftyp" box can be
  // either; the first bytes spare the other files both readers.
  char lead[8] = {};
  const qint64 got = f.read(lead, sizeof lead);
  if (got == qint64(sizeof lead) && std::memcmp(lead, "OggS", 4) == 0) {
    TOggAudioValues ogg;
    if (f.seek(0) && ReadOggAudioValues(f, ogg)) return OggAudioTexts(ogg, values);
  }
  if (got == qint64(sizeof lead) && std::memcmp(lead + 4, "ftyp", 4) == 0 && ReadMp4HeaderValues(f, values)) return true;
  // MediaInfo reads what follows a leading ID3v2 tag, as the entry does.
  const int64_t start = LeadingID3v2Size(f);
  if (!f.seek(start)) return false;
  const QByteArray magic = f.read(4);
  if (magic == "fLaC") {
    TFlacAudioValues flac;
    return ReadFlacAudioValues(f, start, flac) && FlacAudioTexts(flac, values);
  }
  // An MPEG audio frame, or an APEv2 tag before one.
  if ((magic.size() >= 2 && uint8_t(magic[0]) == 0xFF) || magic == "APET") {
    TMpegAudioValues mpeg;
    if (!ReadMpegAudioValues(f, start, mpeg)) return false;
    values = MpegAudioTexts(mpeg);
    return true;
  }
  return ReadHeaderValues(f, values);
}

namespace {

// M4A: "Codec/String" as MediaInfo's legacy codec names give it, and "Format".
QString CodecText(TMp4AudioCodec codec) {
  switch (codec) {
    case TMp4AudioCodec::AacMain: return QStringLiteral("AAC Main");
    case TMp4AudioCodec::AacLc: return QStringLiteral("AAC LC");
    case TMp4AudioCodec::AacLtp: return QStringLiteral("AAC LTP");
    case TMp4AudioCodec::Alac: return QStringLiteral("Lossless");
  }
  return QString();
}

}  // namespace

TMediaInfoValues Mp4AudioTexts(const TMp4AudioValues& n) {
  return AudioTexts(n.DurationMs, n.BitRate, n.Channels, CodecText(n.Codec),
                    n.Codec == TMp4AudioCodec::Alac ? QStringLiteral("ALAC") : QStringLiteral("AAC"), n.SampleRate);
}

bool ReadMp4HeaderValues(QIODevice& file, TMediaInfoValues& values) {
  TMp4AudioValues numbers;
  if (!file.seek(0) || !ReadMp4AudioValues(file, numbers)) return false;
  values = Mp4AudioTexts(numbers);
  return true;
}
