/*
 * Turns the numbers read from an MP4 audio file into MediaInfo-style texts. ReadMp4HeaderValues
 * rewinds the device, has the numbers filled in and passes them to Mp4AudioTexts; the caller's
 * values are assigned only after both the seek and the read succeed.
 */
#include "player/UnitMp4HeaderValues.h"

#include "player/UnitHeaderValues.h"

namespace {

// "Codec/String" as MediaInfo's legacy codec names give it, and "Format".
QString CodecText(TMp4AudioCodec codec) {
  switch (codec) {
    case TMp4AudioCodec::AacMain: return QStringLiteral("AAC Main");
    case TMp4AudioCodec::AacLc: return QStringLiteral("AAC LC");
    case TMp4AudioCodec::AacLtp: return QStringLiteral("AAC LTP");
    case TMp4AudioCodec::Alac: return QStringLiteral("Lossless");
  }
  // Reached only by a value outside the listed ones: the codec text is then empty, while Format
  // still says AAC.
  return QString();
}

}  // namespace

TMediaInfoValues Mp4AudioTexts(const TMp4AudioValues& n) {
  TMediaInfoValues v;
  v.Opened = true;
  v.Duration3 = MediaInfoDurationText(n.DurationMs);
  v.Bitrate = MediaInfoBitRateText(n.BitRate);
  v.Channels = MediaInfoChannelsText(n.Channels);
  v.Codec = CodecText(n.Codec);
  v.Format = n.Codec == TMp4AudioCodec::Alac ? QStringLiteral("ALAC") : QStringLiteral("AAC");
  v.SampleRate = QString::number(n.SampleRate);
  return v;
}

bool ReadMp4HeaderValues(QIODevice& file, TMediaInfoValues& values) {
  TMp4AudioValues numbers;
  if (!file.seek(0) || !ReadMp4AudioValues(file, numbers)) return false;
  values = Mp4AudioTexts(numbers);
  return true;
}
