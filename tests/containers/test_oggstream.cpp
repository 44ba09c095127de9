/*
 * Checks how packets are cut into Ogg pages, how pages are found again and how they are
 * renumbered. SplitPages walks the written bytes by their headers, checksums are computed again,
 * and mutagen reads the results back as files. Pagers that only write have no source stream and
 * take the first page header of a real file, which gives them a serial number. Pagers that read
 * share a memory stream with the test, so its position matters between steps.
 */
#include "containers/OGGStream.h"
#include "test_oggflac_fixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace oggflac;

namespace {
struct TPage {
  TOggHeader Header;
  QByteArray Bytes;
};

// Splits bytes into pages by their own headers (test side, no library code).
std::vector<TPage> SplitPages(const QByteArray& bytes) {
  std::vector<TPage> pages;
  qsizetype at = 0;
  // The fixed part of a page header is 27 bytes, so fewer cannot start a page. The walk steps from
  // page to page without searching, so bytes must begin on a page boundary.
  while (at + 27 <= bytes.size()) {
    const TOggHeader h = TOggHeader::FromBytes(bytes.constData() + at, bytes.size() - at);
    const qsizetype size = OggPageSize(h);
    // A last page cut short is left out, so the result can cover less than the input.
    if (at + size > bytes.size()) break;
    pages.push_back({h, bytes.mid(at, size)});
    at += size;
  }
  return pages;
}

TOggHeader FirstHeaderOf(const QString& path) {
  const QByteArray bytes = ReadAll(path);
  return TOggHeader::FromBytes(bytes.constData(), bytes.size());
}

// Gives 3, 10, 17 and so on, wrapping at 256. As 7 is odd, the row repeats only after 256 bytes,
// so neighbouring full 255-byte segments differ.
QByteArray Pattern(qsizetype n) {
  QByteArray b(n, '\0');
  for (qsizetype i = 0; i < n; ++i) b[i] = char(i * 7 + 3);
  return b;
}

}  // namespace

TEST(OggPages, ChecksumOfRealPagesMatchesTheStoredOne) {
  for (const char* name : {"tags.opus", "tags.ogg", "tags.oga"}) {
    const auto pages = SplitPages(ReadAll(Fixture(name)));
    ASSERT_GT(pages.size(), 2u) << name;
    // Bytes still holds the stored checksum, so the function has to count that field as zero, as
    // the Ogg format does.
    for (const TPage& p : pages) EXPECT_EQ(OggPageChecksum(p.Bytes), p.Header.Checksum) << name;
  }
}

// One packet cut into pages: the predicted size is what is written, every
// page is well formed, and mutagen reads the packet back whole.
TEST(OggPages, OnePacketIntoPagesAsPredicted) {
  QTemporaryDir dir;
  TOGGStream pager(nullptr);
  pager.FirstOGGHeader = FirstHeaderOf(Fixture("tags.opus"));
  struct TCase {
    qsizetype Size;
    int64_t Expected;  // -1: only compared with the prediction
    std::vector<int> LastLacing;
  };
  // A packet ends with a lacing value below 255, so 255 bytes need the values 255 and 0: 27 + 2 +
  // 255 = 284. With 4335 bytes, 17 full segments, the closing 0 still fits on the same page: 27 +
  // 18 + 4335 = 4380. One byte more opens a second page: 2 * 27 + 18 + 4336 = 4408.
  const TCase cases[] = {{0, 0, {}},           {1, 29, {1}},       {254, 282, {254}}, {255, 284, {255, 0}},
                         {4335, 4380, {255, 0}}, {4336, 4408, {1}}, {8670, -1, {255, 0}}, {8671, -1, {1}},
                         {70000, -1, {}}};
  QStringList files;
  QList<QList<int>> expected;
  for (const TCase& c : cases) {
    TMemoryStream tag(Pattern(c.Size)), out;
    const int32_t pages = pager.CreateTagStream(tag, out, 0);
    EXPECT_EQ(out.Size(), pager.CalculateWrappedStreamSize(c.Size)) << c.Size;
    if (c.Expected >= 0) {
      EXPECT_EQ(out.Size(), c.Expected) << c.Size;
    }
    const auto split = SplitPages(out.Data());
    ASSERT_EQ(int32_t(split.size()), pages) << c.Size;
    for (size_t i = 0; i < split.size(); ++i) {
      const TOggHeader& h = split[i].Header;
      EXPECT_EQ(h.PageNumber, i);
      EXPECT_EQ(h.AbsolutePosition, 0);
      EXPECT_EQ(h.TypeFlag, i == 0 ? 0 : kOggContinued);
      EXPECT_EQ(h.Serial, pager.FirstOGGHeader.Serial);
      EXPECT_EQ(OggPageChecksum(split[i].Bytes), h.Checksum);
    }
    if (!c.LastLacing.empty()) {
      const TOggHeader& last = split.back().Header;
      const int n = int(c.LastLacing.size());
      ASSERT_GE(last.Segments, n);
      for (int i = 0; i < n; ++i) EXPECT_EQ(last.LacingValues[last.Segments - n + i], c.LastLacing[i]) << c.Size;
    }
    // Size 0 writes no page, so mutagen has nothing to read. Both lists skip it and stay in step.
    if (c.Size == 0) continue;
    files << dir.filePath(QString("packet%1.ogg").arg(c.Size));
    WriteAll(files.back(), out.Data());
    expected << QList<int>{int(c.Size)};
  }
  EXPECT_EQ(OggPageProblems(files), QStringList(files.size(), QString()));
  EXPECT_EQ(OggPacketSizes(files), expected);
}

// Two packets: the first ends on a page that also carries the second, and a
// second packet too long for the page's 255 lacing values goes on after it.
TEST(OggPages, TwoPacketsIntoPagesAsPredicted) {
  QTemporaryDir dir;
  TOGGStream pager(nullptr);
  pager.FirstOGGHeader = FirstHeaderOf(Fixture("tags.ogg"));
  pager.FirstOGGHeader.PageNumber = 0;
  // 300 bytes take 2 lacing values and 70,000 take 275, together more than the 255 of one page.
  // 4335 is 17 * 255, so that first packet needs a closing 0 before the second starts.
  const std::pair<int, int> cases[] = {{300, 100}, {0, 500}, {4335, 10}, {5000, 3000}, {300, 70000}, {9000, 200000}};
  QStringList files;
  QList<QList<int>> expected;
  for (const auto& [first, second] : cases) {
    TMemoryStream tag(Pattern(first + second)), out;
    const int32_t pages = pager.CreateTagStreamVorbis(first, tag, out);
    EXPECT_EQ(out.Size(), pager.CalculateWrappedStreamSizeVorbis(first, first + second)) << first << "+" << second;
    const auto split = SplitPages(out.Data());
    ASSERT_EQ(int32_t(split.size()), pages);
    // A page has at most 255 lacing values of at most 255 each, so 65,025 bytes of data.
    for (const TPage& p : split) EXPECT_LE(OggPageDataSize(p.Header), 255 * 255);
    files << dir.filePath(QString("packets%1-%2.ogg").arg(first).arg(second));
    WriteAll(files.back(), out.Data());
    // An empty first packet is expected to leave no lacing value, so mutagen sees only the second.
    expected << (first > 0 ? QList<int>{first, second} : QList<int>{second});
  }
  EXPECT_EQ(OggPageProblems(files), QStringList(files.size(), QString()));
  EXPECT_EQ(OggPacketSizes(files), expected);
  TMemoryStream tag(Pattern(400)), out;
  // 300 is 255 + 45, and the value below 255 closes the first packet; 100 then closes the second
  // on the same page.
  ASSERT_EQ(pager.CreateTagStreamVorbis(300, tag, out), 1);
  const TOggHeader h = SplitPages(out.Data()).at(0).Header;
  ASSERT_EQ(h.Segments, 3);
  EXPECT_EQ(std::vector<int>(h.LacingValues, h.LacingValues + 3), (std::vector<int>{255, 45, 100}));
}

TEST(OggPages, FindingPagesByNumberEndsAtTheEnd) {
  const QByteArray bytes = ReadAll(Fixture("tags.opus"));
  const auto split = SplitPages(bytes);
  TMemoryStream file(bytes);
  TOGGStream pages(&file);
  TMemoryStream page;
  // GetPage counts from 1, while split counts from 0: page 3 is split[2].
  EXPECT_FALSE(pages.GetPage(0, page));
  EXPECT_TRUE(pages.GetPage(1, page));
  EXPECT_EQ(page.Data(), split[0].Bytes);
  TMemoryStream data;
  EXPECT_TRUE(pages.GetPageData(3, data));
  EXPECT_EQ(data.Data(), split[2].Bytes.mid(OggPageHeaderSize(split[2].Header)));
  TMemoryStream none;
  EXPECT_FALSE(pages.GetPage(int64_t(split.size()) + 1, none));
  // A last page cut short: the walk still ends.
  TMemoryStream cut(bytes.left(bytes.size() - 5));
  TOGGStream cutPages(&cut);
  EXPECT_FALSE(cutPages.GetPage(100000, none));
  // With 5 bytes gone the last page is no longer whole, so asking for it by its own number fails
  // too.
  EXPECT_FALSE(cutPages.GetPage(int64_t(split.size()), none));
}

TEST(OggPages, NextPageHeaderChecksTheCapturePattern) {
  TMemoryStream file(QByteArray("NotAnOggPage") + ReadAll(Fixture("tags.ogg")));
  TOGGStream pages(&file);
  TOggHeader h;
  EXPECT_FALSE(pages.GetNextPageHeader(h, nullptr));
  // A failed look leaves both the position and the page count as they were.
  EXPECT_EQ(file.Position(), 0);
  EXPECT_EQ(pages.LastPageQueried, 0);
  file.SetPosition(12);
  EXPECT_TRUE(pages.GetNextPageHeader(h, nullptr));
  EXPECT_EQ(file.Position(), 12 + OggPageSize(h));
  EXPECT_EQ(pages.LastPageQueried, 1);
}

// Renumbering copies a file's pages with new numbers; other streams of a
// chained file and a tail cut off mid-page stay byte for byte.
TEST(OggPages, RenumberingTouchesOnlyItsOwnStream) {
  const QByteArray one = ReadAll(Fixture("tags.ogg"));
  const QByteArray two = ReadAll(Fixture("bigcomment.ogg"));
  // Streams are told apart by serial number. With equal serials the pages of the second file would
  // be renumbered along with the first.
  ASSERT_NE(FirstHeaderOf(Fixture("tags.ogg")).Serial, FirstHeaderOf(Fixture("bigcomment.ogg")).Serial);
  const QByteArray chained = one + two + two.left(100);
  TMemoryStream source(chained), dest;
  TOGGStream pages(&source);
  ASSERT_TRUE(pages.ReNumberPages(7, source, dest));
  ASSERT_EQ(dest.Size(), chained.size());
  const auto before = SplitPages(one), after = SplitPages(dest.Data().left(one.size()));
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].Header.PageNumber, 7 + i);
    EXPECT_EQ(OggPageChecksum(after[i].Bytes), after[i].Header.Checksum);
    // The page number and the checksum lie in the 27 fixed bytes; the lacing values and data after
    // them must not change.
    EXPECT_EQ(after[i].Bytes.mid(27), before[i].Bytes.mid(27));
  }
  EXPECT_EQ(dest.Data().mid(one.size()), two + two.left(100));
}

TEST(OggPages, TheoraShiftLeavesOtherStreamsAlone) {
  const QByteArray bytes = ReadAll(Fixture("theora.ogv"));
  const TOggHeader first = FirstHeaderOf(Fixture("theora.ogv"));
  TMemoryStream source(bytes), dest;
  TOGGStream pages(&source);
  ASSERT_TRUE(pages.ReNumberPagesTheora(3, source, dest));
  const auto before = SplitPages(bytes), after = SplitPages(dest.Data());
  ASSERT_EQ(before.size(), after.size());
  int shifted = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    if (before[i].Header.Serial == first.Serial) {
      // The shift is added to the page's old number, unlike ReNumberPages, which counts up from
      // its start value.
      EXPECT_EQ(after[i].Header.PageNumber, before[i].Header.PageNumber + 3);
      EXPECT_EQ(OggPageChecksum(after[i].Bytes), after[i].Header.Checksum);
      ++shifted;
    } else {
      EXPECT_EQ(after[i].Bytes, before[i].Bytes);
    }
  }
  EXPECT_GT(shifted, 0);
  EXPECT_LT(shifted, int(after.size()));
}

TEST(OggPages, RenumberingInPlaceFromZero) {
  QByteArray bytes = ReadAll(Fixture("tags.opus"));
  const auto before = SplitPages(bytes);
  TMemoryStream stream(bytes);
  TOGGStream pages(&stream);
  // Source and target are the same stream. The 6 is the last number to give out, so pages 0 and 1
  // become 5 and 6 and the third stays as it was.
  ASSERT_TRUE(pages.ReNumberPages(5, 6, stream));  // the first two pages only
  ASSERT_EQ(stream.Size(), bytes.size());
  const auto after = SplitPages(stream.Data());
  EXPECT_EQ(after[0].Header.PageNumber, 5u);
  EXPECT_EQ(after[1].Header.PageNumber, 6u);
  EXPECT_EQ(after[2].Bytes, before[2].Bytes);
  stream.SetPosition(0);
  TOGGStream all(&stream);
  // With -1 there is no last number, so the run goes to the end and undoes the change above.
  ASSERT_TRUE(all.ReNumberPages(0, -1, stream));
  QTemporaryDir dir;
  WriteAll(dir.filePath("r.opus"), stream.Data());
  EXPECT_EQ(OggPageProblems(dir.filePath("r.opus")), "");
  EXPECT_EQ(stream.Data(), bytes);  // a file numbered from 0 comes out as it was
}
