/*
 * Tests reading and writing of WAV tags: the INFO list, the "bext" and "cart" records and the
 * format data, in RIFF and RF64 files. Reading is checked against ffprobe and against files put
 * together chunk by chunk. Saving is checked by walking the chunks of the result, by loading it
 * again and by comparing the audio bytes. The stream helpers keep small cases in memory, while the
 * cases about locks, temporary names and failing writes use real files in a temporary directory.
 * TWAVTag answers with result codes, and the tests fix their meaning.
 */
#include "containers/WAVTagLibrary.h"

#include "platform/core/SafeFile.h"
#include "test_fault_saves.h"
#include "test_wav_fixtures.h"

#include <QFileInfo>
#include <QJsonArray>
#include <fcntl.h>
#include <unistd.h>

using namespace wavwma;

namespace {

const TWavFixtures& F() { return Checked(WavFixtures()); }

// ffprobe's names for the INFO items the player reads.
const std::vector<std::pair<QString, QString>> kInfoToFfprobe = {
    {"INAM", "title"}, {"IART", "artist"}, {"IPRD", "album"}, {"ICMT", "comment"},
    {"IGNR", "genre"}, {"ICRD", "date"},   {"IPRT", "track"}};

// Asks for the five entries needed and takes the first stream. If ffprobe finds none, the object
// is empty and the comparisons fail on zeros.
QJsonObject FirstStream(const QString& path) {
  return FfprobeJson(path, "stream=sample_rate,channels,bits_per_sample,bit_rate,duration")
      .value("streams").toArray().at(0).toObject();
}

// ffprobe writes the sample rate, bit rate and duration as JSON strings but channels and bits as
// numbers, hence the two ways of reading them.
void ExpectAttributesMatchFfprobe(const TWAVTag& tag, const QString& path) {
  const QJsonObject s = FirstStream(path);
  EXPECT_EQ(tag.Attributes.SamplesPerSec, s.value("sample_rate").toString().toUInt()) << path.toStdString();
  EXPECT_EQ(tag.Attributes.Channels, s.value("channels").toInt());
  EXPECT_EQ(tag.Attributes.BitsPerSample, s.value("bits_per_sample").toInt());
  EXPECT_NEAR(tag.PlayTime, s.value("duration").toString().toDouble(), 1e-3);
  // The library counts in whole kbit/s, so the division drops the rest: 1411200 bit/s becomes
  // 1411.
  EXPECT_EQ(tag.BitRate, s.value("bit_rate").toString().toInt() / 1000);
}

// Tests change only copies, because the fixtures are shared by all of them. EXPECT is used since a
// function with a return value cannot use ASSERT.
QString Copy(const QTemporaryDir& dir, const QString& from, const QString& name) {
  const QString to = dir.filePath(name);
  EXPECT_TRUE(CopyFile(from, to));
  return to;
}

int LoadBytes(TWAVTag& tag, const QByteArray& bytes) {
  TMemoryStream s(bytes);
  return tag.LoadFromStream(s);
}

// The bytes are the file to be saved onto, and the same stream holds the result afterwards. Empty
// input stands for a file that does not exist yet. The result code is passed out only when the
// caller asks for it.
QByteArray SaveBytes(TWAVTag& tag, const QByteArray& bytes, int* result = nullptr) {
  TMemoryStream s(bytes);
  const int r = tag.SaveToStream(s);
  if (result) *result = r;
  return s.Data();
}

}  // namespace

// --------------------------------------------------------------- reading

TEST(WAVRead, InfoAndAttributesMatchFfprobe) {
  for (const QString& path : {F().Info, F().Bext, F().RF64, F().Cart}) {
    TWAVTag tag;
    ASSERT_EQ(tag.LoadFromFile(path), 0) << path.toStdString();
    EXPECT_TRUE(tag.Loaded);
    EXPECT_EQ(tag.FileName, path);
    const QJsonObject tags = FfprobeFormatTags(path);
    int compared = 0;
    for (const auto& [item, key] : kInfoToFfprobe) {
      // In the bext fixture ffprobe fills comment and date from the bext record.
      if (!tags.contains(key) || (path == F().Bext && (key == "comment" || key == "date"))) continue;
      EXPECT_EQ(tag.ReadFrameByNameAsText(item), tags.value(key).toString()) << item.toStdString();
      ++compared;
    }
    // Keeps the loop from passing without comparing anything: the Info and Cart fixtures must
    // supply all seven items of the table, the others at least one.
    EXPECT_GE(compared, path == F().Info || path == F().Cart ? 7 : 1) << path.toStdString();
    ExpectAttributesMatchFfprobe(tag, path);
  }
}

TEST(WAVRead, ExtensibleFormatAndRF64SampleCount) {
  TWAVTag tag;
  ASSERT_EQ(tag.LoadFromFile(F().RF64), 0);
  EXPECT_EQ(tag.Attributes.FormatTag, 0xFFFE);
  // 16 bytes of plain format + 2 for the length of the extension + 22 of extension = 40.
  EXPECT_EQ(tag.Attributes.fmtSize, 40u);
  // Read from the extension, which can state fewer valid bits than the container size in
  // BitsPerSample.
  EXPECT_EQ(tag.Attributes.ValidBitsPerSample, 24);
  EXPECT_EQ(tag.SampleCount, 12000);
  // Plain PCM leaves the extension fields zero.
  ASSERT_EQ(tag.LoadFromFile(F().Info), 0);
  EXPECT_EQ(tag.Attributes.FormatTag, 1);
  EXPECT_EQ(tag.Attributes.fmtSize, 16u);
  EXPECT_EQ(tag.Attributes.cbSize, 0);
  EXPECT_EQ(tag.Attributes.ChannelMask, 0u);
}

TEST(WAVRead, BextMatchesFfprobe) {
  TWAVTag tag;
  ASSERT_EQ(tag.LoadFromFile(F().Bext), 0);
  ASSERT_TRUE(tag.BEXT.Loaded);
  EXPECT_FALSE(tag.CART.Loaded);
  const QJsonObject t = FfprobeFormatTags(F().Bext);
  EXPECT_EQ(tag.BEXT.Description(), t.value("comment").toString());
  EXPECT_EQ(tag.BEXT.Originator(), t.value("encoded_by").toString());
  EXPECT_EQ(tag.BEXT.OriginatorReference(), t.value("originator_reference").toString());
  EXPECT_EQ(tag.BEXT.OriginationDate(), t.value("date").toString());
  EXPECT_EQ(tag.BEXT.OriginationTime(), t.value("creation_time").toString());
  // ffprobe gives the value as text, so the number is turned into text as well.
  EXPECT_EQ(QString::number(tag.BEXT.TimeReference()), t.value("time_reference").toString());
  EXPECT_EQ(tag.BEXT.CodingHistory(), t.value("coding_history").toString());
  EXPECT_EQ(tag.BEXT.Version(), 1);
}

TEST(WAVRead, CartRecordFields) {
  TWAVTag tag;
  ASSERT_EQ(tag.LoadFromFile(F().Cart), 0);
  ASSERT_TRUE(tag.CART.Loaded);
  EXPECT_EQ(tag.CART.Version(), "0101");
  EXPECT_EQ(tag.CART.Title(), "Cart Title");
  EXPECT_EQ(tag.CART.Artist(), "Cart Artist");
  EXPECT_EQ(tag.CART.CutID(), "CUT-7");
  EXPECT_EQ(tag.CART.StartDate(), "2021-03-04");
  EXPECT_EQ(tag.CART.LevelReference(), 12345u);
  EXPECT_EQ(tag.CART.URL(), "http://example.invalid/cart");
  EXPECT_EQ(tag.CART.TagText(), "tag text");
  // The raw bytes keep the closing zero that the text form leaves out: 8 characters + 1 = 9. The
  // length is given because the literal would otherwise end at that zero.
  EXPECT_EQ(tag.CART.TagTextBytes, QByteArray("tag text\0", 9));
  TCART_TIMER t;
  ASSERT_TRUE(tag.CART.GetPostTimer(1, t));
  EXPECT_EQ(t.Usage, "SEC1");
  EXPECT_EQ(t.Value, 2000u);
}

// Each row spoils one thing in an otherwise small and complete file. 9 means no WAV file, 1 a file
// without an INFO list, 0xFFFF a damaged structure and 4 a file that cannot be opened.
TEST(WAVRead, ResultCodes) {
  const QByteArray fmt = Chunk("fmt ", PcmFmt());
  const QByteArray info = Chunk("LIST", "INFO" + Chunk("INAM", QByteArray("x\0", 2)));
  // The size is left at 0 here and is filled in by WithRiffSize once the chunks have been added.
  const QByteArray head = "RIFF" + LEBytes(0, 4) + "WAVE";
  QByteArray zeroFmt = PcmFmt();
  // In the format data 2 + 2 + 4 + 4 = 12 bytes come before this field: format, channels, sample
  // rate and byte rate.
  zeroFmt.replace(12, 2, LEBytes(0, 2));  // BlockAlign 0
  struct TCase {
    const char* What;
    QByteArray Bytes;
    int Result;
    bool BextLoaded;
  } cases[] = {
      {"not RIFF", QByteArray("RIFX\0\0\0\0WAVE", 12) + fmt, 9, false},
      {"not WAVE", WithRiffSize("RIFF1234AVI " + fmt + info), 9, false},
      {"bext without INFO", ReadAll(F().BextOnly), 1, false},
      {"bext shorter than its record", WithRiffSize(head + fmt + info + Chunk("bext", QByteArray(100, 'b'))), 0xFFFF,
       false},
      {"bext running past the end", WithRiffSize(head + fmt + info + "bext" + LEBytes(5000, 4) + QByteArray(700, 0)),
       0xFFFF, false},
      {"BlockAlign 0", WithRiffSize(head + Chunk("fmt ", zeroFmt) + info), 0xFFFF, false},
      {"no fmt", WithRiffSize(head + info), 0xFFFF, false},
      {"item larger than the file", WithRiffSize(head + fmt + "LIST" + LEBytes(100, 4) + "INFOINAM" + LEBytes(1 << 30, 4)),
       0xFFFF, false},
      {"empty", QByteArray(), 9, false},
  };
  for (const TCase& c : cases) {
    TWAVTag tag;
    EXPECT_EQ(LoadBytes(tag, c.Bytes), c.Result) << c.What;
    // Loaded is set by a full success only, so even result 1, where the file itself is sound,
    // leaves it false.
    EXPECT_EQ(tag.Loaded, c.Result == 0) << c.What;
    // A record that is too short or runs past the end must not be left half read in the object.
    EXPECT_EQ(tag.BEXT.Loaded, c.BextLoaded) << c.What;
  }
  TWAVTag tag;
  EXPECT_EQ(tag.LoadFromFile("/nonexistent/x.wav"), 4);
}

TEST(WAVRead, RF64UnknownDataSizeIsSteppedByDs64) {
  // INFO after the audio: only found when the walk steps over dataSize.
  const QByteArray audio(3001, '\x11');
  // Three numbers of 8 bytes, for file size, data size and sample count, then a 4-byte table
  // length of 0.
  const QByteArray ds64 = Chunk("ds64", LEBytes(0, 8) + LEBytes(audio.size(), 8) + LEBytes(1500, 8) + LEBytes(0, 4));
  // In RF64 both 32-bit sizes hold 0xFFFFFFFF, which says that the real values are in "ds64".
  QByteArray file = "RF64" + LEBytes(0xFFFFFFFF, 4) + "WAVE" + ds64 + Chunk("fmt ", PcmFmt()) + "data" +
                    LEBytes(0xFFFFFFFF, 4) + audio + QByteArray(1, '\0') +
                    Chunk("LIST", "INFO" + Chunk("INAM", QByteArray("after\0", 6)));
  // The file size is known only now. Its place is 12 bytes of file header + 8 bytes of chunk
  // header = 20, and like every RIFF size it leaves out the first 8 bytes.
  file.replace(20, 8, LEBytes(file.size() - 8, 8));
  TWAVTag tag;
  ASSERT_EQ(LoadBytes(tag, file), 0);
  EXPECT_EQ(tag.ReadFrameByNameAsText("INAM"), "after");
  EXPECT_EQ(tag.SampleCount, 1500);
  // 1500 samples at 8000 per second are 0.1875 seconds; the sample count comes from "ds64".
  EXPECT_DOUBLE_EQ(tag.PlayTime, 1500.0 / 8000);
  // Saved: the new INFO comes first, the audio is carried whole.
  tag.SetTextFrameText("INAM", "moved");
  int result = -1;
  const QByteArray saved = SaveBytes(tag, file, &result);
  ASSERT_EQ(result, 0);
  const TWalk w = Walk(saved);
  ASSERT_TRUE(w.Ok && w.RF64);
  EXPECT_EQ(w.RiffSize, static_cast<uint64_t>(saved.size() - 8));
  ASSERT_TRUE(w.Find("data"));
  // All 3001 bytes and no more: the pad byte does not belong to the data.
  EXPECT_EQ(w.Find("data")->Data, audio);
  // The old list behind the audio has been replaced, not left beside the new one.
  EXPECT_EQ(InfoItems(w).size(), 1u);
}

TEST(WAVRead, LeadingID3v2TagMovesTheWholeFile) {
  // A header of 10 bytes whose last byte, 0x14, announces the 20 bytes that follow. The RIFF
  // header therefore starts at offset 30.
  QByteArray id3 = QByteArray("ID3\x03\0\0\0\0\0\x14", 10) + QByteArray(20, '\0');
  const QByteArray wav = ReadAll(F().Info);
  TWAVTag tag;
  ASSERT_EQ(LoadBytes(tag, id3 + wav), 0);
  EXPECT_EQ(tag.ReadFrameByNameAsText("IPRD"), "Album");
  EXPECT_EQ(tag.Attributes.Channels, 2);
  tag.SetTextFrameText("IPRD", "Other");
  int result = -1;
  const QByteArray saved = SaveBytes(tag, id3 + wav, &result);
  ASSERT_EQ(result, 0);
  EXPECT_TRUE(saved.startsWith(id3));
  // Without the tag in front the rest must be a complete WAV file, with sizes counted from its own
  // start and not from that of the whole file.
  EXPECT_TRUE(Walk(saved.mid(id3.size())).Ok);
  ASSERT_EQ(LoadBytes(tag, saved), 0);
  EXPECT_EQ(tag.ReadFrameByNameAsText("IPRD"), "Other");
}

// --------------------------------------------------------------- items

TEST(WAVFrames, ItemLayoutTextAndLists) {
  // Checks the exact bytes of five items. Text is stored in ANSI where that is possible and in
  // UTF-8 otherwise, and ends with one zero byte that the item's size includes.
  TWAVTag tag;
  tag.AddTextFrame("INAM", "Hello");             // 5 ANSI characters: size 6, no pad
  tag.AddTextFrame("ICMT", "abcd");              // size 5: one pad byte
  tag.AddTextFrame("IART", "Пётр Чайковский");   // not ANSI: UTF-8
  tag.AddTextFrame("ISFT", "Café");              // ANSI: one byte for é
  // Each name=value entry becomes two lines, each ended by CR LF. The spaces after "c=" are a
  // value too and must not be trimmed.
  tag.SetListFrameText("IKEY", {"a=1", "b=2", "c=   "});
  int result = -1;
  const QByteArray saved = SaveBytes(tag, {}, &result);
  ASSERT_EQ(result, 0);
  const TWalk w = Walk(saved);
  ASSERT_TRUE(w.Ok);
  const auto items = InfoItems(w);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].second, QByteArray("Hello\0", 6));
  EXPECT_EQ(items[1].second, QByteArray("abcd\0", 5));
  EXPECT_EQ(items[2].second, QString("Пётр Чайковский").toUtf8() + QByteArray(1, '\0'));
  EXPECT_EQ(items[3].second, QByteArray("Caf\xE9\0", 5));
  // 6 bytes each for a and b, 3 + 5 for c with its three spaces, and the closing zero: 21.
  EXPECT_EQ(items[4].second, QByteArray("a\r\n1\r\nb\r\n2\r\nc\r\n   \r\n\0", 21));
  // The odd item is followed by one zero byte, and the LIST size counts it.
  const TWalkedChunk* list = w.Find("LIST");
  ASSERT_TRUE(list);
  // Behind the 4 bytes of "INFO" and the 14 of the first item. The size says 5 although 6 bytes
  // follow, since the pad byte is not counted in it.
  EXPECT_EQ(list->Data.mid(4 + 14, 14), QByteArray("ICMT\x05\0\0\0abcd\0\0", 14));
  EXPECT_EQ(list->Data.mid(4 + 28, 4), "IART");
  // The calculated size covers the items only; the 4 bytes more are the word "INFO".
  EXPECT_EQ(tag.CalculateTotalFramesSize() + 4, list->Data.size());
  // 4 + 14 + 14 + 38 + 14 + 30 = 114. The Russian name takes 28 bytes for its letters, one for the
  // space and one for the zero. The last two items have odd sizes, 5 and 21, and are counted with
  // their pad bytes.
  EXPECT_EQ(list->Data.size(), 4 + 14 + 14 + (8 + 30) + 14 + (8 + 22));
}

TEST(WAVFrames, ReadBackAndLookups) {
  TWAVTag tag;
  tag.AddTextFrame("INAM", "Hello");
  tag.AddTextFrame("IART", "Пётр");
  tag.AddTextFrame("ICMT", "x");
  tag.AddTextFrame("ICMT", "second");
  tag.SetListFrameText("IKEY", {"a=1", "b=2"});
  // The tag has not loaded this file, yet the list in the result holds the tag's own items in the
  // order they were added.
  QByteArray file = SaveBytes(tag, ReadAll(F().Sox));
  // A second INFO list is not read.
  file = WithRiffSize(file + Chunk("LIST", "INFO" + Chunk("IENG", "Bob")));
  TWAVTag back;
  ASSERT_EQ(LoadBytes(back, file), 0);
  EXPECT_EQ(back.ReadFrameByNameAsText("INAM"), "Hello");
  EXPECT_EQ(back.ReadFrameByNameAsText("inam"), "");  // identifiers are case-sensitive
  EXPECT_EQ(back.ReadFrameByNameAsText("IART"), "Пётр");
  // With two items of the same name, a lookup by name gives the first; the count below shows that
  // the second is there as well.
  EXPECT_EQ(back.ReadFrameByNameAsText("ICMT"), "x");
  EXPECT_EQ(back.FrameTypeCount("ICMT"), 2);
  QStringList list;
  ASSERT_TRUE(back.ReadFrameByNameAsList("IKEY", list));
  EXPECT_EQ(list, QStringList({"a=1", "b=2"}));
  EXPECT_FALSE(back.ReadFrameByNameAsList("NONE", list));
  // Only the first INFO list is read.
  EXPECT_EQ(back.FrameExists("IENG"), -1);
  // Items written by other programs: without their NUL the last character
  // stays; extra NULs are not part of the text.
  TWAVTag raw;
  ASSERT_EQ(LoadBytes(raw, WithRiffSize(QByteArray("RIFF\0\0\0\0WAVE", 12) + Chunk("fmt ", PcmFmt()) +
                                        Chunk("LIST", "INFO" + Chunk("IENG", "Bob") +
                                                          Chunk("ICOP", QByteArray("pad\0\0\0", 6))))),
            0);
  EXPECT_EQ(raw.ReadFrameByNameAsText("IENG"), "Bob");
  EXPECT_EQ(raw.ReadFrameByNameAsText("ICOP"), "pad");

  // Delete renumbers, Assign copies text and binary frames.
  ASSERT_TRUE(back.DeleteFrame(0));
  // Each frame carries its own position, so after a deletion those behind it have to move down by
  // one.
  EXPECT_EQ(back.Frames[0]->Index, 0);
  EXPECT_EQ(back.Frames[0]->Name, "IART");
  EXPECT_FALSE(back.DeleteFrame(99));
  EXPECT_FALSE(back.DeleteFrameByName("NONE"));
  TMemoryStream bin(QByteArray("\x01\x02\x03", 3));
  // The frame takes the bytes from the current position on, here 2 and 3, and the position is put
  // back to 1 afterwards.
  bin.SetPosition(1);
  const int bi = back.AddBinaryFrame("IBIN", bin, 2);
  EXPECT_EQ(bin.Position(), 1);
  TWAVTag copy;
  ASSERT_TRUE(copy.Assign(&back));
  // Copying sets text by name, so of two items with the same name only one is left, holding the
  // later text.
  EXPECT_EQ(copy.Count(), back.Count() - 1);  // the second ICMT replaced the first's text
  EXPECT_EQ(copy.ReadFrameByNameAsText("ICMT"), "second");
  EXPECT_EQ(copy.Frames[static_cast<size_t>(copy.FrameExists("IBIN"))]->Stream.Data(), QByteArray("\x02\x03", 2));
  EXPECT_EQ(back.Frames[static_cast<size_t>(bi)]->Format, TWAVTagFrameFormat::ffBinary2);
}

// --------------------------------------------------------------- saving

namespace {

// Touches all three kinds of tag at once. The cart title is set even where a fixture has no "cart"
// chunk, which makes the save create one.
void EditTags(TWAVTag& tag) {
  tag.SetTextFrameText("INAM", "Nouveau titre");
  tag.SetTextFrameText("IART", "Дмитрий");
  tag.SetTextFrameText("IPRD", "Album Two");
  tag.SetTextFrameText("ICMT", "abcd");  // odd size
  tag.BEXT.SetDescription("Saved description");
  tag.BEXT.SetOriginator("Velvanne");
  tag.BEXT.SetTimeReference(96000);
  tag.BEXT.SetUMID("0A FF 03");
  tag.BEXT.SetCodingHistory("A=PCM,F=48000");
  tag.CART.SetTitle("Cart after save");
}

// Compares the parts a save must not touch. A failing ASSERT leaves only this helper, and the
// calling test goes on.
void ExpectWellFormed(const QByteArray& saved, const QByteArray& original) {
  const TWalk w = Walk(saved);
  ASSERT_TRUE(w.Ok) << "chunk chain broken or unaligned";
  EXPECT_EQ(w.RiffSize, static_cast<uint64_t>(saved.size() - 8));
  const TWalk before = Walk(original);
  ASSERT_TRUE(w.Find("data") && before.Find("data"));
  EXPECT_EQ(w.Find("data")->Data, before.Find("data")->Data);
  // Chunks that are not tags come through unchanged and in order.
  QList<QByteArray> kept, keptBefore;
  // "ds64" differs only in riffSize.
  auto keep = [](const TWalk& walk, QList<QByteArray>& out) {
    // The first 8 bytes of "ds64" are the file size, which changes with the tags; data size and
    // sample count behind it are still compared. ID and data are joined, so a swapped or missing
    // chunk shows up as a difference.
    for (const auto& c : walk.Chunks)
      if (c.ID != "LIST" && c.ID != "bext" && c.ID != "cart") out << c.ID + (c.ID == "ds64" ? c.Data.mid(8) : c.Data);
  };
  keep(w, kept);
  keep(before, keptBefore);
  EXPECT_EQ(kept, keptBefore);
}

}  // namespace

TEST(WAVSave, EveryFixtureRoundTripsThroughFfprobe) {
  QTemporaryDir dir;
  for (const QString& fixture : {F().Info, F().Bext, F().BextOnly, F().RF64, F().Sox, F().Cart}) {
    const QString path = Copy(dir, fixture, QFileInfo(fixture).fileName());
    const QByteArray original = ReadAll(path);
    // The "data" bytes are compared for every fixture; decoding checks two layouts.
    const bool decode = fixture == F().Info || fixture == F().RF64;
    const QByteArray audioMd5 = decode ? DecodedAudioMd5(path) : QByteArray();
    TWAVTag tag;
    // The result is not checked, because the fixture without an INFO list answers 1 and must still
    // be saved properly.
    tag.LoadFromFile(path);
    EditTags(tag);
    ASSERT_EQ(tag.SaveToFile(path), 0) << path.toStdString();
    const QByteArray first = ReadAll(path);
    ExpectWellFormed(first, original);
    if (decode) {
      EXPECT_EQ(DecodedAudioMd5(path), audioMd5);
    }

    const QJsonObject t = FfprobeFormatTags(path);
    EXPECT_EQ(t.value("title").toString(), "Nouveau titre");
    EXPECT_EQ(t.value("artist").toString(), "Дмитрий");
    EXPECT_EQ(t.value("album").toString(), "Album Two");
    EXPECT_EQ(t.value("encoded_by").toString(), "Velvanne");
    EXPECT_EQ(t.value("time_reference").toString(), "96000");
    EXPECT_EQ(t.value("coding_history").toString(), "A=PCM,F=48000");
    // The text "0A FF 03" is turned into three bytes. Only the start is compared, as the field is
    // longer than that.
    EXPECT_TRUE(t.value("umid").toString().startsWith("0x0AFF03", Qt::CaseInsensitive)) << t.value("umid").toString().toStdString();

    TWAVTag back;
    ASSERT_EQ(back.LoadFromFile(path), 0);
    EXPECT_EQ(back.ReadFrameByNameAsText("ICMT"), "abcd");
    EXPECT_EQ(back.BEXT.Description(), "Saved description");
    EXPECT_EQ(back.CART.Title(), "Cart after save");
    // Holds for the fixtures without a "cart" chunk as well: a newly made record gets this version
    // by itself.
    EXPECT_EQ(back.CART.Version(), "0101");
    // Two more saves of the same object give the same bytes.
    ASSERT_EQ(tag.SaveToFile(path), 0);
    ASSERT_EQ(tag.SaveToFile(path), 0);
    EXPECT_EQ(ReadAll(path), first);
    // The only entry in the directory is the file itself, so none of the three saves left a
    // temporary file.
    EXPECT_EQ(Entries(dir.path()), QStringList({QFileInfo(path).fileName()}));
    // The next fixture expects an empty directory, or the check above would find two names.
    QFile::remove(path);
  }
}

// Two rules meet here: a record the object never read is carried over from the file, while one it
// read and then cleared is removed.
TEST(WAVSave, ChunksTheObjectDidNotLoadAreCopied) {
  QTemporaryDir dir;
  for (const QString& fixture : {F().BextOnly, F().Cart}) {
    const QString path = Copy(dir, fixture, "keep.wav");
    const TWalk before = Walk(ReadAll(path));
    TWAVTag tag;
    // BextOnly loads with 1 (no INFO): its bext is not read.
    // Cart loads fully; a fresh object that never loaded must still keep it.
    tag.AddTextFrame("INAM", "Added title");
    ASSERT_EQ(tag.SaveToFile(path), 0);
    const TWalk after = Walk(ReadAll(path));
    ASSERT_TRUE(after.Ok);
    for (const char* id : {"bext", "cart"}) {
      // Presence is compared in both directions, so a chunk that was not there before must not
      // appear either.
      ASSERT_EQ(before.Find(id) != nullptr, after.Find(id) != nullptr) << id;
      if (before.Find(id)) {
        EXPECT_EQ(before.Find(id)->Data, after.Find(id)->Data) << id;
      }
    }
    EXPECT_EQ(FfprobeFormatTags(path).value("title").toString(), "Added title");
    if (fixture == F().BextOnly) {
      EXPECT_EQ(FfprobeFormatTags(path).value("coding_history").toString(), "A=PCM,F=44100");
    }
  }
  // Loaded and then emptied: the object's choice wins and the chunk goes.
  const QString path = Copy(dir, F().Bext, "drop.wav");
  TWAVTag tag;
  ASSERT_EQ(tag.LoadFromFile(path), 0);
  // An empty record looks the same as one never loaded. The save must still know that this object
  // had read the chunk, or it would copy it back from the file.
  tag.BEXT.Clear();
  ASSERT_EQ(tag.SaveToFile(path), 0);
  EXPECT_EQ(Walk(ReadAll(path)).Find("bext"), nullptr);
}

TEST(WAVSave, TemporaryFileIsNeverAnExistingFile) {
  QTemporaryDir dir;
  const QString path = Copy(dir, F().Info, "song.wav");
  // This is the name the save would pick first for song.wav, and it already belongs to another
  // file.
  const QString squatter = dir.filePath("song.tmp");
  ASSERT_TRUE(WriteAll(squatter, "somebody else's file"));
  const QByteArray original = ReadAll(path);
  TWAVTag tag;
  ASSERT_EQ(tag.LoadFromFile(path), 0);
  tag.SetTextFrameText("INAM", "x");
  EXPECT_EQ(tag.SaveToFile(path), 0);
  EXPECT_NE(ReadAll(path), original);
  EXPECT_EQ(ReadAll(squatter), "somebody else's file");

  // A target named like its own temporary file gets another name.
  const QString tmpTarget = Copy(dir, F().Info, "recording.tmp");
  ASSERT_EQ(tag.SaveToFile(tmpTarget), 0);
  TWAVTag back;
  ASSERT_EQ(back.LoadFromFile(tmpTarget), 0);
  EXPECT_EQ(back.ReadFrameByNameAsText("INAM"), "x");
  EXPECT_EQ(Entries(dir.path()), QStringList({"recording.tmp", "song.tmp", "song.wav"}));
}

TEST(WAVSave, InjectedFailuresLeaveTheOriginal) {
  QTemporaryDir dir;
  const QString path = Copy(dir, F().Bext, "fault.wav");
  const QByteArray original = ReadAll(path);
  int faults = 0;
  for (auto op : kFaultOps) {
    // Counts up until the save runs through without reaching its k-th operation. There is no upper
    // limit, so the loop relies on a save having a finite number of operations.
    for (int k = 1;; ++k) {
      TWAVTag tag;
      // Reads the same file each round without restoring it, because a failed save must have left
      // it as it was.
      ASSERT_EQ(tag.LoadFromFile(path), 0);
      EditTags(tag);
      const auto [result, fired] = SaveWithFault(op, k, [&] { return tag.SaveToFile(path); });
      if (!fired) {
        EXPECT_EQ(result, 0);
        // The save that went through has changed the file, so the next kind of operation needs the
        // fixture's bytes again.
        ASSERT_TRUE(CopyFile(F().Bext, path));
        break;
      }
      ++faults;
      EXPECT_NE(result, 0) << "op " << static_cast<int>(op) << " k " << k;
      EXPECT_EQ(ReadAll(path), original);
      EXPECT_EQ(Entries(dir.path()), QStringList({"fault.wav"}));
    }
  }
  // Shows that faults really were injected; if none had fired, each loop would have ended at its
  // first round and proved nothing.
  EXPECT_GE(faults, 3);
}

TEST(WAVSave, FileLockedByAnotherWriterGives11) {
  QTemporaryDir dir;
  const QString path = Copy(dir, F().Info, "locked.wav");
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The lock is held through another descriptor of the same process. It must therefore belong to
  // the open file and not to the process, or the load and save below would not notice it.
  ASSERT_TRUE(TryLockFile(fd, true));
  TWAVTag tag;
  EXPECT_EQ(tag.LoadFromFile(path), 4);  // readers wait for writers too
  tag.AddTextFrame("INAM", "x");
  EXPECT_EQ(tag.SaveToFile(path), 11);
  ::close(fd);
  // Closing the descriptor gave up the lock. The same object can then save, so the refusal has
  // left nothing behind in it.
  EXPECT_EQ(tag.SaveToFile(path), 0);
}

TEST(WAVSave, BrokenChainAndMissingFile) {
  QTemporaryDir dir;
  const QString broken = dir.filePath("broken.wav");
  QByteArray bytes = ReadAll(F().Info);
  bytes.chop(100);  // "data" now reaches beyond the end
  ASSERT_TRUE(WriteAll(broken, bytes));
  // Never loaded, so the result codes below come from the check of the target that the save makes
  // itself.
  TWAVTag tag;
  tag.AddTextFrame("INAM", "x");
  // The header is that of a WAV file but its chunks do not add up, which gives 7. A file without
  // such a header gives 9.
  EXPECT_EQ(tag.SaveToFile(broken), 7);
  EXPECT_EQ(ReadAll(broken), bytes);
  ASSERT_TRUE(WriteAll(broken, "not a wave file at all"));
  EXPECT_EQ(tag.SaveToFile(broken), 9);

  // A missing file becomes a RIFF/WAVE file holding only the tag.
  const QString fresh = dir.filePath("new.wav");
  ASSERT_EQ(tag.SaveToFile(fresh), 0);
  const TWalk w = Walk(ReadAll(fresh));
  ASSERT_TRUE(w.Ok);
  // Only the list is written: no format or data chunk is made up for a file that has no audio.
  ASSERT_EQ(w.Chunks.size(), 1u);
  EXPECT_EQ(InfoItems(w).at(0).second, QByteArray("x\0", 2));
  EXPECT_EQ(Entries(dir.path()), QStringList({"broken.wav", "new.wav"}));
}
