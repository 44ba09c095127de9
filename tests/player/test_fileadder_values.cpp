// The short cuts adding takes past MediaInfo's full parse must give exactly
// its values: plain Ogg Vorbis and Opus files read without MediaInfo, for
// whatever their heads and last granules hold, anything less plain left to
// it; MP4 files read in the worker at the lowest ParseSpeed where that gives
// the default's values.
#include "MediaFixtures.h"
#include "platform/core/FileFixtures.h"
#include "containers/OGGStream.h"
#include "containers/OggAudioValues.h"
#include "metadata/UnitTagReader.h"
#include "player/UnitFileAdder.h"
#include "player/UnitHeaderValues.h"
#include "platform/core/MediaInfoDll.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <random>

namespace {

// Empty as soon as either step of the short cut declines, so a test can tell "left to MediaInfo"
// from an answer. The order of the list matters: tests compare it whole with MediaInfoEntryFields,
// and index 3 is read as the codec.
std::optional<QStringList> NativeFields(const QString& file) {
  TOggAudioValues numbers;
  TMediaInfoValues v;
  if (!ReadOggAudioValues(file, numbers) || !OggAudioTexts(numbers, v)) return std::nullopt;
  EXPECT_TRUE(v.Opened);
  return QStringList{v.Duration3, v.Bitrate, v.Channels, v.Codec, v.SampleRate, v.Format};
}

// Offsets of the pages of an Ogg file.
std::vector<qsizetype> PageOffsets(const QByteArray& d) {
  std::vector<qsizetype> pages;
  // Walks from header to header by the size each page claims, and stops at the first place without
  // "OggS" or with less than a base header left. Pages behind junk are therefore not listed, and
  // back() is the last page of the unbroken chain.
  for (qsizetype at = 0; at + kOggBaseHeaderSize <= d.size();) {
    const TOggHeader h = TOggHeader::FromBytes(d.constData() + at, d.size() - at);
    if (!h.HasCapturePattern()) break;
    pages.push_back(at);
    at += qsizetype(OggPageSize(h));
  }
  return pages;
}

// Lowest byte first: 0x1234 in two bytes becomes 34 12. It overwrites in place and never grows the
// array, so at + bytes must lie within it.
void PutLE(QByteArray& d, qsizetype at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) d[at + i] = char(v >> (8 * i) & 0xFF);
}

// Has to run after every other change to the page, as the sum covers header and payload. The old
// sum is still in bytes 22 to 25 when the page is handed over, so this relies on OggPageChecksum
// counting them as zero, as Ogg defines it.
void FixChecksum(QByteArray& d, qsizetype at) {
  const TOggHeader h = TOggHeader::FromBytes(d.constData() + at, d.size() - at);
  PutLE(d, at + 22, OggPageChecksum(d.mid(at, qsizetype(OggPageSize(h)))), 4);
}

// A copy of an Ogg file with head fields (offset in the head packet, size,
// value) and the last page's granule changed, checksums made right again.
struct TPatch {
  std::vector<std::tuple<int, int, uint64_t>> Head;
  std::optional<int64_t> LastGranule;
};

QByteArray Patched(const QByteArray& src, const TPatch& patch) {
  QByteArray d = src;
  // These offsets stay right through all the patches below, because each one overwrites bytes and
  // none changes a size.
  const std::vector<qsizetype> pages = PageOffsets(d);
  // So offset 20 of the head packet is byte 27 + 1 + 20 = 48 of the file.
  const qsizetype packet = kOggBaseHeaderSize + 1;  // the first page has one segment
  for (const auto& [offset, size, value] : patch.Head) PutLE(d, packet + offset, value, size);
  FixChecksum(d, 0);
  if (patch.LastGranule) {
    PutLE(d, pages.back() + 6, uint64_t(*patch.LastGranule), 8);
    FixChecksum(d, pages.back());
  }
  return d;
}

// MediaInfo is loaded once for the whole suite, while each test gets a folder of its own, so file
// names used by several tests do not meet.
class OggValues : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(MediaInfoDLL_Load()); }
  QString Make(const QString& name, const QStringList& args, double seconds = 2.3) {
    return SineFile(FDir.path(), name, args, seconds);
  }
  QTemporaryDir FDir;
};

}  // namespace

TEST_F(OggValues, PlainFilesGiveWhatMediaInfoGives) {
  const QString vorbis = Make("q3.ogg", {"-c:a", "libvorbis", "-q:a", "3", "-ac", "2"});
  const QStringList files{
      vorbis,
      Make("mono32k.ogg", {"-c:a", "libvorbis", "-q:a", "6", "-ar", "32000"}),
      Make("abr.ogg", {"-c:a", "libvorbis", "-b:a", "128k", "-ar", "48000", "-ac", "2"}, 7.7),
      Make("six.ogg", {"-c:a", "libvorbis", "-ac", "6"}),
      Make("stereo.opus", {"-c:a", "libopus", "-b:a", "96k", "-ac", "2"}),
      Make("mono16k.opus", {"-c:a", "libopus", "-ar", "16000", "-b:a", "24k"}, 31.3),
      Make("six.opus", {"-c:a", "libopus", "-ac", "6", "-mapping_family", "1"}),
      Make("opus.ogg", {"-c:a", "libopus", "-b:a", "64k"}),
  };
  // A large comment packet with a picture, written by mutagen, over many pages.
  const QString covered = FDir.filePath("covered.ogg");
  // The script saves into the file it is given, and q3.ogg itself is still compared as a plain
  // file below.
  CopyFile(vorbis, covered);
  QProcess py;
  // The picture's 512,000 bytes grow to about 683,000 in base64, and an Ogg page holds at most
  // 65,025, so the comment packet has to run over many pages before the audio starts.
  py.start("/usr/bin/python3",
           {"-c",
            "import sys, base64\nfrom mutagen.oggvorbis import OggVorbis\nfrom mutagen.flac import Picture\n"
            "p = Picture(); p.type = 3; p.mime = 'image/jpeg'; p.data = bytes(range(256)) * 2000\n"
            "f = OggVorbis(sys.argv[1]); f['title'] = 'T'\n"
            "f['metadata_block_picture'] = [base64.b64encode(p.write()).decode()]\nf.save()",
            covered});
  ASSERT_TRUE(py.waitForFinished(-1));
  // Had the script failed, covered.ogg would still be the plain copy and pass without testing a
  // large comment packet.
  ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
  TTagReader tags;
  for (const QString& file : files + QStringList{covered}) {
    SCOPED_TRACE(file.toStdString());
    const std::optional<QStringList> native = NativeFields(file);
    // An answer is required here, not just a right one: a short cut that declined everything would
    // otherwise go unnoticed.
    ASSERT_TRUE(native);
    EXPECT_EQ(*native, MediaInfoEntryFields(file));
    // And the entry, as the command shows the file.
    TPlayItem e;
    ASSERT_TRUE(ReadFileEntry(file, true, tags, e));
    // The command prints nothing for a value it lacks where the entry shows N/A, hence the
    // replace: "00:00:02.300||1 channel" becomes "00:00:02.300|N/A|1 channel". It covers a single
    // empty field between two others, not two in a row.
    EXPECT_EQ(QStringList({e.DurationStr(), e.Bitrate(), e.Channels(), e.Codec(), e.SampleRate()}).join('|'),
              MediaInfoCommand(file, "%Duration/String3%|%BitRate/String%|%Channel(s)/String%|%Codec/String%|"
                                     "%SamplingRate%")
                  .replace("||", "|N/A|"));
  }
}

TEST_F(OggValues, AnyHeadAndLastGranuleGiveWhatMediaInfoGives) {
  const QByteArray vorbis = ReadAll(Make("v.ogg", {"-c:a", "libvorbis", "-q:a", "3"}));
  const QByteArray opus = ReadAll(Make("o.opus", {"-c:a", "libopus", "-ac", "2"}));
  // A fixed seed, so that a failing case number means the same file in the next run.
  std::mt19937_64 random(20261217);
  // Starts at 1; zero comes in only where a case names it.
  const auto upTo = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(1, n)(random); };
  // Bit rates at each step of the texts' units and precisions, and at random.
  std::vector<uint64_t> rates{1,       999,      1000,     9999,      10000,     10001,     19950,    99450,
                              99950,   99951,    100000,   100001,    128000,    1411200,   9999999,  10000000,
                              10000001, 99950000, 100000000, 100000001, 2147483647, 0,        0xFFFFFFFF,
                              // Ties at the last decimal, which MediaInfo's output rounds to even.
                              10250,   64250,    64750,    100500000, 101500000};
  // The upper bound runs through the powers of two from 2 to 2^31, so small rates are drawn as
  // often as large ones. One draw up to 2^31 would almost never give a rate in b/s or low kb/s.
  for (int i = 0; i < 60; ++i) rates.push_back(upTo(uint64_t(1) << (1 + i % 31)));
  struct TCase {
    const QByteArray* Base;
    TPatch Patch;
  };
  std::vector<TCase> cases;
  // In a Vorbis head the nominal bit rate is at 20, the maximum at 16 and the minimum at 24. The
  // last granule is left alone, so these cases differ in their rates only.
  for (uint64_t r : rates) cases.push_back({&vorbis, {{{20, 4, r}, {16, 4, upTo(500000)}, {24, 4, 0}}, {}}});
  for (int i = 0; i < 60; ++i) {
    // Every third case takes a common sampling rate. As i goes 0, 3, 6, 9, 12, i % 5 gives 0, 3,
    // 1, 4, 2, so all five get their turn.
    const uint64_t rate = i % 3 ? upTo(200000) : std::vector<uint64_t>{8000, 11025, 44100, 48000, 96000}[i % 5];
    // Even cases stay below about 35 minutes at 48 kHz; odd ones reach up to 2^40 samples, some
    // 265 days, for long hour counts and large intermediate products.
    const int64_t granule = int64_t(upTo(i % 2 ? uint64_t(1) << 40 : 100000000));
    cases.push_back({&vorbis, {{{11, 1, upTo(8)}, {12, 4, rate}}, granule}});
  }
  for (int i = 0; i < 60; ++i) {
    // Every third on a half millisecond: Opus granules count 48 kHz samples.
    const int64_t granule = i % 3 ? int64_t(upTo(uint64_t(1) << 40)) : int64_t(48 * upTo(10000000) + 24);
    // Channels at 9, pre-skip at 10, input rate at 12. The count stops at 2 because a stereo
    // file's head uses mapping family 0, which allows no more.
    cases.push_back({&opus, {{{9, 1, upTo(2)}, {10, 2, upTo(65535)}, {12, 4, upTo(200000)}}, granule}});
  }
  const QString path = FDir.filePath("patched.ogg");
  // To find a failing case by its number: 0 to 87 vary the Vorbis bit rates (28 listed, 60
  // random), 88 to 147 the Vorbis channels, rate and length, 148 to 207 the Opus head and length.
  for (size_t i = 0; i < cases.size(); ++i) {
    WriteAll(path, Patched(*cases[i].Base, cases[i].Patch));
    const std::optional<QStringList> native = NativeFields(path);
    ASSERT_TRUE(native) << i;
    EXPECT_EQ(*native, MediaInfoEntryFields(path)) << "case " << i;
  }
}

TEST_F(OggValues, FilesLessPlainAreLeftToMediaInfo) {
  const QString a = Make("a.ogg", {"-c:a", "libvorbis"});
  const QString b = Make("b.opus", {"-c:a", "libopus"});
  const QByteArray bytes = ReadAll(a);
  struct TCase {
    const char* Name;
    QByteArray Bytes;
  };
  // Cases built with Patched carry right checksums, so only the changed field can be the reason to
  // decline. The damaged page is the opposite: left part, one inverted byte and right(29) add up
  // to the old size, and just the checksum no longer fits. The ID3v2 tag declares 16 bytes (0x10)
  // after its 10 byte header, which are the zeros that follow.
  std::vector<TCase> cases{
      {"chained", bytes + ReadAll(Make("c.ogg", {"-c:a", "libvorbis", "-ac", "2"}, 1.1))},
      {"cut short", bytes.left(bytes.size() - 100)},
      {"bytes after the last page", bytes + QByteArray("junk", 4)},
      {"the last page damaged", bytes.left(bytes.size() - 30) + QByteArray(1, char(~bytes[bytes.size() - 30])) +
                                     bytes.right(29)},
      {"an ID3v2 tag first", QByteArray("ID3\x03\x00\x00\x00\x00\x00\x10", 10) + QByteArray(16, '\0') + bytes},
      {"no audio page", bytes.left(PageOffsets(bytes)[2])},
      {"a Vorbis head with a bad framing bit", Patched(bytes, {{{29, 1, 0}}, {}})},
      {"an Opus head of an unknown version", Patched(ReadAll(b), {{{8, 1, 0x10}}, {}})},
      {"a last granule of -1", Patched(bytes, {{}, -1})},
  };
  // Two tones mapped into one file, so the pages of two Vorbis streams with different serials
  // share it; "chained" above has one stream after the other instead.
  RunFfmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-f", "lavfi", "-i", "sine=duration=1", "-map", "0", "-map",
             "1", "-c:a", "libvorbis", FDir.filePath("two.ogg")});
  cases.push_back({"two streams", ReadAll(FDir.filePath("two.ogg"))});
  cases.push_back({"Ogg FLAC", ReadAll(Make("f.oga", {"-c:a", "flac"}))});
  // Seven bytes written lowest first, so the packet now begins with FF; the rest of the head and
  // the checksum stay valid.
  cases.push_back({"an unknown head packet", Patched(bytes, {{{0, 7, 0x736962726f76FF}}, {}})});
  TTagReader tags;
  const QString path = FDir.filePath("case.ogg");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteAll(path, c.Bytes);
    EXPECT_FALSE(NativeFields(path));
    // MediaInfo still reads it for the entry, whatever it makes of it.
    TPlayItem e;
    // The result is not checked, since some of these may not be readable at all; what counts is
    // that the entry agrees with MediaInfo.
    ReadFileEntry(path, true, tags, e);
    const QStringList mi = MediaInfoEntryFields(path);
    // value(3) also copes with a list that is too short, and mi[3] is reached only when there is
    // text in it.
    EXPECT_EQ(e.Codec(), mi.value(3).isEmpty() ? QString("N/A") : mi[3].trimmed());
  }
}

namespace {

QByteArray LEValue(uint64_t v, int bytes) {
  QByteArray out(bytes, '\0');
  PutLE(out, 0, v, bytes);
  return out;
}

// A page of one packet (or its part) with the checksum right.
QByteArray MakePage(uint32_t serial, uint32_t number, int64_t granule, uint8_t flags, const QByteArray& data) {
  QByteArray lacing;
  qsizetype n = data.size();
  // A packet's length is written as 255s and a final smaller value: 600 bytes give 255, 255, 90,
  // and exactly 255 give 255, 0. The table ends at 255 entries, or 65,025 bytes. data is appended
  // whole whatever its length, so it must not be longer than that.
  for (; n >= 255 && lacing.size() < 254; n -= 255) lacing += char(255);
  lacing += char(std::min<qsizetype>(n, 255));
  // The fields before the checksum take 4 + 1 + 1 + 8 + 4 + 4 = 22 bytes, which is where
  // FixChecksum writes. It goes in as zero and is filled once the page is complete.
  QByteArray page = QByteArray("OggS", 4) + char(0) + char(flags) + LEValue(uint64_t(granule), 8) + LEValue(serial, 4) +
                    LEValue(number, 4) + LEValue(0, 4) + char(lacing.size()) + lacing + data;
  FixChecksum(page, 0);
  return page;
}

TOggHeader HeaderOf(const QByteArray& d, qsizetype at) { return TOggHeader::FromBytes(d.constData() + at, d.size() - at); }

// The file with its last page's payload ending in a whole page of the same
// stream (its granule five hours), the outer page's checksum made right.
QByteArray HiddenPageAtTheEnd(const QByteArray& src, int64_t granuleRate) {
  QByteArray d = src;
  const qsizetype last = PageOffsets(d).back();
  const TOggHeader h = HeaderOf(d, last);
  // 27 + 1 + 60 = 88 bytes, which the last page's payload must have room for, or its header would
  // be overwritten. A reader that searches backwards for "OggS" meets this page first and would
  // report its five hours.
  const QByteArray hidden = MakePage(h.Serial, h.PageNumber + 1, 5 * 3600 * granuleRate, kOggLastPage, QByteArray(60, 'h'));
  d.replace(d.size() - hidden.size(), hidden.size(), hidden);
  FixChecksum(d, last);
  return d;
}

// The last page moved `gap` bytes further, what stands between no page.
QByteArray FarLastPage(const QByteArray& src, qsizetype gap) {
  const qsizetype last = PageOffsets(src).back();
  // The moved page keeps its bytes and so its valid checksum; only the chain from page to page is
  // broken.
  return src.left(last) + QByteArray(gap, 'z') + src.mid(last);
}

// The page at `index` (from the end when negative) claims `more` bytes
// past what it holds, its checksum made right.
QByteArray LyingSegmentTable(const QByteArray& src, int index, int more) {
  QByteArray d = src;
  const std::vector<qsizetype> pages = PageOffsets(d);
  const qsizetype at = pages[size_t(index < 0 ? qsizetype(pages.size()) + index : index)];
  const TOggHeader h = HeaderOf(d, at);
  // Fills the lacing values from the last one backwards, each up to 254 at most, since 255 would
  // join a segment to the next one. With 300 to add and a table ending in 100, 200, the last takes
  // 54, the one before it 154, and 92 go further forward. Values already at 255 are passed over.
  for (int i = h.Segments - 1; i >= 0 && more > 0; --i) {
    const int add = std::min(more, 254 - int(h.LacingValues[i]));
    if (add <= 0) continue;
    d[at + kOggBaseHeaderSize + i] = char(h.LacingValues[i] + add);
    more -= add;
  }
  // The checksum over what the page now claims, as far as the file holds it.
  const TOggHeader lying = HeaderOf(d, at);
  const QByteArray claimed = d.mid(at, qsizetype(OggPageSize(lying)));
  PutLE(d, at + 22, OggPageChecksum(claimed), 4);
  return d;
}

// A page that is no page of the file's chain: "OggS" with a header whose
// size leads to the next real page, planted in the payload of the page
// that holds `offset`.
QByteArray PlantedPageNear(const QByteArray& src, qsizetype offset, int64_t granule) {
  QByteArray d = src;
  const std::vector<qsizetype> pages = PageOffsets(d);
  size_t i = 0;
  while (i + 1 < pages.size() && pages[i + 1] <= offset) ++i;
  // The last page has no real page after it for the planted one to lead to, so the file comes back
  // unchanged.
  if (i + 1 >= pages.size()) return d;
  const TOggHeader h = HeaderOf(d, pages[i]);
  const qsizetype payload = pages[i] + qsizetype(OggPageHeaderSize(h));
  // An offset inside the page's header is moved to its payload, or planting would destroy the
  // outer page.
  const qsizetype at = std::max(offset, payload);
  const qsizetype span = pages[i + 1] - at;  // the planted page runs to the next real one
  if (span < kOggBaseHeaderSize + 2) return d;
  // The planted page must fill the span exactly, and its lacing table grows by a byte for every
  // 255 of data. For a span of 1000, 972 remain after the header and one lacing byte; 972 - 972 /
  // 256 = 969 data bytes need 4 lacing bytes, and 27 + 4 + 969 = 1000.
  const qsizetype data = span - kOggBaseHeaderSize - 1 - (span - kOggBaseHeaderSize - 1) / 256;
  QByteArray fake = MakePage(h.Serial, h.PageNumber, granule, 0, QByteArray(data, 'p'));
  if (fake.size() != span) fake = MakePage(h.Serial, h.PageNumber, granule, 0, QByteArray(data - 1, 'p'));
  // Some spans fit no page: in 283 bytes, 255 of data need two lacing bytes and give 284, while
  // 254 give 282. The source then comes back as it was.
  if (fake.size() != span) return d;
  d.replace(at, span, fake);
  // The planted page has its own valid checksum already; this makes the page around it valid too,
  // so neither can be told by a wrong sum.
  FixChecksum(d, pages[i]);
  return d;
}

}  // namespace

// Files made to mislead a reader of the last pages: where the short cut
// answers, it gives what MediaInfo gives; on the plain ones it answers.
TEST_F(OggValues, CraftedPagesGiveWhatMediaInfoGivesOrAreLeftToIt) {
  const QByteArray opus = ReadAll(Make("short.opus", {"-c:a", "libopus", "-b:a", "64k"}, 4));
  const QByteArray bigOpus = ReadAll(Make("long.opus", {"-c:a", "libopus", "-b:a", "128k"}, 40));
  const QByteArray vorbis = ReadAll(Make("short.ogg", {"-c:a", "libvorbis", "-q:a", "2"}, 4));
  const QByteArray bigVorbis = ReadAll(Make("long.ogg", {"-c:a", "libvorbis", "-q:a", "10"}, 70));
  // The cases below plant pages and cut files 256 KB from the end, which needs files well longer
  // than that.
  ASSERT_GT(bigOpus.size(), 600000);
  ASSERT_GT(bigVorbis.size(), 600000);
  struct TCase {
    std::string Name;
    QByteArray Bytes;
    bool Answers;  // the short cut must answer
  };
  std::vector<TCase> cases{
      {"plain opus", opus, true},
      {"plain long opus", bigOpus, true},
      {"plain vorbis", vorbis, true},
      {"plain long vorbis", bigVorbis, true},
      {"a page hidden in the last page", HiddenPageAtTheEnd(opus, 48000), true},
      {"a page hidden in the last page, long", HiddenPageAtTheEnd(bigOpus, 48000), true},
      {"a vorbis page hidden in the last page", HiddenPageAtTheEnd(vorbis, 48000), true},
      {"a last page 100 KB after the audio", FarLastPage(opus, 100000), false},
      {"a last page 300 KB after the audio", FarLastPage(opus, 300000), false},
      {"a long file's last page 300 KB after the audio", FarLastPage(bigVorbis, 300000), false},
      {"a last segment table claiming bytes past the end", LyingSegmentTable(opus, -1, 300), false},
      {"a long file's last segment table claiming bytes past the end", LyingSegmentTable(bigOpus, -1, 40), false},
      {"a middle segment table claiming more", LyingSegmentTable(opus, 3, 100), false},
      {"a long file's middle segment table claiming more", LyingSegmentTable(bigVorbis, 5, 100), false},
      {"junk between audio pages", QByteArray(opus).insert(PageOffsets(opus)[3], QByteArray(500, 'j')), false},
      {"a planted page where MediaInfo looks again",
       PlantedPageNear(bigOpus, bigOpus.size() - 256 * 1024, 48000 * 3600), false},
      {"a planted vorbis page where MediaInfo looks again",
       PlantedPageNear(bigVorbis, bigVorbis.size() - 256 * 1024 - 10, 3600 * 48000), false},
      {"a planted page in the middle", PlantedPageNear(bigOpus, bigOpus.size() / 3, 48000 * 3600), false},
  };
  // The last page of another stream, or one that starts a stream.
  {
    QByteArray other = opus;
    // One offset serves both edits of this page, as other and bos are copies of the same file.
    // Byte 14 starts the serial, byte 5 holds the flags, and byte 4, changed further down, the
    // version.
    const qsizetype last = PageOffsets(other).back();
    PutLE(other, last + 14, 0x12345678, 4);
    FixChecksum(other, last);
    cases.push_back({"a last page of another stream", other, false});
    QByteArray bos = opus;
    // Adds the flag to those already there, so the page still ends its stream as well.
    bos[last + 5] = char(bos[last + 5] | kOggFirstPage);
    FixChecksum(bos, last);
    cases.push_back({"a last page that starts a stream", bos, false});
    QByteArray version = bigOpus;
    const qsizetype middle = PageOffsets(version)[10];
    version[middle + 4] = 1;
    FixChecksum(version, middle);
    cases.push_back({"a middle page of version 1", version, false});
  }
  // Long files cut after whole pages so that MediaInfo's jump towards the
  // end lands before, inside and after the first audio page.
  for (const QByteArray* base : {&bigOpus, &bigVorbis}) {
    const std::vector<qsizetype> pages = PageOffsets(*base);
    for (size_t i = 1; i < pages.size(); ++i) {
      // left(pages[i]) is exactly pages[i] bytes long, so this is the cut file's size less
      // 262,144: a cut at 262,200 makes the jump land at byte 56. Only landings from the start up
      // to the fifth page are kept.
      const qint64 jump = pages[i] - 256 * 1024;
      if (jump < 0 || jump > pages[4]) continue;
      cases.push_back({"cut where the jump lands at " + std::to_string(jump), base->left(pages[i]), false});
    }
  }
  const QString path = FDir.filePath("crafted.ogg");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteAll(path, c.Bytes);
    const std::optional<QStringList> native = NativeFields(path);
    // Where Answers is false, declining and answering are both accepted, but an answer still has
    // to equal MediaInfo's.
    EXPECT_TRUE(native || !c.Answers);
    if (native) {
      EXPECT_EQ(*native, MediaInfoEntryFields(path));
    }
  }
}

TEST(MediaInfoTexts, BitRatesLengthsAndChannels) {
  // A unit changes above its limit, not at it: 10000 stays in b/s and 10001 becomes kb/s. The
  // number of decimals is chosen before rounding, so 99951 gives "100.0" with its decimal while
  // 117755 gives "118". Exact ties go to the even digit: 64.25 to 64.2, 64.75 to 64.8, 100.5 to
  // 100. Zero and negative rates give no text.
  const std::pair<int64_t, const char*> rates[] = {
      {0, ""},           {-5, ""},           {1, "1 b/s"},          {10000, "10 000 b/s"},   {10001, "10.0 kb/s"},
      {99950, "99.9 kb/s"}, {99951, "100.0 kb/s"}, {117755, "118 kb/s"}, {1411200, "1 411 kb/s"},
      {64250, "64.2 kb/s"}, {64750, "64.8 kb/s"}, {100500000, "100 Mb/s"},
      {10000000, "10 000 kb/s"}, {19767456, "19.8 Mb/s"}, {1399285262, "1 399 Mb/s"}};
  for (const auto& [bps, text] : rates) EXPECT_EQ(MediaInfoBitRateText(bps), QString(text)) << bps;
  EXPECT_EQ(MediaInfoDurationText(0), "00:00:00.000");
  // Hours run on past a day: 3471 hours are 12,495,600,000 ms, and the remaining 528,116 ms are 8
  // minutes and 48.116 seconds.
  EXPECT_EQ(MediaInfoDurationText(12496128116), "3471:08:48.116");
  EXPECT_EQ(MediaInfoChannelsText(1), "1 channel");
  EXPECT_EQ(MediaInfoChannelsText(6), "6 channels");
}

TEST_F(OggValues, WorkersGiveTheDefaultSpeedsValuesForWavAndMp4) {
  const QString d = FDir.path() + "/";
  RunFfmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-ac", "2", "-ar", "48000", "-c:a", "ac3", "-f", "spdif",
             d + "ac3.spdif"});
  // ffmpeg counts its DTS encoder as experimental and refuses it without -strict -2.
  RunFfmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-ac", "2", "-c:a", "dca", "-strict", "-2", d + "dts.dts"});
  const QString jpeg = d + "cover.jpg";
  RunFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x64", "-frames:v", "1", jpeg});
  QStringList files{
      Make("s16.wav", {"-c:a", "pcm_s16le", "-ac", "2"}),
      Make("s24.wav", {"-c:a", "pcm_s24le", "-ar", "48000", "-ac", "6"}),
      Make("u8.wav", {"-c:a", "pcm_u8", "-ar", "8000"}),
      Make("f32.wav", {"-c:a", "pcm_f32le"}),
      Make("adpcm.wav", {"-c:a", "adpcm_ms"}),
      Make("mulaw.wav", {"-c:a", "pcm_mulaw"}),
      Make("mp3.wav", {"-c:a", "libmp3lame"}),
      Make("rf64.wav", {"-c:a", "pcm_s16le", "-rf64", "always"}),
      Make("long.wav", {"-c:a", "pcm_s16le", "-ar", "8000"}, 200),
      Make("lc.m4a", {"-c:a", "aac"}),
      Make("fast.m4a", {"-c:a", "aac", "-b:a", "192k", "-ac", "2", "-movflags", "+faststart"}),
      Make("alac.m4a", {"-c:a", "alac"}),
      Make("frag.m4a", {"-c:a", "aac", "-movflags", "frag_keyframe+empty_moov"}),
      Make("six.m4a", {"-c:a", "aac", "-ac", "6"}),
      Make("low.m4a", {"-c:a", "aac", "-ar", "8000", "-b:a", "16k"}),
      Make("mp3.m4a", {"-c:a", "libmp3lame", "-f", "mp4"}),
      Make("long.m4a", {"-c:a", "aac", "-b:a", "256k"}, 300),
  };
  // AC-3 and DTS carried as PCM: found by looking into the samples, also
  // after 64 KB of silence (where the lowest speed no longer looks).
  RunFfmpeg({"-f", "s16le", "-ar", "48000", "-ac", "2", "-i", d + "ac3.spdif", "-c:a", "pcm_s16le", d + "ac3.wav"});
  RunFfmpeg({"-f", "s16le", "-ar", "44100", "-ac", "2", "-i", d + "dts.dts", "-c:a", "pcm_s16le", d + "dts.wav"});
  // 65,536 bytes are 16,384 whole stereo frames of 16 bits, about 0.37 s at 44.1 kHz, so the
  // stream after them keeps its alignment to the samples.
  const QByteArray silence(65536, '\0');
  for (const char* kind : {"ac3", "dts"}) {
    // The comparison goes through QString to compare the text; two plain char pointers would
    // compare addresses.
    WriteAll(d + kind + ".raw", silence + ReadAll(d + kind + (kind == QString("ac3") ? ".spdif" : ".dts")));
    RunFfmpeg({"-f", "s16le", "-ar", "44100", "-ac", "2", "-i", d + kind + ".raw", "-c:a", "pcm_s16le",
               d + kind + "-late.wav"});
    files << d + kind + "-late.wav";
  }
  RunFfmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-i", jpeg, "-map", "0", "-map", "1", "-c:a", "aac", "-c:v",
             "copy", "-disposition:v", "attached_pic", d + "cover.m4a"});
  // Two sound tracks of different lengths, 2 and 3 seconds, so that taking values from the wrong
  // one shows.
  RunFfmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-f", "lavfi", "-i", "sine=f=220:duration=3", "-map", "0",
             "-map", "1", "-c:a", "aac", d + "two.m4a"});
  RunFfmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-f", "lavfi", "-i", "color=c=red:s=64x64:d=2", "-c:a", "aac",
             "-c:v", "mpeg4", "-shortest", d + "video.mp4"});
  files << d + "ac3.wav" << d + "dts.wav" << d + "cover.m4a" << d + "two.m4a" << d + "video.mp4";
  // An MP3 after each, read as at the default speed.
  const QString vbr = Make("vbr.mp3", {"-c:a", "libmp3lame", "-q:a", "2", "-write_xing", "0"}, 4);
  const QString worker = qEnvironmentVariable("VV_BIN_DIR") + "/velvanne-mediainfo";
  // Declared before the reader that holds its address, so it is destroyed after it.
  TMediaInfoWorkers processes(worker);
  ASSERT_TRUE(processes.Running());
  TMediaInfoReader there(&processes);
  // Given no workers, this reader supplies the reference values.
  TMediaInfoReader here(nullptr);
  const auto fields = [](const TMediaInfoValues& v) {
    return QStringList{v.Duration3, v.Bitrate, v.Channels, v.Codec, v.SampleRate, v.Format};
  };
  for (const QString& file : files) {
    SCOPED_TRACE(file.toStdString());
    // The container decides, not the codec: mp3.m4a holds MP3 sound and still counts as MP4.
    EXPECT_EQ(IsMp4File(file), !file.endsWith(".wav"));
    // The MP3 goes through the same reader right after each file, so a ParseSpeed left lowered by
    // an MP4 would show in its values. It has no Xing header, so its head does not tell the length
    // or the average bit rate.
    for (const QString& f : {file, vbr}) {
      TMediaInfoValues a, b;
      there.Start(f, TMediaInfoRead::Entry);
      here.Start(f, TMediaInfoRead::Entry);
      ASSERT_TRUE(there.Finish(a));
      ASSERT_TRUE(here.Finish(b));
      // Two reads that found nothing would have equal, empty fields and pass the comparison below.
      EXPECT_FALSE(b.Format.isEmpty());
      EXPECT_EQ(fields(a), fields(b));
    }
  }
  EXPECT_FALSE(IsMp4File(vbr));
}

TEST(QuickMediaInfoValues, HoldOnlyWhereTheFramesAddNothing) {
  const auto values = [](const char* format, const char* rate) {
    TMediaInfoValues v;
    // Set here so that the cases differ in format and rate alone; the default values checked last
    // stand for a file that was never read.
    v.Opened = true;
    v.Format = format;
    v.SampleRate = rate;
    return v;
  };
  EXPECT_TRUE(QuickValuesHold(values("AAC", "44100")));
  EXPECT_TRUE(QuickValuesHold(values("ALAC", "96000")));
  EXPECT_FALSE(QuickValuesHold(values("AAC", "24000")));  // may hide SBR
  EXPECT_FALSE(QuickValuesHold(values("AAC", "48000 / 24000")));
  // The same rate that passes for AAC above, so here the format alone rules the quick values out.
  EXPECT_FALSE(QuickValuesHold(values("MPEG Audio", "44100")));
  EXPECT_FALSE(QuickValuesHold(values("AC-3", "48000")));
  EXPECT_FALSE(QuickValuesHold(TMediaInfoValues()));
}
