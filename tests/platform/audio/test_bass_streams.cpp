// File streams: which creator takes which file, lengths against ffprobe,
// decoding to the last sample, sample-accurate seeking, handles and errors.

#include "platform/audio/AudioFixtures.h"
#include "platform/audio/Bass.h"
#include "platform/audio/BassAddons.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

namespace {

using Creator = HSTREAM (*)(const QString&, QWORD, QWORD, DWORD);
// BASS_SAMPLE_FLOAT makes each sample four bytes, and the tests' chans * 4 arithmetic rests on
// that. BASS_STREAM_DECODE leaves it to the tests to pull the data with BASS_ChannelGetData.
constexpr DWORD kEngineFlags = BASS_UNICODE | BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT | BASS_SAMPLE_FX;

struct TFormat {
  // Picks the fixture file and, with its dot replaced, also names the test instance, so two rows
  // must not share a key.
  const char* Key;
  Creator Create;
  const char* CreatorName;
  // Tightens both parameterised tests: the frame count must equal ffprobe's, and data after a seek
  // must match with an error of 0.0.
  bool Lossless;
  bool ExactTimestamps;  // AC-3 and WMA files carry coarse ones
  DWORD CType;
};

// One row is one instance of each TFormats test. The wma row opens through the core creator, which
// is why the fixture loads basswma.dll first.
const TFormat kFormats[] = {
    {"mp3", BASS_StreamCreateFile, "core", false, true, BASS_CTYPE_STREAM_MP3},
    {"mp2", BASS_StreamCreateFile, "core", false, true, BASS_CTYPE_STREAM_MP2},
    {"ogg", BASS_StreamCreateFile, "core", false, true, BASS_CTYPE_STREAM_VORBIS},
    {"wav", BASS_StreamCreateFile, "core", true, true, BASS_CTYPE_STREAM_WAV},
    {"aiff", BASS_StreamCreateFile, "core", true, true, BASS_CTYPE_STREAM_AIFF},
    {"wma", BASS_StreamCreateFile, "core+basswma", false, false, BASS_CTYPE_STREAM_WMA},
    {"opus", BASS_OPUS_StreamCreateFile, "opus", false, true, BASS_CTYPE_STREAM_OPUS},
    {"flac", BASS_FLAC_StreamCreateFile, "flac", true, true, BASS_CTYPE_STREAM_FLAC},
    {"wv", BASS_WV_StreamCreateFile, "wv", true, true, BASS_CTYPE_STREAM_WV},
    {"tta", BASS_TTA_StreamCreateFile, "tta", true, true, BASS_CTYPE_STREAM_TTA},
    {"ac3", BASS_AC3_StreamCreateFile, "ac3", false, false, BASS_CTYPE_STREAM_AC3},
    {"alac.m4a", BASS_ALAC_StreamCreateFile, "alac", true, true, BASS_CTYPE_STREAM_ALAC},
    {"aac.m4a", BASS_AAC_StreamCreateFile, "aac", false, true, BASS_CTYPE_STREAM_MP4},
    {"aac", BASS_AAC_StreamCreateFile, "aac", false, true, BASS_CTYPE_STREAM_AAC},
    {"spx", BASS_SPX_StreamCreateFile, "spx", false, true, BASS_CTYPE_STREAM_SPX},
};

// Each test starts with an initialised library and the basswma plug-in alone, so a test that needs
// another format has to load its plug-in itself.
class TBass : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BASS_Init(1, 44100, 0, 0, nullptr)) << BASS_ErrorGetCode();
    ASSERT_NE(BASS_PluginLoad(QStringLiteral("basswma.dll"), BASS_UNICODE), 0u);
  }
  void TearDown() override {
    // Handle 0 stands for all plug-ins. One left loaded by a test would let the core creator open
    // files that other tests expect it to refuse.
    BASS_PluginFree(0);
    BASS_Free();
  }
};

// Reads from the current position, not from the start, so after a seek it returns the rest of the
// stream. The samples are interleaved.
std::vector<float> DecodeAll(HSTREAM h) {
  std::vector<float> all, buf(8192);
  for (;;) {
    const DWORD n = BASS_ChannelGetData(h, buf.data(), DWORD(buf.size() * sizeof(float)));
    // The end of the stream also arrives as -1, so an error cannot be told from it here and just
    // gives a shorter result. The length test therefore compares the count with the reported
    // length.
    if (n == DWORD(-1) || n == 0) break;
    // n counts bytes: a full read of 32768 bytes appends 8192 floats, and a shorter last read
    // appends just what came.
    all.insert(all.end(), buf.begin(), buf.begin() + n / sizeof(float));
  }
  return all;
}

class TFormats : public TBass, public ::testing::WithParamInterface<TFormat> {
 protected:
  // Runs once before the suite's first test, so that all files are probed in one call instead of
  // one for each test. The results are looked up by file path.
  static void SetUpTestSuite() {
    QStringList files;
    for (const TFormat& f : kFormats) files << AudioFixtures::Format(QString::fromLatin1(f.Key));
    Probes = AudioFixtures::ProbeAll(files);
  }
  static QHash<QString, AudioFixtures::TProbe> Probes;
};
QHash<QString, AudioFixtures::TProbe> TFormats::Probes;

// Checks three figures against each other: ffprobe's values, the length the stream reports, and
// the number of frames that really come out of the decoder.
TEST_P(TFormats, LengthIsFfprobesAndEveryFrameDecodes) {
  const TFormat& f = GetParam();
  const QString file = AudioFixtures::Format(QString::fromLatin1(f.Key));
  ASSERT_FALSE(file.isEmpty());
  // QHash::value gives a default TProbe for a path it does not hold, so a failed probe shows up in
  // the comparisons below rather than here.
  const AudioFixtures::TProbe probe = Probes.value(file);
  const HSTREAM h = f.Create(file, 0, 0, kEngineFlags);
  ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
  BASS_CHANNELINFO info;
  ASSERT_TRUE(BASS_ChannelGetInfo(h, &info));
  EXPECT_EQ(info.ctype, f.CType);
  EXPECT_EQ(int(info.freq), probe.SampleRate);
  EXPECT_EQ(int(info.chans), probe.Channels);
  const QWORD bytes = BASS_ChannelGetLength(h, BASS_POS_BYTE);
  ASSERT_NE(bytes, QWORD(-1));
  // The length must be whole frames; for stereo floats that is a multiple of 8 bytes. The division
  // below would otherwise hide a remainder.
  ASSERT_EQ(bytes % (info.chans * 4), 0u);
  const int64_t frames = int64_t(bytes / (info.chans * 4));
  if (f.Lossless) {
    // To the sample: ffprobe's stream duration in time-base units.
    const int64_t expected = probe.DurationTs * probe.TimeBaseNum * probe.SampleRate / probe.TimeBaseDen;
    // Multiplying before dividing keeps the integer result exact: a duration of 400 in units of
    // 1/1000 s at 44100 Hz gives 400 * 1 * 44100 / 1000 = 17640 frames.
    EXPECT_EQ(frames, expected);
  } else {
    // Lossy files: the container's figure counts the encoder's padding.
    EXPECT_NEAR(double(frames) / info.freq, probe.Duration, 0.05);
  }
  EXPECT_NEAR(BASS_ChannelBytes2Seconds(h, bytes), double(frames) / info.freq, 1e-9);
  const std::vector<float> all = DecodeAll(h);
  EXPECT_EQ(int64_t(all.size()) / info.chans, frames);
  float buf[64];
  // DecodeAll has drained the stream, so one more read has to report the end as an error and not
  // as zero bytes.
  EXPECT_EQ(BASS_ChannelGetData(h, buf, sizeof buf), DWORD(-1));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
  EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
  EXPECT_TRUE(BASS_StreamFree(h));
}

// The first full decode serves as the reference. After each seek up to 1024 frames are read and
// compared with the reference at the same place.
TEST_P(TFormats, SeeksToTheVerySample) {
  const TFormat& f = GetParam();
  const QString file = AudioFixtures::Format(QString::fromLatin1(f.Key));
  const HSTREAM h = f.Create(file, 0, 0, kEngineFlags);
  ASSERT_NE(h, 0u);
  BASS_CHANNELINFO info;
  BASS_ChannelGetInfo(h, &info);
  const int ch = int(info.chans);
  const std::vector<float> all = DecodeAll(h);
  const int64_t frames = int64_t(all.size()) / ch;
  for (double at : {0.0, 0.13, 0.5, 0.77}) {
    SCOPED_TRACE(at);
    const int64_t target = int64_t(frames * at);
    // The first seek also has to revive a stream that DecodeAll ran to its end. Positions are
    // bytes of decoded data: frame 22050 in stereo is 22050 * 2 * 4 = 176400.
    ASSERT_TRUE(BASS_ChannelSetPosition(h, QWORD(target) * ch * 4, BASS_POS_BYTE));
    EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), QWORD(target) * ch * 4);
    std::vector<float> got(size_t(1024 * ch));
    // Turned from bytes into single samples, across all channels. It may be less than asked for
    // near the end of a short file.
    const DWORD n = BASS_ChannelGetData(h, got.data(), DWORD(got.size() * 4)) / 4;
    ASSERT_GT(n, 0u);
    // The offset at which the data fits the first decode best.
    int bestLag = 0;
    double bestErr = 1e9;
    // Frames to search on either side: 882 at 44100 Hz, which is 20 ms. With exact timestamps it
    // is 0, so the loop tries lag 0 alone and a shifted result shows as an error.
    const int range = f.ExactTimestamps ? 0 : int(info.freq) / 50;
    for (int lag = -range; lag <= range; ++lag) {
      double err = 0;
      for (DWORD k = 0; k < n; ++k) {
        // The lag is in frames and is multiplied by the channel count, so that left is always
        // compared with left.
        const int64_t idx = (target + lag) * ch + k;
        // Keeps the worst single difference, not an average, so one wrong sample is enough to
        // spoil a lag. Places before the start or past the end of the reference count as 1.0.
        err = std::max(err, idx >= 0 && idx < int64_t(all.size()) ? double(std::fabs(got[k] - all[size_t(idx)])) : 1.0);
      }
      if (err < bestErr) {
        bestErr = err;
        bestLag = lag;
      }
    }
    if (f.ExactTimestamps) {
      // Lossy decoders restart from a little history and come out nearly
      // the same; lossless ones exactly.
      EXPECT_LE(bestErr, f.Lossless ? 0.0 : 0.01);
    } else {
      // 441 frames at 44100 Hz. The search reaches twice as far, so an offset beyond the limit can
      // be found and reported.
      EXPECT_LE(std::abs(bestLag), int(info.freq) / 100) << "more than 10 ms off";
    }
  }
  // Valid positions end before the length: the position just behind the last frame is already
  // refused.
  EXPECT_FALSE(BASS_ChannelSetPosition(h, QWORD(frames) * ch * 4, BASS_POS_BYTE));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
  BASS_StreamFree(h);
}

// GoogleTest allows just letters, digits and underscores in these names, so "alac.m4a" becomes
// "alac_m4a".
INSTANTIATE_TEST_SUITE_P(Files, TFormats, ::testing::ValuesIn(kFormats), [](const auto& info) {
  return QString::fromLatin1(info.param.Key).replace(QLatin1Char('.'), QLatin1Char('_')).toStdString();
});

// The error code matters as much as the failure: it separates a file of the wrong format from one
// that cannot be opened and from a format without a decoder.
TEST_F(TBass, EachCreatorTakesOnlyItsFormat) {
  struct TCase {
    Creator Create;
    const char* Key;
    int Error;
  } cases[] = {
      {BASS_StreamCreateFile, "flac", BASS_ERROR_FILEFORM},   // FLAC belongs to its add-on
      {BASS_StreamCreateFile, "opus", BASS_ERROR_FILEFORM},
      {BASS_StreamCreateFile, "aac.m4a", BASS_ERROR_FILEFORM},  // not without bass_aac.dll
      {BASS_FLAC_StreamCreateFile, "mp3", BASS_ERROR_FILEFORM},
      {BASS_ALAC_StreamCreateFile, "aac.m4a", BASS_ERROR_FILEFORM},
      {BASS_AAC_StreamCreateFile, "alac.m4a", BASS_ERROR_FILEFORM},
      {BASS_OPUS_StreamCreateFile, "ogg", BASS_ERROR_FILEFORM},
      {BASS_SPX_StreamCreateFile, "opus", BASS_ERROR_FILEFORM},
      {BASS_WV_StreamCreateFile, "tta", BASS_ERROR_FILEFORM},
      {BASS_AC3_StreamCreateFile, "wav", BASS_ERROR_FILEFORM},
      {BASS_APE_StreamCreateFile, "flac", BASS_ERROR_FILEFORM},
      {BASS_OFR_StreamCreateFile, "flac", BASS_ERROR_FORMAT},  // no OptimFROG decoder at all
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Key);
    EXPECT_EQ(c.Create(AudioFixtures::Format(QString::fromLatin1(c.Key)), 0, 0, kEngineFlags), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), c.Error);
  }
  const QString missing = AudioFixtures::Folder() + QStringLiteral("/none.flac");
  // A missing file takes precedence over the format: even the OFR creator, which answers
  // BASS_ERROR_FORMAT for an existing file, has to report BASS_ERROR_FILEOPEN here.
  for (Creator c : {BASS_StreamCreateFile, BASS_FLAC_StreamCreateFile, BASS_OFR_StreamCreateFile}) {
    EXPECT_EQ(c(missing, 0, 0, kEngineFlags), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
  }
  // Bytes that are no audio at all.
  const QString junk = AudioFixtures::Folder() + QStringLiteral("/junk.mp3");
  QFile j(junk);
  ASSERT_TRUE(j.open(QIODevice::WriteOnly));
  // The name ends in .mp3, so this also shows that the extension alone does not get a file
  // accepted.
  j.write(QByteArray(4000, 'x'));
  j.close();
  EXPECT_EQ(BASS_StreamCreateFile(junk, 0, 0, kEngineFlags), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
}

TEST_F(TBass, PluginsAddTheirFormatsToTheCoreCreator) {
  const QString m4a = AudioFixtures::Format(QStringLiteral("aac.m4a"));
  // Holds a WAV file despite its name; the last check uses it as a format that needs no plug-in.
  const QString tak = AudioFixtures::Format(QStringLiteral("wav"));
  // Must come before the load below: it shows that the later success is due to the plug-in.
  EXPECT_EQ(BASS_StreamCreateFile(m4a, 0, 0, kEngineFlags), 0u);
  const HPLUGIN aac = BASS_PluginLoad(QStringLiteral("bass_aac.dll"), BASS_UNICODE);
  ASSERT_NE(aac, 0u);
  // Names are matched without regard to case, and a repeated load returns the handle already given
  // out.
  EXPECT_EQ(BASS_PluginLoad(QStringLiteral("BASS_AAC.DLL"), BASS_UNICODE), aac) << "loaded once";
  const HSTREAM h = BASS_StreamCreateFile(m4a, 0, 0, kEngineFlags);
  ASSERT_NE(h, 0u);
  BASS_CHANNELINFO info;
  BASS_ChannelGetInfo(h, &info);
  EXPECT_EQ(info.plugin, aac);
  EXPECT_EQ(info.ctype, BASS_CTYPE_STREAM_MP4);
  EXPECT_NE(BASS_PluginLoad(QStringLiteral("bass_tak2.4.dll"), BASS_UNICODE), 0u);
  EXPECT_EQ(BASS_PluginLoad(QStringLiteral("bass_nothing.dll"), BASS_UNICODE), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
  EXPECT_TRUE(BASS_PluginFree(aac));
  // Freeing the plug-in takes its format away from the core creator again, while the core's own
  // formats stay.
  EXPECT_EQ(BASS_StreamCreateFile(m4a, 0, 0, kEngineFlags), 0u);
  EXPECT_NE(BASS_StreamCreateFile(tak, 0, 0, kEngineFlags), 0u);
}

// Opens one file twice, with and without BASS_SAMPLE_FLOAT. Lengths, read sizes and positions are
// in bytes of the stream's own sample type, so the 16-bit figures are half the float ones.
TEST_F(TBass, SixteenBitStreamsCountSixteenBitBytes) {
  const QString file = AudioFixtures::Format(QStringLiteral("flac"));
  const HSTREAM f = BASS_FLAC_StreamCreateFile(file, 0, 0, kEngineFlags);
  const HSTREAM s = BASS_FLAC_StreamCreateFile(file, 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
  ASSERT_TRUE(f && s);
  EXPECT_EQ(BASS_ChannelGetLength(s, BASS_POS_BYTE) * 2, BASS_ChannelGetLength(f, BASS_POS_BYTE));
  std::vector<float> fl(512);
  std::vector<int16_t> in(512);
  ASSERT_EQ(BASS_ChannelGetData(f, fl.data(), 2048), 2048u);
  ASSERT_EQ(BASS_ChannelGetData(s, in.data(), 1024), 1024u);
  // Full scale 1.0 corresponds to 32768, so 0.25 should come out as 8192. One step of tolerance
  // leaves room for rounding and for the clipped top value.
  for (int i = 0; i < 512; ++i) EXPECT_NEAR(in[size_t(i)], fl[size_t(i)] * 32768.0f, 1.0f);
  EXPECT_EQ(BASS_ChannelGetPosition(s, BASS_POS_BYTE), 1024u);
}

TEST_F(TBass, FreedHandlesFailAndAreNotReused) {
  const QString file = AudioFixtures::Format(QStringLiteral("wav"));
  std::set<DWORD> seen;
  HSTREAM last = 0;
  for (int i = 0; i < 20; ++i) {
    last = BASS_StreamCreateFile(file, 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    ASSERT_NE(last, 0u);
    // insert reports false for a value already in the set, so a handle given out a second time
    // fails here even though its first stream is long freed.
    EXPECT_TRUE(seen.insert(last).second);
    ASSERT_TRUE(BASS_StreamFree(last));
  }
  float buf[16];
  EXPECT_FALSE(BASS_StreamFree(last));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  EXPECT_EQ(BASS_ChannelGetLength(last, BASS_POS_BYTE), QWORD(-1));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  EXPECT_FALSE(BASS_ChannelSetPosition(last, 0, BASS_POS_BYTE));
  EXPECT_EQ(BASS_ChannelGetData(last, buf, sizeof buf), DWORD(-1));
  EXPECT_EQ(BASS_ChannelSetFX(last, BASS_FX_DX8_PARAMEQ, 13), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  EXPECT_FALSE(BASS_ChannelPlay(0, 0));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

TEST_F(TBass, ErrorCodesBelongToTheirThread) {
  EXPECT_EQ(BASS_StreamCreateFile(QStringLiteral("/nonexistent.mp3"), 0, 0, 0), 0u);
  ASSERT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
  // Starts as a value other than BASS_OK, so the check below passes only if the new thread really
  // stored its own code.
  int other = -2;
  std::thread([&] { other = BASS_ErrorGetCode(); }).join();
  EXPECT_EQ(other, BASS_OK);
  // Reading the code does not clear it: this is the second read on this thread. The successful
  // BASS_GetConfig that follows does.
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
  EXPECT_EQ(BASS_GetConfig(BASS_CONFIG_BUFFER), 500u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK) << "a successful call clears it";
}

// Walks through the states in order: already initialised, freed, freed again, used while freed,
// refused device. Each step relies on the state the one before left.
TEST_F(TBass, InitAndFree) {
  EXPECT_FALSE(BASS_Init(1, 44100, 0, 0, nullptr));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
  EXPECT_TRUE(BASS_Free());
  EXPECT_FALSE(BASS_Free()) << "a second call is harmless";
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
  EXPECT_EQ(BASS_StreamCreateFile(AudioFixtures::Format(QStringLiteral("wav")), 0, 0, 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
  EXPECT_FALSE(BASS_Init(7, 44100, 0, 0, nullptr));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
  // After the free and the refused device a fresh start must still work. It also gives TearDown
  // something to free.
  ASSERT_TRUE(BASS_Init(0, 44100, 0, 0, nullptr));
}

TEST_F(TBass, FilePositionsOfAFileStream) {
  const QString file = AudioFixtures::Format(QStringLiteral("flac"));
  const HSTREAM h = BASS_FLAC_StreamCreateFile(file, 0, 0, kEngineFlags);
  ASSERT_NE(h, 0u);
  // This is the size of the file on disk, not the decoded length that BASS_ChannelGetLength gives.
  EXPECT_EQ(BASS_StreamGetFilePosition(h, BASS_FILEPOS_END), QWORD(QFileInfo(file).size()));
  EXPECT_EQ(BASS_StreamGetFilePosition(h, BASS_FILEPOS_CONNECTED), QWORD(-1));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
}

}  // namespace

namespace {
// An ID3v2.4 tag of count small TXXX frames.
QByteArray Id3v2Tag(int count) {
  QByteArray frames;
  for (int i = 0; i < count; ++i) {
    // A text encoding byte (3 is UTF-8), the description, a zero byte and the value. The number
    // makes each description different; frame 7 has a body of 5 bytes.
    const QByteArray body = '\x03' + QByteArray("k") + QByteArray::number(i) + '\0' + QByteArray("v");
    const auto n = uint32_t(body.size());
    // ID3v2.4 sizes carry seven bits in each byte with the top bit clear: 300 = 2 * 128 + 44 is
    // written as 0, 0, 2, 44. Two flag bytes complete the 10-byte frame header.
    frames += QByteArray("TXXX") + char((n >> 21) & 0x7F) + char((n >> 14) & 0x7F) + char((n >> 7) & 0x7F) +
              char(n & 0x7F) + QByteArray(2, '\0') + body;
  }
  const auto n = uint32_t(frames.size());
  // The length 6 is given because the literal contains zero bytes, at which a plain conversion
  // would stop. The size that follows leaves out this 10-byte header; 100000 frames come to
  // 1888890 bytes, well within its 28 bits.
  return QByteArray("ID3\x04\x00\x00", 6) + char((n >> 21) & 0x7F) + char((n >> 14) & 0x7F) + char((n >> 7) & 0x7F) +
         char(n & 0x7F) + frames;
}
}  // namespace

TEST_F(TBass, AHugeLeadingId3v2TagOpensAtOnceAndPlaysAndSeeksAsWithout) {
  const QString plain = AudioFixtures::Format(QStringLiteral("mp3"));
  QFile in(plain);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  // Before the file's own ID3v2 tag: FFmpeg parsed 100,000 frames for minutes.
  const QByteArray tag = Id3v2Tag(100000);
  const QString tagged = plain + ".huge-id3.mp3";
  {
    QFile out(tagged);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(tag + in.readAll());
  }
  const HSTREAM a = BASS_StreamCreateFile(plain, 0, 0, kEngineFlags);
  QElapsedTimer t;
  t.start();
  // The clock covers this call alone; the untagged file was opened before it started.
  const HSTREAM b = BASS_StreamCreateFile(tagged, 0, 0, kEngineFlags);
  const qint64 ms = t.elapsed();
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u) << BASS_ErrorGetCode();
  std::fprintf(stderr, "opened in %lld ms\n", static_cast<long long>(ms));
  EXPECT_LT(ms, 100);
  const QWORD bytes = BASS_ChannelGetLength(a, BASS_POS_BYTE);
  // The tag must not count as audio, yet the file position below has to include it.
  EXPECT_EQ(BASS_ChannelGetLength(b, BASS_POS_BYTE), bytes);
  EXPECT_EQ(BASS_StreamGetFilePosition(b, BASS_FILEPOS_END), QWORD(QFileInfo(tagged).size()));
  // The same samples from a seek in either.
  const QWORD at = bytes / 2 / 8 * 8;
  ASSERT_TRUE(BASS_ChannelSetPosition(a, at, BASS_POS_BYTE));
  ASSERT_TRUE(BASS_ChannelSetPosition(b, at, BASS_POS_BYTE));
  // Compared without tolerance: both streams hold the same audio and were sought to the same
  // place, so any shift caused by the tag would show.
  EXPECT_EQ(DecodeAll(a), DecodeAll(b));
  BASS_StreamFree(a);
  BASS_StreamFree(b);
  QFile::remove(tagged);
}
