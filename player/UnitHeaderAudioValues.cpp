/*
 * Fills MediaInfo's text values for an audio file from its own headers. The file is opened once
 * and offered to the Ogg and MP4 readers; after that the bytes behind a leading ID3v2 tag choose
 * FLAC, MPEG audio or the last fallback. Readers for FLAC and MPEG yield plain numbers, which the
 * text functions here turn into strings.
 */
#include "player/UnitHeaderAudioValues.h"

#include "containers/FlacAudioValues.h"
#include "containers/OggAudioValues.h"
#include "metadata/MpegAudioValues.h"
#include "player/UnitHeaderValues.h"
#include "player/UnitMp4HeaderValues.h"

#include <QFile>
#include <cmath>

namespace {

QString MpegCodecText(int version) {
  // Versions are ten times the MPEG number; whatever is neither 10 nor 20 is named MPEG-2.5.
  const QString name = version == 10 ? QStringLiteral("MPEG-1") : version == 20 ? QStringLiteral("MPEG-2")
                                                                                : QStringLiteral("MPEG-2.5");
  return name + QStringLiteral(" Audio layer 3");
}

}  // namespace

TMediaInfoValues MpegAudioTexts(const TMpegAudioValues& n) {
  TMediaInfoValues v;
  v.Opened = true;
  // A negative length means unknown and leaves the text empty, while 0 still gives "00:00:00.000".
  v.Duration3 = n.DurationMs >= 0 ? MediaInfoDurationText(n.DurationMs) : QString();
  v.Bitrate = MediaInfoBitRateText(n.BitRate);
  v.Channels = MediaInfoChannelsText(n.Channels);
  v.Codec = MpegCodecText(n.Version);
  v.Format = QStringLiteral("MPEG Audio");
  v.SampleRate = QString::number(n.SampleRate);
  return v;
}

bool FlacAudioTexts(const TFlacAudioValues& n, TMediaInfoValues& values) {
  // MediaInfo rounds the length to whole milliseconds, and divides the
  // audio's bits by that rounded length.
  const double ms = std::nearbyint(double(n.Samples) * 1000 / double(n.SampleRate));
  // 22 samples at 44100 Hz are 0.499 ms, which rounds to 0; leaving here also keeps the division
  // below from dividing by zero.
  if (ms < 1) return false;
  TMediaInfoValues v;
  v.Opened = true;
  v.Duration3 = MediaInfoDurationText(int64_t(ms));
  if (n.AudioBytes > 0) {
    // 1,000,000 samples at 44100 Hz round to 22676 ms, so 3,000,000 bytes give 1,058,388 b/s.
    const auto bps = int64_t(std::nearbyint(double(n.AudioBytes * 8 * 1000) / ms));
    v.Bitrate = bps > 0 ? MediaInfoBitRateText(bps) : QStringLiteral("0 b/s");  // a rate MediaInfo has, rounded to 0
  }
  v.Channels = MediaInfoChannelsText(n.Channels);
  v.Codec = v.Format = QStringLiteral("FLAC");
  v.SampleRate = QString::number(n.SampleRate);
  values = v;
  return true;
}

bool ReadHeaderAudioValues(const QString& fileName, TMediaInfoValues& values) {
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) return false;
  if (ReadOggAudioValues(f, values)) return true;
  if (ReadMp4HeaderValues(f, values)) return true;
  // MediaInfo reads what follows a leading ID3v2 tag, as the entry does.
  const int64_t start = LeadingID3v2Size(f);
  if (!f.seek(start)) return false;
  const QByteArray magic = f.read(4);
  if (magic == "fLaC") {
    TFlacAudioValues flac;
    return ReadFlacAudioValues(f, start, flac) && FlacAudioTexts(flac, values);
  }
  // A file may end before four bytes are read, so the size is checked before indexing.
  if (magic.size() >= 2 && uint8_t(magic[0]) == 0xFF) {
    TMpegAudioValues mpeg;
    if (!ReadMpegAudioValues(f, start, mpeg)) return false;
    values = MpegAudioTexts(mpeg);
    return true;
  }
  // This reader seeks back to the start itself, so the position left by the magic read does not
  // matter.
  return ReadHeaderValues(f, values);
}
