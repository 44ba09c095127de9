// The item classes on their own: payload views, exact bytes written, the
// genre, media kind and store front tables.

#include "containers/MP4TagLibrary.h"

#include <gtest/gtest.h>

namespace {

// Checks the item classes in memory, with no files involved. A TMP4Tag holds TMP4Atom items, and
// an atom holds TMP4AtomData children made of a type number and a payload stream. Tests set values
// through the tag, the atom or the child, then compare the raw payload or the serialized bytes
// with hand-written ones, so a matching error in a setter and its getter still shows. Other tests
// plant payloads directly to reach type and size mixes the setters do not produce.
const QString kTitle = QString(QChar(0xA9)) + "nam";
// 0xA9 goes in as a code unit because QString decodes char literals as UTF-8, where a lone byte
// 0xA9 is invalid.
const QString kGenreText = QString(QChar(0xA9)) + "gen";

// Takes ints so that values above 0x7F, such as 0xFF, can stand in a braced list without a
// narrowing error; the cast to char keeps the low byte.
QByteArray Bytes(std::initializer_list<int> b) {
  QByteArray out;
  for (int v : b) out.append(char(v));
  return out;
}

QByteArray Written(TMP4Atom& atom) {
  TMemoryStream s;
  EXPECT_TRUE(atom.Write(s));
  return s.Data();
}

QByteArray Payload(const TMP4Tag& tag, const QString& name) {
  TMP4Atom* a = tag.FindAtom(name);
  return a && a->Count() ? a->Datas[0]->Data.Data() : QByteArray("<none>");
}

// One payload with its type, and what each getter must make of it. The views disagree on purpose:
// they differ in byte order and in the sizes they accept.
struct TViewCase {
  uint32_t Type;
  QByteArray Payload;
  int64_t Integer;
  uint16_t I16;
  uint32_t I32;
  int64_t I48;
  QString Text;  // the item's GetAsText
};

class DataViews : public ::testing::TestWithParam<TViewCase> {};

// Writes the payload and type straight into the child, past the setters, so that a picture type
// with an odd length can be tested too.
TEST_P(DataViews, EveryViewOfOnePayload) {
  const TViewCase& c = GetParam();
  TMP4Tag tag;
  TMP4Atom* atom = tag.AddAtom(QStringLiteral("test"));
  TMP4AtomData* data = atom->AddData();
  data->Data.Data() = c.Payload;
  data->DataType = c.Type;
  EXPECT_EQ(data->GetAsInteger(), c.Integer);
  EXPECT_EQ(data->GetAsInteger16(), c.I16);
  EXPECT_EQ(data->GetAsInteger32(), c.I32);
  uint32_t low = 99;
  EXPECT_EQ(data->GetAsInteger48(low), c.I48);
  EXPECT_EQ(atom->GetAsText(), c.Text);
  // The getters read through the payload stream, so they must leave it at the start; otherwise a
  // later reader would begin in the middle.
  EXPECT_EQ(data->Data.Position(), 0);
}

// For bytes 12 34 (hex) the 16-bit view is big-endian, 0x1234, while the 32-bit view is
// little-endian, 0x3412. The 48-bit view takes the first two bytes as the high word and the next
// four as the low one, with zeros for missing bytes: 1 2 3 gives 0x0102 above 0x03000000. The
// plain integer view gives 0 for three bytes, yet reads six as one big-endian number: 3 * 65536 +
// 12 = 196620.
INSTANTIATE_TEST_SUITE_P(
    Payloads, DataViews,
    ::testing::Values(
        // A one-byte "stik" of type 21 reads as 256 through the 16-bit view.
        TViewCase{21, Bytes({1}), 1, 256, 1, 1LL << 40, "1"},
        TViewCase{0, Bytes({0x12, 0x34}), 0x1234, 0x1234, 0x3412, 0x1234LL << 32, "4660"},
        // Big-endian only at exactly four bytes.
        TViewCase{0, Bytes({0, 0, 1, 2}), 258, 0, 258, 0x01020000, "258"},
        TViewCase{0, Bytes({1, 2, 3}), 0, 0x0102, 0x030201, 0x0102LL << 32 | 0x03000000, "0"},
        TViewCase{0, Bytes({0, 0, 0, 3, 0, 12}), 0x3000C, 0, 0x03000000, 0x3000C, "196620"},
        TViewCase{0, Bytes({0, 0, 0, 3, 0, 12, 0, 0}), 0x3000C0000LL, 0, 0x03000000, 0x3000C, "12885688320"},
        // A picture is not a number: "0", or empty for the 48/64-bit sizes.
        TViewCase{13, Bytes({0xFF, 0xD8, 0xFF}), 0, 0, 0, -1, "0"},
        TViewCase{13, Bytes({0xFF, 0xD8, 0xFF, 0, 0, 0}), -1, 0, 0, -1, ""},
        TViewCase{14, Bytes({0x89, 0x50, 0, 0, 0, 0, 0, 0}), -1, 0, 0, -1, ""},
        TViewCase{1, QByteArray("abcd"), 0, 0, 0, -1, "abcd"}));

TEST(MP4Items, SetTextWritesOneTwentyEightByteItemAndEmptyRemovesIt) {
  TMP4Tag tag;
  EXPECT_TRUE(tag.SetText(kTitle, "abcd"));
  ASSERT_EQ(tag.Count(), 1);
  TMP4Atom& atom = *tag.Atoms[0];
  EXPECT_EQ(atom.ID, (TAtomName{0xA9, 'n', 'a', 'm'}));
  EXPECT_EQ(atom.CalculateAtomSize(), 28u);
  // 28 is 8 bytes of item header plus a 20-byte child: 8 of header, 4 of type, 4 reserved and 4 of
  // text.
  EXPECT_EQ(Written(atom), Bytes({0, 0, 0, 28, 0xA9, 'n', 'a', 'm', 0, 0, 0, 20, 'd', 'a', 't', 'a', 0, 0, 0, 1, 0, 0,
                                  0, 0, 'a', 'b', 'c', 'd'}));
  EXPECT_EQ(tag.GetText(kTitle), "abcd");
  // The total is 8 more than the single item, yet a tag with no items gives 0, not 8.
  EXPECT_EQ(tag.CalculateSize(), 36u);
  EXPECT_TRUE(tag.SetText(kTitle, ""));
  EXPECT_EQ(tag.Count(), 0);
  EXPECT_TRUE(tag.SetText(kTitle, ""));  // none to delete is fine too
  EXPECT_EQ(tag.CalculateSize(), 0u);
}

TEST(MP4Items, TextNamesTakeTheLowByteOfEachCharacter) {
  EXPECT_EQ(StrToAtomName(kTitle), (TAtomName{0xA9, 'n', 'a', 'm'}));
  EXPECT_EQ(StrToAtomName("ab"), (TAtomName{'a', 'b', 0, 0}));
  EXPECT_EQ(AtomNameToStr(TAtomName{0xA9, 'A', 'R', 'T'}), QString(QChar(0xA9)) + "ART");
  EXPECT_TRUE(IsSameAtomName(TAtomName{0xA9, 'n', 'a', 'm'}, kTitle));
  // A whole 16-bit code is compared: U+01A9 is not the byte 0xA9.
  EXPECT_FALSE(IsSameAtomName(TAtomName{0xA9, 'n', 'a', 'm'}, QString(QChar(0x01A9)) + "nam"));
  // Names shorter than four characters are padded with zero bytes, and the comparison accepts that
  // padding.
  EXPECT_TRUE(IsSameAtomName(TAtomName{'a', 'b', 0, 0}, "ab"));
}

// The number sits in bytes 2-3 and the total in bytes 4-5. "trkn" has two further zero bytes and
// "disk" has none, so the payloads are 8 and 6 bytes long. Setting 0 of 0 removes the item instead
// of storing zeros.
TEST(MP4Items, TrackAndDiscPairs) {
  TMP4Tag tag;
  EXPECT_TRUE(tag.SetTrack(3, 12));
  EXPECT_EQ(Payload(tag, "trkn"), Bytes({0, 0, 0, 3, 0, 12, 0, 0}));
  EXPECT_EQ(tag.FindAtom("trkn")->Datas[0]->DataType, 0u);
  EXPECT_EQ(tag.GetTrack(), 3);
  EXPECT_EQ(tag.GetTotalTracks(), 12);
  EXPECT_TRUE(tag.SetDisc(1, 2));
  EXPECT_EQ(Payload(tag, "disk"), Bytes({0, 0, 0, 1, 0, 2}));
  EXPECT_EQ(tag.GetDisc(), 1);
  EXPECT_EQ(tag.GetTotalDiscs(), 2);
  EXPECT_TRUE(tag.SetTrack(0, 0));
  EXPECT_TRUE(tag.SetDisc(0, 0));
  EXPECT_EQ(tag.Count(), 0);
  EXPECT_EQ(tag.GetTrack(), 0);
  // A text "trkn" is no number.
  tag.SetText("trkn", "3/12");
  EXPECT_EQ(tag.GetTrack(), 0);
}

// Stored genre numbers start at 1, since index 0 is the empty genre: "Blues" is 1 and "Rock" is
// 18. A name in the list is stored as a number in "gnre", any other as text. A name that is not
// found gives -1, which differs from the 0 of the empty name.
TEST(MP4Items, GenreNumbersTextsAndTheEmptyGenre) {
  TMP4Tag tag;
  EXPECT_EQ(MP4GenreIndex("rOcK"), 18);
  EXPECT_EQ(MP4GenreIndex("SynthPop"), 148);
  EXPECT_EQ(MP4GenreIndex(""), 0);
  // Only ASCII letters fold: a dotless i is not an I.
  EXPECT_EQ(MP4GenreIndex(QString::fromUtf8("Gothıc")), -1);
  EXPECT_TRUE(tag.SetGenre("rock"));
  EXPECT_EQ(Payload(tag, "gnre"), Bytes({0, 18}));
  EXPECT_EQ(tag.GetGenre(), "Rock");
  EXPECT_TRUE(tag.SetGenre("Polka Step"));
  EXPECT_EQ(tag.GetText(kGenreText), "Polka Step");
  // The empty genre removes both items instead of writing "gnre" 0.
  EXPECT_TRUE(tag.SetGenre(""));
  EXPECT_EQ(tag.FindAtom("gnre"), nullptr);
  EXPECT_EQ(tag.FindAtom(kGenreText), nullptr);
  EXPECT_EQ(tag.GetGenre(), "");
  // Numbers out of the list fall back to the text item.
  tag.SetInteger16("gnre", 149);
  EXPECT_EQ(tag.GetGenre(), "");
  tag.SetText(kGenreText, "Free");
  EXPECT_EQ(tag.GetGenre(), "Free");
  // Zero counts as no genre here, so the text item wins just as it does for 149.
  tag.SetInteger16("gnre", 0);
  EXPECT_EQ(tag.GetGenre(), "Free");
  EXPECT_STREQ(MP4Genres[1], "Blues");
  EXPECT_STREQ(MP4Genres[41], "AlternRock");
}

TEST(MP4Items, MediaKindAndStoreFront) {
  TMP4Tag tag;
  EXPECT_EQ(tag.GetMediaType(), "");
  tag.AddAtom("stik")->AddData()->Data.Data() = Bytes({1});
  tag.FindAtom("stik")->Datas[0]->DataType = 21;
  EXPECT_EQ(tag.GetMediaType(), "");  // 256
  EXPECT_TRUE(tag.SetMediaType("Music"));
  EXPECT_EQ(Payload(tag, "stik"), Bytes({0, 1}));
  EXPECT_EQ(tag.GetMediaType(), "Music");
  EXPECT_TRUE(tag.SetMediaType("Movie"));
  EXPECT_EQ(Payload(tag, "stik"), Bytes({0, 9}));
  // Kind names are matched with their case, and a refused name leaves the stored 9 alone.
  EXPECT_FALSE(tag.SetMediaType("music"));
  EXPECT_EQ(tag.GetMediaType(), "Movie");

  EXPECT_EQ(tag.GetPurchaseCountry(), "");
  EXPECT_TRUE(tag.SetPurchaseCountry("Japan"));
  // 0x00023066 is 143462, the store front number kept for Japan.
  EXPECT_EQ(Payload(tag, "sfID"), Bytes({0, 2, 0x30, 0x66}));
  EXPECT_EQ(tag.GetPurchaseCountry(), "Japan");
  // A string of digits is taken as the number itself. With no country name for 12345, reading
  // gives the digits back.
  tag.SetPurchaseCountry("12345");
  EXPECT_EQ(tag.GetPurchaseCountry(), "12345");
  tag.SetPurchaseCountry("Atlantis");
  EXPECT_EQ(tag.GetInteger32("sfID"), 0u);
  EXPECT_EQ(tag.GetPurchaseCountry(), "");
}

TEST(MP4Items, ListPayloads) {
  TMP4AtomData data;
  data.DataType = 1;
  data.Data.Data() = QByteArray("a\r\n1\r\nb\r\n2");
  // The old entry proves that GetAsList replaces the list rather than appending to it.
  QStringList list{"stale"};
  EXPECT_TRUE(data.GetAsList(list));
  // Lines are taken in pairs, first the key and then the value, and joined with "=".
  EXPECT_EQ(list, QStringList({"a=1", "b=2"}));
  // A lone CR is dropped; an unpaired last line adds nothing.
  data.Data.Data() = QByteArray("x\ry\r\nz\r\nodd");
  EXPECT_TRUE(data.GetAsList(list));
  EXPECT_EQ(list, QStringList({"xy=z"}));
  // The split is at the first "=", so the value keeps the second one. An entry without "=" becomes
  // a key followed by an empty value line, which keeps the pairs aligned.
  EXPECT_TRUE(data.SetAsList({"k=v=w", "bare"}));
  EXPECT_EQ(data.Data.Data(), QByteArray("k\r\nv=w\r\nbare\r\n\r\n"));
  data.DataType = 0;
  EXPECT_FALSE(data.GetAsList(list));
  EXPECT_TRUE(list.isEmpty());
}

TEST(MP4Items, IntegerSettersWriteTypeZeroBigEndian) {
  TMP4AtomData d;
  d.SetAsInteger8(7);
  EXPECT_EQ(d.Data.Data(), Bytes({7}));
  d.SetAsInteger32(0x01020304);
  EXPECT_EQ(d.Data.Data(), Bytes({1, 2, 3, 4}));
  // Six bytes are written: the high word 0xABCD first, then the low 32 bits.
  d.SetAsInteger48(0x0000ABCD01020304LL);
  EXPECT_EQ(d.Data.Data(), Bytes({0xAB, 0xCD, 1, 2, 3, 4}));
  // The low half is the first argument but the last four bytes of the payload. Swapping the
  // arguments would still compile.
  d.SetAsInteger64(uint32_t(5), uint32_t(6));
  EXPECT_EQ(d.Data.Data(), Bytes({0, 0, 0, 6, 0, 0, 0, 5}));
  uint32_t low = 0, high = 0;
  EXPECT_EQ(d.GetAsInteger64(low, high), (6LL << 32) | 5);
  EXPECT_EQ(low, 5u);
  EXPECT_EQ(high, 6u);
  d.SetAsBool(true);
  EXPECT_TRUE(d.GetAsBool());
  EXPECT_EQ(d.DataType, 0u);
  // An empty payload still makes a 16-byte child.
  d.Clear();
  TMemoryStream s;
  EXPECT_TRUE(d.Write(s));
  EXPECT_EQ(s.Data(), Bytes({0, 0, 0, 16, 'd', 'a', 't', 'a', 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(MP4Items, FreeformItemsAndTheirChildren) {
  TMP4Tag tag;
  EXPECT_TRUE(tag.SetCommon("MOOD", "com.apple.iTunes", "calm"));
  EXPECT_EQ(tag.GetCommon("MOOD", "com.apple.iTunes"), "calm");
  EXPECT_EQ(tag.GetCommon("mood", "com.apple.iTunes"), "");
  // Same name and mean, so the existing item is changed and the count stays 1.
  tag.SetCommon("MOOD", "com.apple.iTunes", "loud");
  EXPECT_EQ(tag.Count(), 1);
  TMP4Atom& atom = *tag.Atoms[0];
  EXPECT_EQ(atom.mean->Data.Data(), QByteArray(4, '\0') + "com.apple.iTunes");
  // After the 8-byte item header come mean (8 + 4 + 16 = 28), name (8 + 4 + 4 = 16) and data (16 +
  // 4 = 20). The children therefore start at 8, 36 and 52, with their names 4 bytes further on.
  EXPECT_EQ(atom.CalculateAtomSize(), 8u + 28 + 16 + 20);
  const QByteArray w = Written(atom);
  EXPECT_EQ(w.mid(4, 4), "----");
  EXPECT_EQ(w.mid(12, 4), "mean");
  EXPECT_EQ(w.mid(40, 4), "name");
  EXPECT_EQ(w.mid(56, 4), "data");
  // An empty mean/name child writes nothing.
  atom.Deletemean();
  TMemoryStream s;
  EXPECT_FALSE(atom.mean->Write(s));
  EXPECT_EQ(s.Size(), 0);
  // The mean was emptied above, so it takes an empty mean to match this item.
  EXPECT_TRUE(tag.DeleteAtomCommon("----", "MOOD", ""));
  EXPECT_EQ(tag.Count(), 0);
}

TEST(MP4Items, DeletingRenumbersAndAssignCopiesEverything) {
  TMP4Tag tag;
  tag.SetText("aaaa", "1");
  tag.SetText("bbbb", "2");
  tag.SetText("cccc", "3");
  tag.FindAtom("cccc")->AddData()->SetAsInteger8(9);
  EXPECT_FALSE(tag.DeleteAtom(3));
  EXPECT_TRUE(tag.DeleteAtom(0));
  ASSERT_EQ(tag.Count(), 2);
  EXPECT_EQ(tag.Atoms[0]->Index, 0);
  EXPECT_EQ(tag.Atoms[1]->Index, 1);
  EXPECT_EQ(tag.GetText("bbbb"), "2");
  TMP4Atom* c = tag.FindAtom("cccc");
  // The child removes itself from its atom, so a pointer to it must not be used afterwards. The
  // second child moves to index 0, which is why Datas[0] is fetched again.
  EXPECT_TRUE(c->Datas[0]->Delete());
  EXPECT_EQ(c->Datas[0]->Index, 0);
  EXPECT_EQ(c->GetAsInteger8(), 9);
  EXPECT_FALSE(c->DeleteData(1));

  tag.PaddingToWrite = 100;
  tag.Version = 2;
  TMP4Tag copy;
  copy.SetText("zzzz", "gone");
  EXPECT_TRUE(copy.Assign(&tag));
  EXPECT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.PaddingToWrite, 100u);
  EXPECT_EQ(copy.Version, 2);
  // Copied atoms must point at their new tag; keeping the old Parent would tie them to the source
  // object.
  EXPECT_EQ(copy.Atoms[1]->Parent, &copy);
  EXPECT_EQ(copy.CalculateSize(), tag.CalculateSize());
}

TEST(MP4Items, MultipleValuesAndSettersKeepFurtherDataChildren) {
  TMP4Tag tag;
  tag.AddAtom(kTitle)->SetAsText("one");
  tag.FindAtom(kTitle)->AddData()->SetAsText("second");
  tag.AddAtom(kTitle)->SetAsText("two");
  QStringList values;
  EXPECT_TRUE(tag.GetMultipleValues(kTitle, values));
  // One value is taken per item, from its first data child, so "second" is not listed.
  EXPECT_EQ(values, QStringList({"one", "two"}));
  tag.SetText(kTitle, "new");
  EXPECT_EQ(tag.FindAtom(kTitle)->Datas[1]->GetAsText(), "second");
  // Both title items become one, with the values joined by a comma and a space.
  tag.SetMultipleValues(kTitle, {"x", "y"});
  EXPECT_EQ(tag.Count(), 1);
  EXPECT_EQ(tag.GetText(kTitle), "x, y");
  EXPECT_FALSE(tag.GetMultipleValues("none", values));
  EXPECT_TRUE(values.isEmpty());
}

TEST(MP4Items, AbsentItemsGiveNeutralValues) {
  TMP4Tag tag;
  uint32_t low = 7, high = 7;
  EXPECT_EQ(tag.GetInteger48("none", low), -1);
  EXPECT_EQ(tag.GetInteger64("none", low, high), -1);
  EXPECT_EQ(low, 0u);
  EXPECT_EQ(tag.GetInteger("none"), 0);
  EXPECT_FALSE(tag.GetBool("none"));
  QStringList list{"kept"};
  EXPECT_FALSE(tag.GetList("none", list));
  // An absent item leaves the caller's list alone, unlike GetMultipleValues, which empties it.
  EXPECT_EQ(list, QStringList({"kept"}));
  // An item without data children must act like an absent one, with no access to a first child.
  TMP4Atom* empty = tag.AddAtom("emty");
  EXPECT_EQ(empty->GetAsText(), "");
  EXPECT_EQ(empty->GetAsInteger48(low), -1);
  EXPECT_EQ(tag.CoverArtCount(), 0);
}

}  // namespace
