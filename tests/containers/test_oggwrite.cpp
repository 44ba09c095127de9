/*
 * Runs the Ogg tag writer on copies of real Opus, Vorbis and Theora files in a temporary directory
 * and judges the result from three sides: outside tools, a second load by the library, and the raw
 * bytes. Most tests go through one path: copy a fixture, load it into a TOpusTag, change fields,
 * save to the same path, then compare. The inode tells how a save was done, because an in-place
 * save keeps it and a rewrite through a temporary file brings a new one. Audio hashes and
 * reference bytes have to be taken before the save, as the save replaces the file they come from.
 */
#include "containers/OggVorbisAndOpusTagLibrary.h"
#include "platform/core/SafeFile.h"
#include "test_fault_saves.h"
#include "test_ogg_checks.h"
#include "test_oggflac_fixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace oggflac;

namespace {
// Two calls around a save show whether the file was patched or replaced: an equal number means the
// same file was written into, a different one means another file now carries the name.
ino_t Inode(const QString& path) {
  // The word struct is needed because a function of the same name hides the type. Zeroing makes a
  // path that cannot be looked up give 0 instead of leftover stack bytes.
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  return st.st_ino;
}

// Loads, changes and saves; the object is returned for further checks.
std::unique_ptr<TOpusTag> LoadChangeSave(const QString& path, const std::function<void(TOpusTag&)>& change,
                                         int32_t expected = 0) {
  // The checks here are EXPECT, not ASSERT, because gtest's ASSERT macros return without a value
  // and so cannot be used in a function that returns the tag. A failed load is therefore reported
  // and the change and save still run.
  auto tag = std::make_unique<TOpusTag>();
  EXPECT_EQ(tag->LoadFromFile(path), 0);
  change(*tag);
  EXPECT_EQ(tag->SaveToFile(path), expected) << path.toStdString();
  return tag;
}

// Adds a picture that is large next to the text fields, so the comment packet has to be split over
// many pages. Size and colour depth are given by hand and are not read from the PNG.
void AddNoiseCover(TOpusTag& tag) {
  TMemoryStream png(ReadAll(Fixture("noise.png")));
  TOpusVorbisCoverArtInfo info;
  info.PictureType = 3;
  info.MIMEType = "image/png";
  info.Description = "noise";
  info.Width = info.Height = 96;
  info.ColorDepth = 24;
  tag.AddCoverArtFrame(&png, info);
}
}  // namespace

// After a save every outside tool accepts the file, reads our fields, and
// the decoded audio is the same; saving again changes nothing.
TEST(OggWriter, SavedFilesPassTheOutsideChecks) {
  // One directory serves all six cases, so the saved files are still there for the joint page
  // check after the loop.
  QTemporaryDir dir;
  struct TCase {
    const char* Name;
    bool Cover;  // add a big cover (the comment then spans many pages) or drop them
  };
  const TCase cases[] = {{"tags.opus", true}, {"tags.ogg", true}, {"bigcomment.ogg", false},
                         {"pic3.opus", false}, {"pic2.opus", true}, {"theora.ogv", false}};
  QStringList paths;
  for (const TCase& c : cases) {
    const QString path = CopyFixture(c.Name, dir.path());
    // Taken before the save, since afterwards the path holds the new file and there would be
    // nothing left to compare with.
    const QByteArray audio = DecodedAudioMd5(path);
    auto tag = LoadChangeSave(path, [&](TOpusTag& t) {
      // The last two characters take 2 and 3 bytes in UTF-8, so a writer that counted characters
      // instead of bytes would get the field length wrong.
      t.SetTextFrameText("TITLE", QString::fromUtf8("Neuer Titel \xc3\xa4\xe2\x82\xac"));
      t.AddTextFrame("Lower", "case name");
      // An empty value is legal in a comment field and must survive as "EMPTYVALUE=", which the
      // comparison with mutagen below covers.
      t.AddTextFrame("EMPTYVALUE", "");
      if (c.Cover) AddNoiseCover(t);
      else t.DeleteAllCoverArts();
    });
    // An empty string from the checker means no complaint; any text it returns is printed by the
    // failing comparison.
    EXPECT_EQ(OggInfoProblems(path), "") << c.Name;
    EXPECT_EQ(DecodedAudioMd5(path), audio) << c.Name;
    EXPECT_FALSE(QFile::exists(path + "~"));
    TOpusTag reread;
    // ASSERT leaves the whole test, not just this case, because nothing below means anything when
    // the saved file does not load.
    ASSERT_EQ(reread.LoadFromFile(path), 0) << c.Name;
    ExpectSameAsMutagen(reread, path);
    // The field was written as "TITLE" and is looked up as "title": names in these comments are
    // matched without regard to case.
    EXPECT_EQ(reread.ReadFrameByNameAsText("title"), QString::fromUtf8("Neuer Titel \xc3\xa4\xe2\x82\xac"));
    EXPECT_EQ(reread.FrameExists("LOWER"), reread.FrameExists("Lower"));
    // Compared with the count in the saved object and not with 1, because a fixture may bring
    // pictures of its own beside the added one.
    EXPECT_EQ(reread.CoverArtCount(), c.Cover ? tag->CoverArtCount() : 0);
    // Two more saves of the same object leave the same bytes.
    const QByteArray first = ReadAll(path);
    EXPECT_EQ(tag->SaveToFile(path), 0);
    EXPECT_EQ(ReadAll(path), first) << c.Name;
    EXPECT_EQ(tag->SaveToFile(path), 0);
    EXPECT_EQ(ReadAll(path), first) << c.Name;
    paths << path;
  }
  // The checker takes all paths at once and gives back one string per file, in order, so the
  // expected value is a list of six empty strings.
  EXPECT_EQ(OggPageProblems(paths), QStringList(paths.size(), QString()));
}

// Follows one file through three saves: the first rewrites it, the second keeps the page sizes and
// patches it, and the third makes the comment longer and rewrites it again.
TEST(OggWriter, InPlaceOnlyWhenTheNewPagesHaveTheOldSize) {
  QTemporaryDir dir;
  const QString path = CopyFixture("tags.opus", dir.path());
  // Read before the first save; each later comparison uses the number found after the step before
  // it.
  const ino_t original = Inode(path);
  // opusenc leaves 512 bytes of padding in the packet: the new one is smaller.
  LoadChangeSave(path, [](TOpusTag&) {});
  EXPECT_NE(Inode(path), original);
  const ino_t rewritten = Inode(path);
  const QByteArray before = ReadAll(path);
  TOpusTag tag;
  ASSERT_EQ(tag.LoadFromFile(path), 0);
  // Everything before this offset is header, everything from it on is audio. An in-place save may
  // change bytes only on the left side.
  const int64_t tagEnd = tag.Info.TagEndPos;
  tag.SetTextFrameText("TITLE", "Opus Tytle");  // same length
  ASSERT_EQ(tag.SaveToFile(path), 0);
  EXPECT_EQ(Inode(path), rewritten);
  const QByteArray after = ReadAll(path);
  ASSERT_EQ(after.size(), before.size());
  // Proves that the save did write something; without it an unchanged file would pass the inode
  // and size checks too.
  EXPECT_NE(after.left(tagEnd), before.left(tagEnd));
  // With equal page counts no audio page needs a new number or checksum, so the rest must match
  // byte for byte.
  EXPECT_EQ(after.mid(tagEnd), before.mid(tagEnd));
  // The new title has 26 characters instead of 10, so the comment packet grows by 16 bytes and the
  // old pages no longer have the right size.
  tag.SetTextFrameText("TITLE", "A longer title than before");
  ASSERT_EQ(tag.SaveToFile(path), 0);
  EXPECT_NE(Inode(path), rewritten);
  EXPECT_EQ(OggPageProblems(path), "");
  EXPECT_FALSE(QFile::exists(path + "~"));
}

// A failing write, sync or rename anywhere in a save fails the save, and the
// file stays byte for byte as it was, without a temporary file beside it.
TEST(OggWriter, EveryFailedWriteSyncOrRenameKeepsTheOriginal) {
  QTemporaryDir dir;
  // In place needs a file this writer laid out: save it once first.
  const QString laidOut = CopyFixture("tags.opus", dir.path(), "laidout.opus");
  LoadChangeSave(laidOut, [](TOpusTag&) {});
  struct TCase {
    QString Source;
    std::function<void(TOpusTag&)> Change;
    // How a save without a fault is expected to end: true when the inode stays, false when the
    // file is replaced. Both ways must survive the same faults.
    bool InPlace;
  };
  const TCase cases[] = {
      {Fixture("tags.opus"), [](TOpusTag& t) { t.SetTextFrameText("TITLE", "x"); }, false},
      {laidOut, [](TOpusTag& t) { t.SetTextFrameText("TITLE", "Opus Tytle"); }, true},
      {Fixture("bigcomment.ogg"), [](TOpusTag& t) { t.AddTextFrame("MORE", "y"); }, false},
      {Fixture("theora.ogv"), [](TOpusTag& t) { t.AddTextFrame("MORE", QString(9000, u'z')); }, false},
  };
  for (const TCase& c : cases) {
    const QString path = dir.filePath("target" + QFileInfo(c.Source).suffix());
    // Each kind of operation is tried by itself, so a failure message names both the kind and the
    // position of the fault.
    for (auto op : kFaultOps) {
      // The k-th operation of the kind is made to fail, with k counting up until a save needs
      // fewer than k of them. With three writes in a save, k = 1, 2 and 3 fail and k = 4 runs
      // through and ends the loop. The 5000 only stops a loop that would not end.
      for (int k = 1; k < 5000; ++k) {
        // QFile::copy refuses to overwrite, so the target of the round before has to go first.
        QFile::remove(path);
        QFile::copy(c.Source, path);
        const QByteArray original = ReadAll(path);
        // Read after the copy, because each round creates a new file with an inode of its own.
        const ino_t inode = Inode(path);
        // A new object for each round, so no state from a failed save can carry over into the next
        // one.
        TOpusTag tag;
        ASSERT_EQ(tag.LoadFromFile(path), 0);
        c.Change(tag);
        const auto [result, fired] = SaveWithFault(op, k, [&] { return tag.SaveToFile(path); });
        EXPECT_FALSE(QFile::exists(path + "~"));
        // No fault came up, so this was an ordinary save: it must succeed and take the way the
        // case names. The next kind of operation follows.
        if (!fired) {
          EXPECT_EQ(result, 0);
          EXPECT_EQ(Inode(path) == inode, c.InPlace) << path.toStdString();
          break;
        }
        EXPECT_NE(result, 0) << int(op) << " " << k;
        // This holds for the in-place case too, where the failing write hits the target itself:
        // the old bytes must be back when SaveToFile returns. ASSERT stops here because later
        // rounds would only repeat the message.
        ASSERT_EQ(ReadAll(path), original) << path.toStdString() << " op " << int(op) << " k " << k;
      }
    }
  }
}

// The usual temporary name is the path with "~" added. When that name is taken the save must still
// succeed, and the file that holds it must come out unchanged.
TEST(OggWriter, AnExistingTemporaryNameIsNeverTouched) {
  QTemporaryDir dir;
  const QString path = CopyFixture("tags.ogg", dir.path());
  WriteAll(path + "~", "someone else's file");
  // 5000 characters do not fit the old pages, so the save has to rewrite the file and needs a
  // temporary one.
  LoadChangeSave(path, [](TOpusTag& t) { t.AddTextFrame("MORE", QString(5000, u'm')); }, 0);
  TOpusTag back;
  ASSERT_EQ(back.LoadFromFile(path), 0);
  EXPECT_EQ(back.ReadFrameByNameAsText("MORE"), QString(5000, u'm'));
  EXPECT_EQ(ReadAll(path + "~"), "someone else's file");
}

// A raw recording stopped mid-page, or trailing bytes that are no page, keep
// their tail as it stands.
TEST(OggWriter, TailThatIsNoWholePageIsKept) {
  QTemporaryDir dir;
  const QByteArray whole = ReadAll(Fixture("tags.opus"));
  // Cutting 100 bytes leaves the last page with a header that promises more data than follows.
  const QByteArray cut = whole.left(whole.size() - 100);
  // 3 + 125 = 128 bytes, the fixed size of an ID3v1 tag at the end of a file.
  const QByteArray id3v1 = "TAG" + QByteArray(125, 'v');
  // Each pair holds the file and the part of it that must come through as it stands: the broken
  // page from its "OggS" on, or the 128 bytes behind the last whole page.
  const std::pair<QByteArray, QByteArray> cases[] = {{cut, cut.mid(cut.lastIndexOf("OggS"))}, {whole + id3v1, id3v1}};
  for (const auto& [bytes, tail] : cases) {
    const QString path = dir.filePath("rec.opus");
    WriteAll(path, bytes);
    LoadChangeSave(path, [](TOpusTag& t) { t.SetTextFrameText("TITLE", "Recorded"); });
    // The tail is compared raw, so even the page number in the cut page's header must stay as it
    // was. A new checksum could not be worked out for it, as part of its data is gone.
    EXPECT_TRUE(ReadAll(path).endsWith(tail));
    EXPECT_EQ(OggPageProblems(path), "");
    TOpusTag reread;
    ASSERT_EQ(reread.LoadFromFile(path), 0);
    EXPECT_EQ(reread.ReadFrameByNameAsText("TITLE"), "Recorded");
  }
}

// A damaged file whose first bytes claim another stream version: the pages
// a save makes from that header as a template must be version 0 pages, or
// the next load's page walk takes them for bytes between pages and the file
// saved no longer loads.  The bytes are a fuzzer's find.
TEST(OggWriter, PagesMadeFromAnotherVersionsHeaderAreVersionZero) {
  const QByteArray bytes = QByteArray::fromBase64(
    "T2dnUxEAAAIAAAAAAAAAANsboAcAAAAAVjfH5QEeAXZvcmJpcwAAAAABQB8AAAAAAACwNgAAAAAAAJkBT2dnUwAAAAAAAAAA"
    "AADbG6AHAQAAAArxPlQLW////////////7UDdm9yYmlzNAAAAFhpcGguT3JnIGxpYlZvcmJpcyBJIDIwMjAwNzA0IChSZWR1"
    "Y2luZyBFbnZpcm9ubWVudCkCAAAABwAAAHRpdGxlPVQIAAAAYXJ0aXN0PUEBBXZvcmJpcxJCQ1YBAAABAAxSFCElGVNKYwiV"
    "UlIpBR1jUFtHHWPUOUYhZBBTiEkZpXtPKpVYSsgRUlgpRR1TTFNJlVKWKUUdYxRTSCFT1jFloXMUS4ZJCSVsTa50FkvomWOW"
    "MUYdY85aSp1j1jFFHWNSUkmhcxg6ZiVkFDpGxehifDA6laJCKL7H3lLpLYWKW4q91xpT6y2EGEtpwQhhc+211dxKasUYY4wx"
    "xsXiUyiC0JBVAAABAABABAFCQ1YBAAoAAMJQDEVRgNCQVQBABgCAABRFcRTHcRxHkiTLAkJDVgEAQAAAAgAAKI7hKJIjSZJk"
    "WZZlWZameZaouaov+64u667t6roOhIasBADIAAAYhiGH3knMkFOQSSYpVcw0CKH1DjnlFGTSUsaYYoxRzpBTDDEFMYbQKYUQ"
    "1E45pQwiCENInWTOIEs96OBi5zgQGrIiAIgCAACMQYwhxpBzDEoGIXKOScggRM45KZ2UTEoorbSWSQktldYi55yUTkompbQW"
    "UsuklNZCKwUAAAQ4AAAEWAiFhqwIAKIAABCDkFJIKcSUYk4xh5RSjinHkFLMOcWYcowx6CBUzDHIHIRIKcUYc0455iBkDCrm"
    "HIQMMgEAAAEOAAABFkKhISsCgDgBAIMkaZqlaaJoaZooeqaoqqIoqqrleabpmaaqeqKpqqaquq6pqq5sebCwsLCwsLCwsLCw"
    "sLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwsLCwnml6pqiqnimq"
    "qqmqrmuqquuKqmrLpqvatumqtuzKsm67sqzbnqrKtqm6sm6qrm27smzrrizbuuR5quqZput6pum6quvasuq6su2ZpuuKqivb"
    "puvKsuvKtq3Ksq5rpum6oqvarqm6su3Krm27sqz7puvqturKuq7Ksu7btq77sq0Lu+i6tq7Krq6rsqzrsi3rtmzbQsnzVNUy"
    "Tdf1TNN1Vde1bdV1bVszTdc1XVeWRdV1ZdWVdV11ZVv3TNN1TVeVZdNVZVmVZd12ZVeXRde1bVWWfV11ZV+Xbd33ZVnXfdN1"
    "dVuVZdtXZVn3ZV33hVm3fd1TVVs3XVfXTdfVfVvXfWG2bd8XXVfXVdnWhVWWdd/WfWWYdZ0wuq6uq7bs66os676u68Yw67ow"
    "rLpt/K6tC8Or68ax676u3L6Patu+8Oq2Mby6bhy7sBu/7fvGsamqbZuuq+umK+u6bOu+b+u6cYyuq+uqLPu66sq+b+u68Ou+"
    "Lwyj6+q6Ksu6sNqyr8u6Lgy7rhvDatvC7tq6cMyyLgy37yvHrwtD1baF4dV1o6vbxm8Lw9I3dr4AAIABBwCAABPKQKEhKwKA"
    "OAEABiEIFWMQKsYghBBSCiGkVDEGIWMOSsYclBBKSSGU0irGIGSOScgckzEQSmiplNBKKKWlUEpLoZTWUmotptRaDKG0FEpp"
    "rZTSWmopttRSbBVjEDLnpGSOSSiltFZKaSlzTErGoKQOQiqlpNJKSa1lzknJoKPSOUippNJSSam1UEproZTWSkqxpdJKba3F"
    "GkppLaTSWkmptdRSba21WiPGIGSMQcmck1JKSamU0lrmnJQOOiqZg5JKKamVklKsmJPSQSglg4xKSaW1kkoroZTWSkqxhVJa"
    "a63VmFJLNZSSWkmpxVBKa621GlMrNYVQUgultBZKaa21VmtqLbZQQmuhpBZLKjG1FmNtrcUYSmmtpBJbKanFFluNrbVYU0s1"
    "lpJibK3V2EotOdZaa0ot1tJSjK21mFtMucVYaw0ltBZKaa2U0lpKrcXWWq2hlNZKKrGVklpsrdXYWow1lNJiKSm1kEpsrbVY"
    "W2w1ppZibLHVWFKLMcZYc0u11ZRai621WEsrNcYYa2415VIAAMCAAwBAgAlloNCQlQBAFAAAYAxjjEFoFHLMOSmNUs45JyVz"
    "DkIIKWXOQQghpc45CKW01DkHoZSUQikppRRbKCWl1losAACgwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAQAgwAZNicUBCg1ZCQBEAQAgxijFGITGIKUYg9AYoxRjECqlGHMOQqUUY85B"
    "yBhzzkEpGWPOQSclhBBCKaWEEEIopZQCAAAKHAAAAmzQlFgcoNCQFQFAFAAAYAxiDDGGIHRSOikRhExKJ6WREloLKWWWSool"
    "xsxaia3E2EgJrYXWMmslxtJiRq3EWGIqAADswAEA7MBCKDRkJQCQBwBAGKMUY845ZxBizDkIITQIMeYchBAqxpxzDkIIFWPO"
    "OQchhM455yCEEELnnHMQQgihgxBCCKWU0kEIIYRSSukghBBCKaV0EEIIoZRSCgAAKnAAAAiwUWRzgpGgQkNWAgB5AACAMUo5"
    "JyWlRinGIKQUW6MUYxBSaq1iDEJKrcVYMQYhpdZi7CCk1FqMtXYQUmotxlpDSq3FWGvOIaXWYqw119RajLXm3HtqLcZac865"
    "AADcBQcAsAMbRTYnGAkqNGQlAJAHAEAgLaQUY4w5h5RijDHnnENKMcaYc84pxhhzzjnnFGOMOeecc4wx55xzzjnGmHPOOeec"
    "c84556CDkDnnnHPQQeicc845CCF0zjnnHIQQCgAAKnAAAAiwUWRzgpGgQkNWAgDhAACAMZRSSimllFJKqKOUUkoppZRSAiGl"
    "lFJKKaWUUkoppZRSSimllFJKKaWUUkoppZRSSimllFJKKaWUUkoppZRSSimllFJKKaWUUkoppZRSSimllFJKK6WUUkoppZRS"
    "SimllFJKKaWUUkoppZRSSimllFJKKaWUUkoppZRSSimVUkoppZRSSimllFJKKaUAIN8KBwD/BxtnWEk6KxwNLjRkJQAQDgAA"
    "GMMYhIw5JyWlhjEIpXROSkklNYxBKKVzElJKKYPQWmqlpNJSShmElGILIZWUWgqltFZrKam1lFIoKcUaS0qppdYy5ySkklpL"
    "rbaYOQelpNZaaq3FEEJKsbXWUmuxdVJSSa211lptLaSUWmstMsbWYmwlpZZaa6nF1lpMqbUWW0stxtZiS63F2GKLMcYaCwDg"
    "bnAAgEiwcYaVpLPC0eBCQ1YCACEBAAQySjnnnIMQQgghUoox56CDEEIIIURKMeacgxBCCCGEjDHnIIQQQgihlJAx5hyEEEII"
    "IYRSOucghFBKCaWUUkrnHIQQQgillFJKCSGEEEIopZRSSikhhBBKKaWUUkopJYQQQiillFJKKaWEEEIopZRSSimllBBCKKWU"
    "UkoppZQSQgihlFJKKaWUUkIIpZRSSimllFJKKCGEUkoppZRSSgkllFJKKaWUUkopIZRSSimllFJKKaUAAIADBwCAACPoJKPK"
    "Imw04cIDEAAAAAIAAkwAgQGCglEIAoQRCAAAAAAACAD4AABICoCIiGjmDA4QEhQWGBocHiAiJAAAAAAAAAAAAAAAAARPZ2dT"
    "AARABgAAAAAAANsboAcCAAAAc09nZ1MAAgAAAAAAAAAAcwGyXQAAAABIB08UARNPcHVzSGVhZAEBOAFAHwAAAAAAT2dnUwAA"
    "AAAAAAAAAABzAbJdAQAAAEMGVBoE/////k9wdXNUYWdzHwAAAGxpYm9wdXMgMS4zLjEsIGxpYm9wdXNlbmMgMC4yLgAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAPU5sCBEQEBEREBMUnpiZdeUN7CsAAACoqDS59BummZmzk1cAsAUAAAAAiHAJ"
    "opmZdeUVACgAAAAAgLBSAKaZmbOTVwDQBQAAAADI5p0CppmZs5NXAHAFAAAAAOiHmQCmmZmzk1cAcAEAAAAA/XwGntBQeM0r"
    "ALgSAAAAsTWJ+425BIbMkyNfrwDgNgAAACAInMbW2QAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAE9nZ1MABLgmAAAA"
    "AAAAcwGyXQIAAACFMr9IC3tcW1lZW1VWU1KB+LSvyqrJJMSJoFLzCU5v3iXk0x3Qhuf/vd9DESmc0e42Kkd5f1QlRSn/ZtKm"
    "jm/iFr63ZzhC+A99McDgl70tl48WwvVskxK2/KCubikychXYM/zSV7+xsujo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo"
    "6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6Ojo6OjAEdfgzRF3FfXv3xflbRU/hLEX"
    "UvUqPLD9W7BZOvuG7dSAdYNt+LOIDQr4tvGobNqFD6jIPIv4QszJZTsecX5TVuGjq11FE/xeG/A/u4zN7nJvp23663+VkS2Z"
    "65CotLwweYrdVENYE3Es6k8V5/Mt1MuOPFqZvWobKq9ulKcto674sE3PM+a3a46LnX0KR0nkcq24gIMhObXURUocXjeVQ9mP"
    "XRrs1VRQPoWMlM06P7J4/0JANV2XxOxr6NU9qnf2x9F6qJYWk3Lee9Lcihhjozk9llKin/S0fyeu+La2HEdrH+S057wpaHvp"
    "qP2yv2ntp/1nGuieuJ2bGEq60Jj+s2NquJycKocmDA==");
  // Checks the literal itself: a line lost or changed in length would otherwise turn this into a
  // test of some other file.
  ASSERT_EQ(bytes.size(), 4063);
  QTemporaryDir dir;
  const QString path = dir.filePath("version.ogg");
  WriteAll(path, bytes);
  TOpusTag tag;
  // The damaged file has to load, or the save below would not get as far as making pages from its
  // header.
  ASSERT_EQ(tag.LoadFromFile(path), 0);
  // 4063 % 5000 gives 4063 characters, enough to make the comment packet much larger than the one
  // in the file.
  tag.AddTextFrame("TITLE", QString(int(bytes.size() % 5000), u't'));
  ASSERT_EQ(tag.SaveToFile(path), 0);
  TOpusTag reread;
  EXPECT_EQ(reread.LoadFromFile(path), 0);
}

// Two complete Ogg files one after the other form a chain, and tags belong to the first link only.
TEST(OggWriter, ChainedFileKeepsItsLaterLinks) {
  QTemporaryDir dir;
  const QByteArray second = ReadAll(Fixture("bigcomment.ogg"));
  const QString path = dir.filePath("chained.ogg");
  WriteAll(path, ReadAll(Fixture("tags.ogg")) + second);
  // 3000 characters make the first link grow, so everything behind its header moves within the
  // file.
  LoadChangeSave(path, [](TOpusTag& t) { t.AddTextFrame("LINK", QString(3000, u'l')); });
  // The second link has its own page numbers starting at 0. Renumbering must stop where the first
  // link ends, or these bytes would differ.
  EXPECT_TRUE(ReadAll(path).endsWith(second));
  EXPECT_EQ(OggInfoProblems(path), "");
  EXPECT_EQ(OggPageProblems(path), "");
}

// Offsets in the file are shifted by the ID3v2 tag in front, so the save has to find the first
// page behind the tag and carry the tag over unchanged.
TEST(OggWriter, LeadingID3v2TagStaysInFront) {
  QTemporaryDir dir;
  const QByteArray id3 = ID3v2Tag(QByteArray(300, 'i'), 4);
  const QByteArray ogg = ReadAll(Fixture("tags.opus"));
  const QString path = dir.filePath("id3.opus");
  WriteAll(path, id3 + ogg);
  LoadChangeSave(path, [](TOpusTag& t) { t.AddTextFrame("BEHIND", "the tag"); });
  const QByteArray after = ReadAll(path);
  ASSERT_TRUE(after.startsWith(id3));
  // The pages are checked in a copy without the ID3v2 tag, so that the outside tools get a file
  // that starts with an Ogg page.
  const QString bare = dir.filePath("bare.opus");
  WriteAll(bare, after.mid(id3.size()));
  EXPECT_EQ(OggPageProblems(bare), "");
  EXPECT_EQ(OggInfoProblems(bare), "");
  TOpusTag reread;
  ASSERT_EQ(reread.LoadFromFile(path), 0);
  EXPECT_EQ(reread.ReadFrameByNameAsText("BEHIND"), "the tag");
  // Every page carries the serial of the file's first page.
  const uint32_t serial = TOggHeader::FromBytes(ogg.constData(), ogg.size()).Serial;
  // The search runs over the whole file. The ID3v2 tag in front is filled with the letter i, so it
  // gives no false "OggS". Starting again at at + 1 keeps the same match from being found twice.
  for (qsizetype at = after.indexOf("OggS"); at >= 0; at = after.indexOf("OggS", at + 1))
    EXPECT_EQ(TOggHeader::FromBytes(after.constData() + at, after.size() - at).Serial, serial);
}

// Only ASCII letters are upper-cased: a Unicode mapping changes the byte
// length the page sizes were computed with.
TEST(OggWriter, FieldNamesAreUpperCasedInAsciiOnly) {
  QTemporaryDir dir;
  const QString path = CopyFixture("tags.opus", dir.path());
  LoadChangeSave(path, [](TOpusTag& t) {
    // The literal is split because a hex escape takes every hex digit that follows: without the
    // break, \x9f and the letter e would be read as one number.
    t.AddTextFrame(QString::fromUtf8("stra\xc3\x9f" "e"), "1");
    // The first character is the "fi" ligature, 3 bytes in UTF-8. Unicode upper-casing would make
    // it "FI", 2 bytes, and the packet would come out one byte shorter than planned.
    t.AddTextFrame(QString::fromUtf8("\xef\xac\x81x"), "2");
  });
  // Only the ASCII letters around the two special characters have changed; the bytes c3 9f and ef
  // ac 81 are the ones that went in.
  EXPECT_TRUE(ReadAll(path).contains("STRA\xc3\x9f" "E=1"));
  EXPECT_TRUE(ReadAll(path).contains("\xef\xac\x81X=2"));
  const QByteArray saved = ReadAll(path);
  const ino_t inode = Inode(path);
  TOpusTag again;
  ASSERT_EQ(again.LoadFromFile(path), 0);
  // Loading and saving without a change must come to the same result, so the stored names have to
  // pass through the upper-casing unaltered.
  ASSERT_EQ(again.SaveToFile(path), 0);
  EXPECT_EQ(Inode(path), inode);  // the same size: in place
  EXPECT_EQ(ReadAll(path), saved);
  EXPECT_EQ(OggPageProblems(path), "");
}

// Goes through the padding field's life: it fills the space left in the old pages, is kept very
// small when there is none, and vanishes once padding is switched off.
TEST(OggWriter, PaddingFieldFillsTheOldSpace) {
  QTemporaryDir dir;
  const QString path = CopyFixture("tags.opus", dir.path());
  const ino_t inode = Inode(path);
  auto tag = LoadChangeSave(path, [](TOpusTag& t) {
    t.WritePadding = true;
    t.PaddingSizeToWrite = 2048;
  });
  EXPECT_EQ(Inode(path), inode);  // the smaller packet was padded to the old size
  const QString padding = tag->ReadFrameByNameAsText("PADDING");
  // The size depends on how much room the fixture leaves, so only a lower bound is checked, and
  // the next line checks that the whole value is "#".
  EXPECT_GT(padding.size(), 100);
  EXPECT_EQ(padding, QString(padding.size(), u'#'));
  // A comment is a pair of name and value. The padding has to be the last one, behind all real
  // fields.
  EXPECT_EQ(MutagenTags(path)["comments"].toArray().last().toArray()[0].toString(), "PADDING");
  EXPECT_EQ(OggPageProblems(path), "");
  // Nothing fits: a budget below 13 counts as 13 and a field of 2 "#" is added.
  auto small = LoadChangeSave(path, [](TOpusTag& t) {
    // The file now holds the padding of the save before. It is removed so that the field found
    // afterwards can only come from this save.
    t.DeleteFrameByName("PADDING");
    // 3000 characters are more than the old pages can take, so no padding size could keep the file
    // in place.
    t.AddTextFrame("GROWN", QString(3000, u'g'));
    t.WritePadding = true;
    t.PaddingSizeToWrite = 5;
  });
  EXPECT_EQ(small->ReadFrameByNameAsText("PADDING"), "##");
  // With the defaults a padding field read from the file is dropped.
  auto plain = LoadChangeSave(path, [](TOpusTag&) {});
  EXPECT_EQ(plain->FrameExists("PADDING"), -1);
  TOpusTag reread;
  ASSERT_EQ(reread.LoadFromFile(path), 0);
  EXPECT_EQ(reread.FrameExists("PADDING"), -1);
}

// Saves objects that never loaded anything onto an existing file: its comments are replaced by
// those of the object, while the vendor string is taken over from the file.
TEST(OggWriter, FreshObjectsKeepTheirOrderAndFindAVendor) {
  QTemporaryDir dir;
  const QString path = CopyFixture("tags.ogg", dir.path());
  TOpusTag fresh;
  fresh.AddTextFrame("TITLE", "one");
  // The same name twice is allowed and must give two fields, in the order in which they were
  // added.
  fresh.AddTextFrame("TITLE", "two");
  ASSERT_EQ(fresh.SaveToFile(path), 0);
  const QJsonArray comments = MutagenTags(path)["comments"].toArray();
  // Exactly two: the comments the fixture had are gone, as the fresh object does not know them.
  ASSERT_EQ(comments.size(), 2);
  EXPECT_EQ(comments[0].toArray()[1].toString(), "one");
  EXPECT_EQ(comments[1].toArray()[1].toString(), "two");
  // The save also puts the vendor it found in the target into the object itself.
  EXPECT_TRUE(fresh.VendorString.startsWith("Xiph.Org libVorbis"));
  // Empties the vendor in the file, so that the next fresh object finds none in either place and
  // the fallback text is used.
  ASSERT_EQ(Mutagen({"vendor", path, ""}).ExitCode, 0);
  TOpusTag none;
  none.AddTextFrame("TITLE", "three");
  ASSERT_EQ(none.SaveToFile(path), 0);
  EXPECT_EQ(MutagenTags(path)["vendor"].toString(), "Unknown vendor");
  EXPECT_EQ(OggInfoProblems(path), "");
}

// One object works on the path and the other on a stream with the same bytes. With equal changes,
// both ways must give the same file.
TEST(OggWriter, SaveToStreamWritesWhatSaveToFileWrites) {
  QTemporaryDir dir;
  for (const char* name : {"tags.opus", "bigcomment.ogg"}) {
    const QString path = CopyFixture(name, dir.path());
    TMemoryStream stream(ReadAll(path));
    TOpusTag a, b;
    ASSERT_EQ(a.LoadFromFile(path), 0);
    ASSERT_EQ(b.LoadFromStream(stream), 0);
    a.AddTextFrame("X", "y");
    b.AddTextFrame("X", "y");
    ASSERT_EQ(a.SaveToFile(path), 0);
    ASSERT_EQ(b.SaveToStream(stream), 0);
    EXPECT_EQ(stream.Data(), ReadAll(path)) << name;
    // The stream is rewound after the save, so a caller can read or load it again straight away.
    EXPECT_EQ(stream.Position(), 0);
  }
}

// Three targets that are turned down, each with its own result: 4 for a file that is not there, 9
// for one that is not Ogg and 65535 for a header that ends too early. None of them may leave a
// trace on disk.
TEST(OggWriter, RefusedTargetsStayUntouched) {
  QTemporaryDir dir;
  TOpusTag tag;
  tag.AddTextFrame("TITLE", "t");
  EXPECT_EQ(tag.SaveToFile(dir.filePath("missing.opus")), 4);
  EXPECT_FALSE(QFile::exists(dir.filePath("missing.opus")));
  const QString flac = CopyFixture("tags.flac", dir.path());
  EXPECT_EQ(tag.SaveToFile(flac), 9);
  EXPECT_EQ(ReadAll(flac), ReadAll(Fixture("tags.flac")));
  // A header cut short is not rewritten.
  TOpusTag whole;
  ASSERT_EQ(whole.LoadFromFile(Fixture("pic3.opus")), 0);
  const QString cut = dir.filePath("cut.opus");
  // The whole file is loaded only to learn where its header ends. A cut 1000 bytes before that
  // point lies inside the header, so the comment is incomplete.
  const QByteArray bytes = ReadAll(Fixture("pic3.opus")).left(whole.Info.TagEndPos - 1000);
  WriteAll(cut, bytes);
  EXPECT_EQ(tag.SaveToFile(cut), 65535);
  EXPECT_EQ(ReadAll(cut), bytes);
  EXPECT_FALSE(QFile::exists(cut + "~"));
}

// Padding after the last field that runs onto further pages belongs to the
// header: a save leaves no orphaned continuation pages behind.
TEST(OggWriter, PacketPaddingOnLaterPagesIsPartOfTheHeader) {
  // Copies the number as it lies in memory, which gives the low byte first on a little-endian
  // machine, as the packet needs it.
  auto le32 = [](uint32_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
  // The packet is built by hand: 37 bytes of signature, vendor and one field, followed by 9000
  // zero bytes, 9037 in all. The field count is 1, so a reader that stops after the last field
  // ends long before the packet does.
  const QByteArray packet =
      "OpusTags" + le32(6) + "vendor" + le32(1) + le32(11) + "TITLE=Short" + QByteArray(9000, '\0');
  TMemoryStream file(ReadAll(Fixture("tags.opus")));
  TOpusTag original;
  ASSERT_EQ(original.LoadFromStream(file), 0);
  TOGGStream pager(&file);
  TMemoryStream out, tag(packet);
  file.SetPosition(0);
  // Copies everything in front of the comment's first page, which includes the identification
  // header on page 0.
  ASSERT_TRUE(out.CopyFrom(file, original.Info.SPagePos));
  const int32_t pages = pager.CreateTagStream(tag, out, 1);
  // 9037 bytes would fit on a single Ogg page, which can hold 255 * 255 = 65025. The pager closes
  // its pages much earlier, and that is what puts padding onto later pages here.
  ASSERT_EQ(pages, 3);
  const int64_t headerEnd = out.Size();
  // The copy above moved the position, so it is set to the first audio page before the rest is
  // renumbered.
  file.SetPosition(original.Info.TagEndPos);
  TOGGStream rest(&file);
  // The header now takes pages 0 to 3, so the audio has to go on with 4.
  ASSERT_TRUE(rest.ReNumberPages(pages + 1, file, out));
  QTemporaryDir dir;
  const QString path = dir.filePath("padded.opus");
  WriteAll(path, out.Data());
  // The handmade file must be valid before the save, or the checks after it would prove nothing.
  ASSERT_EQ(OggInfoProblems(path), "");
  TOpusTag padded;
  ASSERT_EQ(padded.LoadFromFile(path), 0);
  // The identification page and the three comment pages. A count that stopped at the last field
  // would be lower.
  EXPECT_EQ(padded.Info.HeaderOggPageCount, 4);
  EXPECT_EQ(padded.Info.TagEndPos, headerEnd);
  const QByteArray audio = DecodedAudioMd5(path);
  ASSERT_EQ(padded.SaveToFile(path), 0);
  EXPECT_EQ(OggInfoProblems(path), "");
  EXPECT_EQ(OggPageProblems(path), "");
  EXPECT_EQ(DecodedAudioMd5(path), audio);
  // 8 signature + 4 vendor length + 6 vendor + 4 field count + 4 field length + 11 field = 37
  // bytes. The 9000 zero bytes are gone from the packet.
  EXPECT_EQ(OggPacketSizes({path}).value(0).value(1), 8 + 4 + 6 + 4 + 4 + 11);
}

// Vorbis keeps no padding field: zero bytes after the framing bit make a
// shorter comment fill the old pages.
TEST(OggWriter, VorbisZeroPaddingFillsTheOldSpace) {
  QTemporaryDir dir;
  const QString path = CopyFixture("tags.ogg", dir.path());
  const ino_t inode = Inode(path);
  const QByteArray audio = DecodedAudioMd5(path);
  auto tag = LoadChangeSave(path, [](TOpusTag& t) {
    // Only the switch is set, with no size: filling up the old pages does not need one.
    t.WritePadding = true;
    t.SetTextFrameText("TITLE", "Ogg");
  });
  EXPECT_EQ(Inode(path), inode);
  EXPECT_EQ(OggInfoProblems(path), "");
  EXPECT_EQ(OggPageProblems(path), "");
  EXPECT_EQ(DecodedAudioMd5(path), audio);
  TOpusTag reread;
  ASSERT_EQ(reread.LoadFromFile(path), 0);
  EXPECT_EQ(reread.ReadFrameByNameAsText("TITLE"), "Ogg");
  // The setup data must come back without the zero bytes, or the padding would grow into it with
  // each save.
  EXPECT_EQ(reread.VorbisData.Data(), tag->VorbisData.Data());
  // Without padding the same change rewrites the file.
  LoadChangeSave(path, [](TOpusTag& t) { t.SetTextFrameText("TITLE", "O"); });
  // The object above had padding switched on only for itself. This one has the default, so the
  // shorter packet makes smaller pages and the file is replaced.
  EXPECT_NE(Inode(path), inode);
  EXPECT_EQ(OggInfoProblems(path), "");
}

namespace {
// An oggenc file with its comment and setup packets on pages of their own
// and 718 bytes that are no page either between those two pages ("header")
// or between two audio pages ("audio").
const char* const kJunkBetweenPages = R"PY(
import sys
from mutagen.ogg import OggPage
src, out, where = sys.argv[1:4]
fh = open(src, "rb")
pages = []
while True:
    try:
        pages.append(OggPage(fh))
    except EOFError:
        break
comment, setup = OggPage.to_packets([pages[1]])
def page(packets, sequence):
    p = OggPage()
    p.serial, p.sequence, p.packets = pages[0].serial, sequence, packets
    return p
junk = (b"JUNK, NO PAGE. " * 50)[:718]
parts = [pages[0].write(), page([comment], 1).write()]
if where == "header":
    parts.append(junk)
parts.append(page([setup], 2).write())
for i, p in enumerate(pages[2:]):
    if where == "audio" and i == 2:
        parts.append(junk)
    p.sequence = 3 + i
    parts.append(p.write())
open(out, "wb").write(b"".join(parts))
)PY";
}  // namespace

// Bytes between pages, which players pass over, are passed over by the page
// walk too: the setup packet and the audio come through a save unchanged.
TEST(OggWriter, BytesBetweenPagesAreNoPage) {
  QTemporaryDir dir;
  const QString wav = dir.filePath("ten.wav");
  const QString clean = dir.filePath("clean.ogg");
  // Ten seconds of stereo sound give enough audio pages for the script to place its junk in front
  // of the third one.
  ASSERT_EQ(oggflac::Run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=330:duration=10", "-ac", "2", wav})
                .ExitCode,
            0);
  ASSERT_EQ(oggflac::Run("oggenc", {"-Q", "-t", "Old title", wav, "-o", clean}).ExitCode, 0);
  const QByteArray audio = DecodedAudioMd5(clean);
  TOpusTag plain;
  // Supplies the setup data of the clean file, which both damaged versions are compared with.
  ASSERT_EQ(plain.LoadFromFile(clean), 0);
  for (const char* where : {"header", "audio"}) {
    SCOPED_TRACE(where);
    const QString path = dir.filePath(QString(where) + ".ogg");
    // The script splits the page that holds both packets into pages 1 and 2 and numbers the audio
    // from 3. The junk goes between 1 and 2 for "header", or between 4 and 5 for "audio".
    const TRunResult made = oggflac::Run("/usr/bin/python3", {"-c", kJunkBetweenPages, clean, path, where});
    ASSERT_EQ(made.ExitCode, 0) << made.Err.toStdString();
    // Makes sure that the decoder itself skips the junk, so a difference after the save can only
    // come from the save.
    ASSERT_EQ(DecodedAudioMd5(path), audio);
    const QByteArray before = ReadAll(path);
    auto tag = LoadChangeSave(path, [](TOpusTag& t) { t.SetTextFrameText("TITLE", "New title"); });
    // If the junk were read as packet data, it would turn up in the setup data and this comparison
    // would fail.
    EXPECT_EQ(tag->VorbisData.Data(), plain.VorbisData.Data());
    EXPECT_EQ(DecodedAudioMd5(path), audio);
    EXPECT_TRUE(MutagenComments(MutagenTags(path)).contains("TITLE=New title"));
    TOpusTag reread;
    ASSERT_EQ(reread.LoadFromFile(path), 0);
    EXPECT_EQ(reread.ReadFrameByNameAsText("TITLE"), "New title");
    EXPECT_EQ(reread.VorbisData.Data(), plain.VorbisData.Data());
    const QByteArray after = ReadAll(path);
    if (QString(where) == "header") {
      // The junk stood inside the old header pages, which are rewritten.
      EXPECT_EQ(OggInfoProblems(path), "");
      EXPECT_EQ(OggPageProblems(path), "");
      EXPECT_FALSE(after.contains("JUNK"));
    } else {
      // The junk stays where it stood, and the pages after it are renumbered.
      EXPECT_EQ(after.size() - after.indexOf("JUNK"), before.size() - before.indexOf("JUNK"));
      const qsizetype junk = after.indexOf("JUNK");
      // The junk text holds no "OggS", so the first match behind it is the start of the next page.
      const qsizetype next = after.indexOf("OggS", junk);
      ASSERT_GT(next, 0);
      TOggHeader previous;
      // Steps from page to page by each page's own size. The walk ends at the junk, and previous
      // is then the last page in front of it.
      for (qsizetype at = 0; at < junk; at += qsizetype(OggPageSize(previous)))
        previous = TOggHeader::FromBytes(after.constData() + at, after.size() - at);
      const TOggHeader h = TOggHeader::FromBytes(after.constData() + next, after.size() - next);
      // The junk takes up no number: the pages on both sides of it follow each other directly.
      EXPECT_EQ(h.PageNumber, previous.PageNumber + 1);
      // The page number is covered by the checksum, so a renumbered page needs a new one even
      // though its audio is unchanged.
      EXPECT_EQ(OggPageChecksum(after.mid(next, qsizetype(OggPageSize(h)))), h.Checksum);
    }
  }
}
