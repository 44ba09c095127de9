// WAV/RF64 files whose values adding reads from their own headers must give
// exactly what MediaInfo gives them, checked against libmediainfo in this
// test over hundreds of generated files; whatever MediaInfo finds in the
// samples (DTS, AC-3) leaves the file to it.
#include "MediaFixtures.h"
#include "containers/WavAudioNumbers.h"
#include "platform/core/FileFixtures.h"
#include "platform/core/MediaInfoDll.h"
#include "player/UnitHeaderValues.h"

#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <cstdio>
#include <optional>
#include <random>

namespace {

// Appends the low bytes of v, lowest first: 0x1234 in two bytes becomes 34 12. Bits above the
// asked width are dropped, so the caller must pick a width the value fits.
void PutLE(QByteArray& d, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) d.append(char(v >> (8 * i) & 0xFF));
}

// The size field holds the body's own length, without the pad byte that brings the chunk to an
// even length. A 23-byte body thus gives 8 + 23 + 1 = 32 bytes with 23 written as the size. The id
// must have four characters, as exactly four are copied.
QByteArray Chunk(const char* id, const QByteArray& body) {
  QByteArray c(id, 4);
  PutLE(c, uint64_t(body.size()), 4);
  c += body;
  if (body.size() % 2) c += '\0';
  return c;
}

// What a generated file's header claims and how its samples are made. Wav takes the samples
// separately, so a test can pass ones that don't match Frames or Fill.
struct TWavSpec {
  int Tag = 1;  // 1, 3, or 0xFFFE with Sub
  int Sub = 1;
  int Channels = 2;
  uint32_t Rate = 44100;
  int Bits = 16;
  int64_t Frames = 44100;
  bool Rf64 = false;
  // Put into the file byte for byte, so each must already carry its head and padding, as Chunk
  // returns it.
  QByteArray Before, After;  // whole chunks around "data"
  char Fill = 'n';  // n: noise, s: silence, t: a tone
};

// Derives the block align and byte rate from the other fields, so the header agrees with itself: 2
// channels of 16 bits at 44100 Hz give 4 and 176400. The body is 16 bytes, or 40 with the
// extensible tag.
QByteArray FormatChunk(const TWavSpec& s) {
  const int align = s.Channels * s.Bits / 8;
  QByteArray f;
  PutLE(f, uint64_t(s.Tag), 2);
  PutLE(f, uint64_t(s.Channels), 2);
  PutLE(f, s.Rate, 4);
  PutLE(f, uint64_t(s.Rate) * uint64_t(align), 4);
  PutLE(f, uint64_t(align), 2);
  PutLE(f, uint64_t(s.Bits), 2);
  if (s.Tag == 0xFFFE) {
    // The extension's length: 2 bytes of valid bits, 4 of channel mask and 16 of sub-format GUID.
    PutLE(f, 22, 2);
    PutLE(f, uint64_t(s.Bits), 2);
    // Front left and front right for stereo; other channel counts leave the speakers unassigned.
    PutLE(f, s.Channels == 2 ? 3 : 0, 4);
    PutLE(f, uint64_t(s.Sub), 4);
    // The fixed tail of the GUID that wave format tags share; Sub, written just before, is its
    // first field.
    f += QByteArray::fromHex("000010008000" "00aa00389b71");
  }
  return Chunk("fmt ", f);
}

// Noise, generated once: tests are built without optimisation.
const QByteArray& Noise() {
  static const QByteArray noise = [] {
    std::mt19937 random(11);
    QByteArray d(4 * 1024 * 1024, '\0');
    auto* p = reinterpret_cast<uint32_t*>(d.data());
    for (qsizetype i = 0; i < d.size() / 4; ++i) p[i] = random();
    return d;
  }();
  return noise;
}

// A tone's period of 16-bit samples, repeated.
const QByteArray& Tone() {
  static const QByteArray tone = [] {
    QByteArray period;
    // 628 steps of 0.01 come to 6.28, just under a full turn of the sine, so the repeats join
    // almost without a jump.
    for (int i = 0; i < 628; ++i) {
      const auto v = int16_t(8000.0 * std::sin(double(i) * 0.01));
      period.append(char(v & 0xFF));
      period.append(char(v >> 8 & 0xFF));
    }
    // The period is 1256 bytes and the division rounds down, so one more repeat brings the tone to
    // at least 4 MiB.
    return period.repeated(4 * 1024 * 1024 / period.size() + 1);
  }();
  return tone;
}

// Cuts the samples out of a buffer of about 4 MiB. mid() returns less than asked when the buffer
// ends first, so a spec must stay under that size; the largest here, 16 channels of 32 bits at
// 195313 Hz, takes 65105 * 64 = 4166720 bytes.
QByteArray Samples(const TWavSpec& s, std::mt19937& random) {
  const int64_t size = s.Frames * s.Channels * s.Bits / 8;
  if (s.Fill == 's') return QByteArray(size, '\0');
  const QByteArray& from = s.Fill == 'n' ? Noise() : Tone();
  // An even offset of up to 2046 bytes makes the noise differ between files without generating it
  // again. Only noise draws from the generator here.
  const qsizetype start = s.Fill == 'n' ? qsizetype(random() % 1024) * 2 : 0;
  return from.mid(start, size);
}

// Lays out the format chunk, Before, the data and After. For RF64 the 32-bit sizes are all ones
// and the real ones go into a ds64 chunk, which has to come first after "WAVE".
QByteArray Wav(const TWavSpec& s, const QByteArray& samples) {
  QByteArray body = "WAVE";
  QByteArray dataHead("data", 4);
  PutLE(dataHead, s.Rf64 ? 0xFFFFFFFF : uint64_t(samples.size()), 4);
  QByteArray rest = FormatChunk(s) + s.Before + dataHead + samples + (samples.size() % 2 ? "\0" : "") + s.After;
  if (s.Rf64) {
    QByteArray ds64;
    // Counts what follows the file's first 8 bytes: "WAVE", the ds64 chunk (8 of head and 28 of
    // body) and the rest. It is worked out beforehand because the chunk holds a size that includes
    // itself; a field added to ds64 changes the 36.
    const int64_t total = 4 + 36 + rest.size();
    PutLE(ds64, uint64_t(total), 8);
    PutLE(ds64, uint64_t(samples.size()), 8);
    PutLE(ds64, uint64_t(s.Frames), 8);
    PutLE(ds64, 0, 4);
    body += Chunk("ds64", ds64);
  }
  body += rest;
  QByteArray file(s.Rf64 ? "RF64" : "RIFF", 4);
  PutLE(file, s.Rf64 ? 0xFFFFFFFF : uint64_t(body.size()), 4);
  return file + body;
}

QByteArray InfoList() {
  QByteArray info = "INFO";
  info += Chunk("INAM", QByteArray("A title\0", 8));
  info += Chunk("IART", QByteArray("Someone\0", 8));
  return Chunk("LIST", info);
}

QByteArray Bext() {
  // The fixed part of a bext chunk, with no coding history after it. The time reference starts at
  // byte 338.
  QByteArray b(602, '\0');
  b.replace(0, 10, "A desc....");
  b[338] = char(0x40);  // a time reference
  return Chunk("bext", b);
}

// Gives nullopt when the reader declines the file, which the tests tell apart from wrong values.
std::optional<QStringList> Ours(const QString& file) {
  TMediaInfoValues v;
  if (!ReadHeaderValues(file, v)) return std::nullopt;
  EXPECT_TRUE(v.Opened);
  // The lists are compared whole, so this order must be that of MediaInfoEntryFields; the format
  // is at index 5.
  return QStringList{v.Duration3, v.Bitrate, v.Channels, v.Codec, v.SampleRate, v.Format};
}

class WavHeaderValues : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(MediaInfoDLL_Load()); }
  // Our values, where we give any, are MediaInfo's; the count we give.
  int Check(const QString& file, const std::string& what) {
    // A declined file is no failure here and counts as 0. Callers must therefore demand a minimum
    // count, or a reader that declined everything would pass.
    const std::optional<QStringList> ours = Ours(file);
    if (!ours) return 0;
    EXPECT_EQ(*ours, MediaInfoEntryFields(file)) << what;
    return 1;
  }
  QString Ffmpeg(const QString& name, const QStringList& args, double seconds = 2.3) {
    return SineFile(FDir.path(), name, args, seconds);
  }
  QTemporaryDir FDir;
};

}  // namespace

TEST_F(WavHeaderValues, GeneratedWavFilesGiveWhatMediaInfoGives) {
  // The fixed seed makes a failing case number repeatable. One more or one fewer draw in the loop
  // changes all the cases after it.
  std::mt19937 random(20261217);
  const auto pick = [&](auto const& list) { return list[random() % list.size()]; };
  const std::vector<int> channels{1, 1, 2, 2, 2, 3, 4, 5, 6, 7, 8, 12, 16};
  const std::vector<uint32_t> rates{8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
  const std::vector<int> bits{8, 16, 24, 32};
  std::vector<TWavSpec> specs;
  for (int i = 0; i < 260; ++i) {
    TWavSpec s;
    s.Channels = pick(channels);
    // Every fourth case has an arbitrary rate from 1000 to 400999 Hz instead of a common one.
    s.Rate = i % 4 == 3 ? 1000 + random() % 400000 : pick(rates);
    s.Bits = pick(bits);
    s.Tag = s.Bits == 32 && i % 2 ? 3 : 1;
    if (i % 3 == 0) {
      // Sub must take the tag before the next line overwrites it; it keeps whether the samples are
      // integer or float.
      s.Sub = s.Tag;
      s.Tag = 0xFFFE;
    }
    // At least one frame and at most 2.5 million bytes: with 64-byte frames, up to 39062 of them.
    s.Frames = 1 + random() % (2500000 / (s.Channels * s.Bits / 8));
    s.Rf64 = i % 7 == 0;
    // Index 0 is noise, so the cases given the extensible tag above, by the same i % 3, are the
    // noisy ones.
    s.Fill = "nst"[i % 3];
    if (i % 5 == 1) s.Before = InfoList();
    if (i % 5 == 2) s.Before = Bext() + Chunk("JUNK", QByteArray(27, '\0'));
    if (i % 5 == 3) s.After = InfoList();
    // This replaces what an earlier line put in Before: case 26 first gets the INFO list, then
    // only these two chunks. The loop below appends instead.
    if (i % 11 == 4) s.Before = Chunk("fact", QByteArray(4, '\x10')) + Chunk("PEAK", QByteArray(23, '\x01'));
    if (i % 13 == 6) {
      // Every other chunk known to leave the values alone, odd sizes too
      // (empty: a "cue " chunk claiming millions of points holds MediaInfo
      // for minutes).
      for (const char* id : {"junk", "PAD ", "FLLR", "cue ", "smpl", "inst", "cart"})
        (i % 2 ? s.Before : s.After) += Chunk(id, QByteArray(int(7 + random() % 300), '\0'));
    }
    specs.push_back(s);
  }
  // The bit-rate texts' steps: the rates MediaInfo writes with a decimal for
  // PCM, the units' edges, and the durations' ties.
  const std::vector<std::tuple<int, uint32_t, int>> edges{
      {2, 11025, 8}, {1, 22050, 8}, {1, 11025, 24}, {3, 11025, 8}, {2, 22050, 8}, {1, 22050, 16},
      {1, 11025, 32}, {2, 11025, 24}, {4, 22050, 8}, {2, 44100, 8}, {1, 44100, 16}, {2, 44100, 16},
      {1, 1250, 8}, {1, 1251, 8}, {1, 12500, 8}, {1, 12501, 8}, {1, 12488, 8}, {1, 625000, 16},
      {1, 625001, 16}, {8, 390625, 32}, {8, 390626, 32}, {2, 12493, 8}, {1, 24993, 8}, {16, 195313, 32},
      // MediaInfo's rounding of plain PCM rates within 2 % of common ones.
      {1, 7839, 8}, {1, 7840, 8}, {1, 8160, 8}, {1, 8161, 8}, {2, 43217, 16}, {2, 43218, 16}, {2, 44982, 16},
      {2, 44983, 16}, {1, 96705, 16}, {1, 94080, 16}, {1, 94079, 16}, {6, 24000, 32}, {4, 47041, 32}};
  // Channels times rate times bits is the bit rate, and neighbours sit on either side of a step:
  // 1250 Hz in 8 bits mono is 10000 b/s, 1251 Hz is 10008, where the text changes from b/s to
  // kb/s.
  for (const auto& [ch, rate, b] : edges) {
    for (int tag : {1, 0xFFFE}) {
      TWavSpec s;
      s.Tag = tag;
      s.Channels = ch;
      s.Rate = rate;
      s.Bits = b;
      s.Frames = rate / 3 + 1;
      specs.push_back(s);
    }
  }
  // At 8000 Hz a frame lasts 0.125 ms, so 5260 frames are 657.5 ms and 5252 are 656.5, ties that
  // go to the even millisecond, 658 and 656. 5261 frames, 657.625 ms, are no tie.
  for (int64_t frames : {5260, 5252, 5268, 5276, 5261, 600, 512}) {
    TWavSpec s;
    s.Channels = 1;
    s.Rate = 8000;
    s.Frames = frames;
    specs.push_back(s);
  }
  const QString path = FDir.filePath("g.wav");
  int handled = 0;
  for (size_t i = 0; i < specs.size(); ++i) {
    const TWavSpec& s = specs[i];
    WriteAll(path, Wav(s, Samples(s, random)));
    handled += Check(path, "case " + std::to_string(i) + ": " + std::to_string(s.Channels) + " ch " +
                               std::to_string(s.Rate) + " Hz " + std::to_string(s.Bits) + " bits tag " +
                               std::to_string(s.Tag));
  }
  // All but what may hide SMPTE ST 337 (48 kHz, two channels or more).
  std::printf("read from the headers: %d of %zu\n", handled, specs.size());
  // With 341 specs, at least 256 must be read from the headers.
  EXPECT_GT(handled, int(specs.size()) * 3 / 4);
}

TEST_F(WavHeaderValues, FfmpegWavFilesGiveWhatMediaInfoGives) {
  const std::vector<std::pair<QString, QStringList>> kinds{
      {"s16.wav", {"-c:a", "pcm_s16le", "-ac", "2"}},
      {"s16m.wav", {"-c:a", "pcm_s16le", "-ar", "22050"}},
      {"s24.wav", {"-c:a", "pcm_s24le", "-ar", "48000"}},
      {"s24six.wav", {"-c:a", "pcm_s24le", "-ar", "96000", "-ac", "6"}},
      {"s32.wav", {"-c:a", "pcm_s32le", "-ar", "44100", "-ac", "2"}},
      {"u8.wav", {"-c:a", "pcm_u8", "-ar", "8000"}},
      {"f32.wav", {"-c:a", "pcm_f32le", "-ac", "2"}},
      {"f32four.wav", {"-c:a", "pcm_f32le", "-ac", "4", "-ar", "32000"}},
      {"rf64.wav", {"-c:a", "pcm_s16le", "-ac", "2", "-rf64", "always"}},
      {"rf64s24.wav", {"-c:a", "pcm_s24le", "-ac", "1", "-rf64", "always", "-write_bext", "1"}},
      {"rf64auto.wav", {"-c:a", "pcm_s16le", "-rf64", "auto"}},
      {"bext.wav", {"-c:a", "pcm_s16le", "-ac", "2", "-write_bext", "1", "-metadata", "coding_history=A"}},
      {"info.wav", {"-c:a", "pcm_s16le", "-metadata", "title=T", "-metadata", "artist=A"}},
      {"eight.wav", {"-c:a", "pcm_s16le", "-ac", "8", "-ar", "44100"}},
      {"long.wav", {"-c:a", "pcm_s16le", "-ar", "8000"}},
      {"adpcm.wav", {"-c:a", "adpcm_ms"}},
      {"mulaw.wav", {"-c:a", "pcm_mulaw"}},
      {"mp3.wav", {"-c:a", "libmp3lame"}},
      {"f64.wav", {"-c:a", "pcm_f64le"}},
      {"s48.wav", {"-c:a", "pcm_s16le", "-ar", "48000", "-ac", "2"}},
  };
  int handled = 0;
  for (const auto& [name, args] : kinds) {
    // 200 seconds take the duration past three minutes, and the samples past 2 MiB even in mono.
    const QString file = Ffmpeg(name, args, name == "long.wav" ? 200 : 2.3);
    handled += Check(file, name.toStdString());
  }
  std::printf("read from the headers: %d of %zu\n", handled, kinds.size());
  // The list also holds kinds that may be declined, such as ADPCM and MP3, so the floor is below
  // its 20 files.
  EXPECT_GE(handled, 13);
}

TEST_F(WavHeaderValues, WavWithDtsOrAc3InItsSamplesIsLeftToMediaInfo) {
  const QString d = FDir.path() + "/";
  // FFmpeg's DTS encoder is experimental and runs only with -strict -2. This payload is the bare
  // stream; the spdif ones below are wrapped in bursts as for a digital output.
  RunFfmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-ac", "2", "-c:a", "dca", "-strict", "-2", d + "dts.dts"});
  RunFfmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-ac", "2", "-ar", "48000", "-c:a", "ac3", "-f", "spdif",
             d + "ac3.spdif"});
  RunFfmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-ac", "2", "-ar", "44100", "-c:a", "dca", "-strict", "-2",
             "-f", "spdif", d + "dts.spdif"});
  const QByteArray dts = ReadAll(d + "dts.dts");
  const QByteArray ac3 = ReadAll(d + "ac3.spdif");
  const QByteArray dtsSpdif = ReadAll(d + "dts.spdif");
  std::mt19937 random(7);
  struct TCase {
    QByteArray Payload;
    uint32_t Rate;
    int Channels;
    int Bits;
  };
  // The header's rate, channels and bits often differ from those the payload was encoded with: the
  // 48 kHz AC-3 is also put under 44100 and 32000 Hz.
  const std::vector<TCase> payloads{{dts, 44100, 2, 16}, {dtsSpdif, 44100, 2, 16}, {ac3, 48000, 2, 16},
                                    {ac3, 44100, 2, 16},  {ac3, 32000, 1, 16},
                                    {dts, 48000, 2, 16}, {dts, 44100, 1, 16},      {dts, 96000, 2, 24},
                                    {dts, 22050, 6, 16}};
  const QString path = FDir.filePath("c.wav");
  int found = 0, cases = 0;
  for (const TCase& c : payloads) {
    // Silence or a tone before the payload, up to well past where MediaInfo
    // stops looking; and the payload alone.
    for (int64_t before : {int64_t(0), int64_t(4096), int64_t(56 * 1024), int64_t(65536), int64_t(200000),
                           int64_t(700000), int64_t(1000000), int64_t(1030000), int64_t(1500000),
                           // across the pieces the samples are read in
                           int64_t(131071), int64_t(3 * 131072 - 1)}) {
      for (char fill : {'s', 't'}) {
        TWavSpec s;
        s.Rate = c.Rate;
        s.Channels = c.Channels;
        s.Bits = c.Bits;
        s.Fill = fill;
        const int frame = s.Channels * s.Bits / 8;
        // Rounds down to whole frames, so the payload starts on a frame: with 4-byte frames,
        // 131071 becomes 131068, and the sync word ends right at the 128 KiB boundary.
        s.Frames = before / frame;
        QByteArray samples = Samples(s, random) + c.Payload;
        // Fills up the last frame; the outer remainder makes it 0 when nothing is left over. Data
        // with a broken frame could be declined for its size alone, and the test would then prove
        // nothing about the payload.
        samples += QByteArray((frame - samples.size() % frame) % frame, '\0');
        samples += QByteArray(frame * 2, '\0');
        s.Frames = samples.size() / frame;
        WriteAll(path, Wav(s, samples));
        const QStringList mi = MediaInfoEntryFields(path);
        const bool mediaInfoFinds = mi.value(5) != "PCM";
        found += mediaInfoFinds;
        ++cases;
        const std::optional<QStringList> ours = Ours(path);
        // Wherever MediaInfo sees more than PCM we give nothing, nor where
        // the sync words start within what we look through (AC-3 at other
        // rates than 48 kHz, which MediaInfo does not look for, included).
        EXPECT_FALSE(ours) << cases << " " << mi.join('|').toStdString();
      }
    }
  }
  std::printf("MediaInfo finds more than PCM in %d of %d\n", found, cases);
  // 9 payloads at 11 offsets with 2 fills are 198 cases, so more than 66 must be found.
  EXPECT_GT(found, cases / 3);  // the cases hold what they are meant to
}

TEST_F(WavHeaderValues, ALoneSyncWordAnywhereInTheScanLeavesTheFileToMediaInfo) {
  // One DTS sync word in silence, at each byte around the pieces the
  // samples are read in and at the scan's end: seen wherever it starts
  // within the scan, and not past it.
  const QString path = FDir.filePath("lone.wav");
  TWavSpec s;
  s.Channels = 1;
  s.Fill = 's';
  s.Frames = 1400000;  // 2.8 MB of samples, more than the scan
  std::mt19937 random(1);
  const QByteArray silence = Samples(s, random);
  WriteAll(path, Wav(s, silence));
  // Silence alone has to be accepted, so that each refusal below can only come from the sync word.
  ASSERT_TRUE(Ours(path));
  for (const int64_t piece : {int64_t(131072), int64_t(262144), int64_t(2 * 1024 * 1024)})
    for (int64_t at = piece - 4; at <= piece + 1; ++at) {
      QByteArray samples = silence;
      // Four bytes replace four, so the sizes in the header stay true.
      samples.replace(at, 4, QByteArray("\x7F\xFE\x80\x01", 4));
      WriteAll(path, Wav(s, samples));
      // A word that ends past the scan is not looked at.
      const bool inScan = at + 4 <= 2 * 1024 * 1024;
      // At the 2 MiB end, a word at 2097148 still fits and the file is declined; from 2097149 on
      // it runs past the scan and the file is accepted. Around the two smaller boundaries all six
      // positions are declined, those that straddle the boundary included.
      EXPECT_EQ(!Ours(path).has_value(), inScan) << "a sync word at " << at;
    }
}

TEST_F(WavHeaderValues, WavLayoutsLessPlainAreLeftToMediaInfo) {
  std::mt19937 random(3);
  TWavSpec plain;
  plain.Frames = 30000;
  const QByteArray samples = Samples(plain, random);
  const QByteArray good = Wav(plain, samples);
  // Overwrites bytes of the good file in place. The offsets rely on its plain 44-byte header: the
  // RIFF size at 4, the byte rate at 28, the block align at 32 and the data chunk's head at 36.
  const auto patched = [&](int at, QByteArray bytes) {
    QByteArray d = good;
    d.replace(at, bytes.size(), bytes);
    return d;
  };
  TWavSpec oddChunk = plain;
  oddChunk.Before = Chunk("dbmd", QByteArray(40, '\x01'));
  TWavSpec twoFormats = plain;
  // Comes right after the first format chunk and is identical to it, so only the repetition can be
  // the reason to decline.
  twoFormats.Before = FormatChunk(plain);
  TWavSpec adpcm = plain;
  adpcm.Tag = 2;
  TWavSpec badGuid = plain;
  badGuid.Tag = 0xFFFE;
  badGuid.Sub = 0x92;
  const std::vector<std::pair<const char*, QByteArray>> cases{
      {"cut short", good.left(good.size() - 100)},
      {"bytes after the data", good + QByteArray(10, '\x01')},
      {"a wrong RIFF size", patched(4, QByteArray("\x10\x00\x00\x00", 4))},
      {"a wrong byte rate", patched(28, QByteArray("\x11\x11\x00\x00", 4))},
      {"a wrong block align", patched(32, QByteArray("\x03\x00", 2))},
      {"an odd data size", Wav(plain, samples.left(samples.size() - 1))},
      {"a chunk MediaInfo reads", Wav(oddChunk, samples)},
      {"two format chunks", Wav(twoFormats, samples)},
      {"ADPCM", Wav(adpcm, samples)},
      {"an unknown sub-format", Wav(badGuid, samples)},
      {"no data", good.left(44 - 8)},
      {"too few samples", Wav(plain, samples.left(100))},
      {"an ID3v2 tag first", QByteArray("ID3\x03\x00\x00\x00\x00\x00\x10", 10) + QByteArray(16, '\0') + good},
  };
  // The unaltered file has to be read, or the refusals below would say nothing about the changes
  // made to it.
  EXPECT_TRUE(Ours([&] {
    WriteAll(FDir.filePath("good.wav"), good);
    return FDir.filePath("good.wav");
  }()));
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const QString path = FDir.filePath("case.wav");
    WriteAll(path, bytes);
    EXPECT_FALSE(Ours(path));
  }
}

TEST(HeaderValueTexts, BitRatesAsMediaInfoWritesThem) {
  const std::tuple<int64_t, bool, const char*> rates[] = {
      {1411200, true, "1 411.2 kb/s"}, {1411200, false, "1 411 kb/s"}, {176400, true, "176.4 kb/s"},
      {66150, true, "66.15 kb/s"},     {64000, true, "64.0 kb/s"},     {10000, true, "10 000 b/s"},
      {10008, true, "10.0 kb/s"},      {100000, true, "100.0 kb/s"},   {100008, true, "100 kb/s"},
      {10000000, true, "10 000 kb/s"}, {10000008, true, "10.0 Mb/s"},  {100500000, true, "100 Mb/s"},
      {101500000, true, "102 Mb/s"},   {0, true, ""}};
  // The flag allows decimals for PCM: 1411200 is "1 411.2 kb/s" with it and "1 411 kb/s" without.
  // Whole megabits round ties to even, so 100.5 gives 100 and 101.5 gives 102. Zero gives an empty
  // text.
  for (const auto& [bps, pcm, text] : rates) EXPECT_EQ(MediaInfoBitRateText(bps, pcm), QString(text)) << bps;
  // Both ends of the 2 % band count as inside: 64000 * 0.98 is 62720 and 1411200 * 1.02 is
  // 1439424. One step beyond, the rate stays as it is.
  EXPECT_EQ(RoundedPcmBitRate(62719), 62719);
  EXPECT_EQ(RoundedPcmBitRate(62720), 64000);
  EXPECT_EQ(RoundedPcmBitRate(1439424), 1411200);
  EXPECT_EQ(RoundedPcmBitRate(1439432), 1439432);
  EXPECT_EQ(MediaInfoMilliseconds(656.5), 656);
  EXPECT_EQ(MediaInfoMilliseconds(657.5), 658);
  EXPECT_EQ(MediaInfoMilliseconds(657.4999), 657);
}
