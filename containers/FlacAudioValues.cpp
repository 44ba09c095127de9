/*
 * Takes a native FLAC stream's rate, channels, sample count and audio size from its headers alone.
 * It decodes STREAMINFO, steps from block header to block header without reading the bodies, then
 * checks for a frame sync and for tags at the end. The result is built in a local and copied out
 * after the last check.
 */
#include "containers/FlacAudioValues.h"

#include "containers/FlacTagLibrary.h"
#include "metadata/TagBytes.h"

#include <QByteArray>

namespace {

constexpr int kStreamInfoLength = 34;
constexpr int kMaxBlocks = 4096;  // more is a damaged file, not a tagged one

// An ID3v1 tag fills the last 128 bytes and an APE footer the last 32. A file too short for either
// gives empty bytes, which match neither.
bool TagAtEnd(QIODevice& file, int64_t end) {
  const auto at = [&](int64_t fromEnd, qint64 count) {
    return end >= fromEnd && file.seek(end - fromEnd) ? file.read(count) : QByteArray();
  };
  return at(128, 3) == "TAG" || at(32, 8) == "APETAGEX";
}

}  // namespace

bool ReadFlacAudioValues(QIODevice& file, int64_t audioStart, TFlacAudioValues& values) {
  const int64_t fileSize = file.size();
  if (!file.seek(audioStart)) return false;
  const QByteArray head = file.read(4 + 4 + kStreamInfoLength);
  if (head.size() != 4 + 4 + kStreamInfoLength || !head.startsWith("fLaC")) return false;
  const uint8_t* h = Bytes(head) + 4;
  if ((h[0] & 0x7F) != kFlacStreamInfo || ReadBE24(h + 1) != kStreamInfoLength) return false;
  const uint8_t* s = h + 4;
  TFlacAudioValues v;
  // The rate is the top 20 of these 24 bits: 0B B8 01 gives 0xBB80, 48000 Hz, and the last byte's
  // channel bits, 0, give 1 channel.
  v.SampleRate = ReadBE24(s + 10) >> 4;
  v.Channels = ((s[12] >> 1) & 7) + 1;
  v.Samples = int64_t(s[13] & 0x0F) << 32 | ReadBE32(s + 14);
  if (v.SampleRate == 0 || v.Samples == 0) return false;

  // The other blocks, up to the last one: those MediaInfo only skips.
  int64_t at = audioStart + 4 + 4 + kStreamInfoLength;
  bool last = h[0] & 0x80;
  for (int blocks = 1; !last; ++blocks) {
    if (blocks > kMaxBlocks || !file.seek(at)) return false;
    const QByteArray header = file.read(4);
    if (header.size() != 4) return false;
    const uint8_t* b = Bytes(header);
    const int type = b[0] & 0x7F;
    if (type != kFlacPadding && type != kFlacApplication && type != kFlacSeekTable && type != kFlacVorbisComment &&
        type != kFlacPicture)
      return false;
    last = b[0] & 0x80;
    at += 4 + ReadBE24(b + 1);
    // A block may end exactly at the file's end here; the sync check below then fails for want of
    // bytes.
    if (at > fileSize) return false;
  }
  // The first frame follows, and nothing MediaInfo counts apart ends the file.
  if (!file.seek(at)) return false;
  const QByteArray sync = file.read(2);
  // The mask drops the blocking-strategy bit, so both FF F8 and FF F9 pass.
  if (sync.size() != 2 || uint8_t(sync[0]) != 0xFF || (uint8_t(sync[1]) & 0xFE) != 0xF8) return false;
  if (TagAtEnd(file, fileSize)) return false;
  v.AudioBytes = fileSize - at;
  values = v;
  return true;
}
