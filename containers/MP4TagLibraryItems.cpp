// Items of the list: "data" children and their typed views, the "mean" and
// "name" children of freeform items, and the tag's item accessors.

#include "containers/MP4TagLibrary.h"

#include "containers/MP4TagLibraryPrivate.h"
#include "platform/core/TextUtils.h"

#include <algorithm>

using namespace MP4Bytes;

// Reads and writes the values held by a tag's items, from raw payload bytes up to genre, track or
// store country. A tag owns items, and each item owns its "data" children plus one mean and one
// name child. The tag accessors find an item by its four-byte name, the item passes the call to
// its first data child, and that child converts between bytes and text, integers or lists. Setters
// create the missing item or child on the way down. Parent and Index link each object to its place
// in its owner's list, and deletion relies on them.
const char* const MP4Genres[MP4GenreCount] = {
    "",
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop",
    "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game",
    "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative",
    "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial",
    "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta",
    "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave",
    "Psychedelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka",
    "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing",
    "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock",
    "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus",
    "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera", "Chamber Music", "Sonata",
    "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba",
    "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock",
    "Drum Solo", "A capella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House",
    "Hardcore", "Terror", "Indie", "BritPop", "Negerpunk", "Polsk Punk", "Beat",
    "Christian Gangsta Rap", "Heavy Metal", "Black Metal", "Crossover", "Contemporary Christian",
    "Christian Rock", "Merengue", "Salsa", "Trash Metal", "Anime", "JPop", "SynthPop",
};

namespace {

const TAtomName kGenreNumber{'g', 'n', 'r', 'e'};
// The first byte is given as a number because 0xA9 lies outside ASCII.
const TAtomName kGenreText{0xA9, 'g', 'e', 'n'};
const TAtomName kTrack{'t', 'r', 'k', 'n'};
const TAtomName kDisc{'d', 'i', 's', 'k'};
const TAtomName kCover{'c', 'o', 'v', 'r'};
const TAtomName kMediaKind{'s', 't', 'i', 'k'};
const TAtomName kStoreFront{'s', 'f', 'I', 'D'};
// Several items can share this name; FindAtomCommon tells them apart by their name and mean texts.
const TAtomName kFreeform{'-', '-', '-', '-'};

// The first four payload bytes, missing ones zero.
void FirstBytes(const QByteArray& payload, uint8_t* out, int count) {
  // The padding goes after the payload, not in front of it, and lets the fixed-width readers
  // decode a short payload without reading past its end. Bytes beyond count are ignored.
  for (int k = 0; k < count; ++k) out[k] = k < payload.size() ? uint8_t(payload[k]) : 0;
}

struct TMediaKind {
  uint16_t Number;
  const char* Text;
};
// Order matters when searching by text, since the first usable match wins. Two numbers share the
// text "Movie", so both read alike.
const TMediaKind kMediaKinds[] = {{0, "Movie"}, {9, "Movie"},      {1, "Music"},    {2, "Audiobook"},
                                  {6, "Music Video"}, {10, "TV Show"}, {11, "Booklet"}, {14, "Ringtone"}};

struct TStoreFront {
  uint32_t Number;
  const char* Country;
};
// Searched in both directions: by number when reading and by exact country text when writing.
const TStoreFront kStoreFronts[] = {
    {143441, "United States"}, {143442, "France"},      {143443, "Germany"},     {143444, "United Kingdom"},
    {143445, "Austria"},       {143446, "Belgium"},     {143447, "Finland"},     {143448, "Greece"},
    {143449, "Ireland"},       {143450, "Italy"},       {143451, "Luxembourg"},  {143452, "Netherlands"},
    {143453, "Portugal"},      {143454, "Spain"},       {143455, "Canada"},      {143456, "Sweden"},
    {143457, "Norway"},        {143458, "Denmark"},     {143459, "Switzerland"}, {143460, "Australia"},
    {143461, "New Zealand"},   {143462, "Japan"},
};

// Removes the one null slot of an owned list and renumbers what follows.
template <class T>
void CompactList(std::vector<std::unique_ptr<T>>& list) {
  // Only the first null slot is removed. The renumbering loop dereferences every remaining entry,
  // so callers must compact after each single reset.
  auto hole = std::find(list.begin(), list.end(), nullptr);
  if (hole == list.end()) return;
  list.erase(hole);
  // Index must equal the position in the list, because Delete and the deletions by name pass it
  // back as a subscript.
  for (size_t k = 0; k < list.size(); ++k) list[k]->Index = static_cast<int32_t>(k);
}

}  // namespace

// ---------------------------------------------------------------- data child

void TMP4AtomData::SetPayload(const QByteArray& Bytes, uint32_t Type) {
  // Every typed setter of the data child ends here, so bytes and type change together. The stream
  // position returns to the start because the old one may lie beyond the new payload. Reserved
  // keeps its value.
  Data.Data() = Bytes;
  Data.SetPosition(0);
  DataType = Type;
}

// Only type 1 counts as text; another type gives a null string instead of decoding binary bytes as
// UTF-8.
QString TMP4AtomData::GetAsText() {
  Data.SetPosition(0);
  return DataType == 1 ? QString::fromUtf8(Data.Data()) : QString();
}

bool TMP4AtomData::SetAsText(const QString& Text) {
  SetPayload(Text.toUtf8(), 1);
  return true;
}

// The payload length picks the reader. Lengths such as 3, 5 or 7 have no reader and give 0. When
// the type is not an integer one, lengths 1, 2 and 4 give 0 but 6 and 8 give -1, which
// TMP4Atom::GetAsText relies on.
int64_t TMP4AtomData::GetAsInteger() {
  uint32_t low = 0, high = 0;
  switch (Data.Data().size()) {
    case 1: return GetAsInteger8();
    case 2: return GetAsInteger16();
    case 4: return GetAsInteger32();
    case 6: return GetAsInteger48(low);
    case 8: return GetAsInteger64(low, high);
    default: return 0;
  }
}

uint8_t TMP4AtomData::GetAsInteger8() {
  Data.SetPosition(0);
  // A payload of another type reads as 0, which callers cannot tell from a stored 0.
  if (!IsIntegerType()) return 0;
  uint8_t b[1];
  FirstBytes(Data.Data(), b, 1);
  return b[0];
}

uint16_t TMP4AtomData::GetAsInteger16() {
  Data.SetPosition(0);
  if (!IsIntegerType()) return 0;
  uint8_t b[2];
  FirstBytes(Data.Data(), b, 2);
  return BE16(b);
}

uint32_t TMP4AtomData::GetAsInteger32() {
  Data.SetPosition(0);
  if (!IsIntegerType()) return 0;
  uint8_t b[4];
  FirstBytes(Data.Data(), b, 4);
  // Only a payload of exactly four bytes is taken as big-endian: 00 00 01 00 gives 256. Other
  // lengths are read little-endian from the padded bytes, so a single byte 05 gives 5.
  return Data.Data().size() == 4 ? BE32(b) : LE32(b);
}

// Returns the whole value and also hands out its low 32 bits, which hold the number and total of a
// track or disc. The result is never sign-extended, so -1 can only mean a type that is not an
// integer one.
int64_t TMP4AtomData::GetAsInteger48(uint32_t& LowDWord, uint16_t /*HighWord*/) {
  Data.SetPosition(0);
  LowDWord = 0;
  if (!IsIntegerType()) return -1;
  uint8_t b[6];
  FirstBytes(Data.Data(), b, 6);
  // The top 16 bits are bytes 0 and 1, so the low part starts at byte 2. For 00 00 00 03 00 0C it
  // is 0x0003000C.
  LowDWord = BE32(b + 2);
  return (int64_t(BE16(b)) << 32) | LowDWord;
}

// Here -1 is ambiguous: it marks a type that is not an integer one, but eight FF bytes give it
// too. In the first case both halves are 0, in the second both are 0xFFFFFFFF.
int64_t TMP4AtomData::GetAsInteger64(uint32_t& LowDWord, uint32_t& HighDWord) {
  Data.SetPosition(0);
  LowDWord = 0;
  HighDWord = 0;
  if (!IsIntegerType()) return -1;
  uint8_t b[8];
  FirstBytes(Data.Data(), b, 8);
  HighDWord = BE32(b);
  LowDWord = BE32(b + 4);
  return static_cast<int64_t>(BE64(b));
}

bool TMP4AtomData::GetAsBool() { return GetAsInteger8() != 0; }

bool TMP4AtomData::SetAsInteger8(uint8_t Value) {
  SetPayload(QByteArray(1, char(Value)), 0);
  return true;
}

bool TMP4AtomData::SetAsInteger16(uint16_t Value) {
  QByteArray b;
  PutBE16(b, Value);
  SetPayload(b, 0);
  return true;
}

bool TMP4AtomData::SetAsInteger32(uint32_t Value) {
  QByteArray b;
  PutBE32(b, Value);
  SetPayload(b, 0);
  return true;
}

bool TMP4AtomData::SetAsInteger48(int64_t Value) {
  // Bits above the 48th are cut off. The value 0x010200000003 splits into high word 0x0102 and low
  // part 3, while -1 is stored as six FF bytes and reads back as 281474976710655.
  return SetAsInteger48(uint32_t(Value), uint16_t(uint64_t(Value) >> 32));
}

bool TMP4AtomData::SetAsInteger48(uint32_t LowDWord, uint16_t HighWord) {
  QByteArray b;
  PutBE16(b, HighWord);
  PutBE32(b, LowDWord);
  SetPayload(b, 0);
  return true;
}

bool TMP4AtomData::SetAsInteger64(int64_t Value) {
  QByteArray b;
  PutBE64(b, uint64_t(Value));
  SetPayload(b, 0);
  return true;
}

bool TMP4AtomData::SetAsInteger64(uint32_t LowDWord, uint32_t HighDWord) {
  // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
  return SetAsInteger64(static_cast<int64_t>((uint64_t(HighDWord) << 32) | LowDWord));
}

bool TMP4AtomData::SetAsBool(bool Value) { return SetAsInteger8(Value ? 1 : 0); }

// Rebuilds "key=value" entries from text in which keys and values take alternate lines. List is
// emptied first, so it stays empty when the type is not text. The result is false also when no
// complete pair was found.
bool TMP4AtomData::GetAsList(QStringList& List) {
  List.clear();
  Data.SetPosition(0);
  if (DataType != 1) return false;
  // Lines end with CR LF or the payload's end; a lone CR is dropped.
  QList<QByteArray> lines;
  QByteArray line;
  const QByteArray& p = Data.Data();
  for (qsizetype k = 0; k < p.size(); ++k) {
    if (p[k] != '\r') {
      line.append(p[k]);
    } else if (k + 1 < p.size() && p[k + 1] == '\n') {
      lines.append(line);
      line.clear();
      // Steps over the LF of the pair, which would otherwise start the next line.
      ++k;
    }
  }
  // A payload ending in CR LF has already stored its last line, so an empty remainder is not
  // another one. An unterminated last line is still kept.
  if (!line.isEmpty()) lines.append(line);
  // Lines are taken two at a time and a key without a following line is dropped. The lines "a",
  // "1", "b" give just "a=1".
  for (qsizetype k = 0; k + 1 < lines.size(); k += 2)
    List.append(QString::fromUtf8(lines[k]) + u'=' + QString::fromUtf8(lines[k + 1]));
  return !List.isEmpty();
}

// Writes each entry as two lines, the form GetAsList reads. The entry "k=a=b" splits at its first
// equals sign into "k" and "a=b"; an entry without one gets an empty value line, so "k" reads back
// as "k=".
bool TMP4AtomData::SetAsList(const QStringList& List) {
  QByteArray b;
  for (const QString& entry : List) {
    const qsizetype eq = entry.indexOf(u'=');
    b += (eq < 0 ? entry : entry.left(eq)).toUtf8() + "\r\n";
    b += (eq < 0 ? QString() : entry.mid(eq + 1)).toUtf8() + "\r\n";
  }
  SetPayload(b, 1);
  return true;
}

void TMP4AtomData::Clear() { SetPayload(QByteArray(), 0); }

// The parent destroys this object when it succeeds, so neither the object nor a pointer to it may
// be used afterwards.
bool TMP4AtomData::Delete() { return Parent && Parent->DeleteData(Index); }

// Copies payload, type and Reserved, but not Parent or Index, which belong to the place in the
// target list. Source must be another object, as the target is cleared before copying. A null
// Source just clears.
bool TMP4AtomData::Assign(const TMP4AtomData* Source) {
  Clear();
  if (!Source) return true;
  SetPayload(Source->Data.Data(), Source->DataType);
  Reserved = Source->Reserved;
  return true;
}

bool TMP4AtomData::Write(TStream& Stream) {
  QByteArray b;
  const QByteArray& payload = Data.Data();
  // The size counts the header of four 32-bit fields: size, name, type and Reserved.
  // CalculateAtomSize adds the same 16 bytes, and the two must stay in step.
  PutBE32(b, uint32_t(payload.size() + 16));
  PutName(b, DataAtomName);
  PutBE32(b, DataType);
  PutLE32(b, Reserved);
  return Stream.WriteBuffer(b) && Stream.WriteBuffer(payload);
}

// ---------------------------------------------------------------- mean and name

QString TMP4AtomTextChild::GetAsText() {
  Data.SetPosition(0);
  const QByteArray& d = Data.Data();
  // The text follows four leading bytes, which are skipped. A shorter payload holds no text.
  return d.size() >= 4 ? QString::fromUtf8(d.constData() + 4, d.size() - 4) : QString();
}

bool TMP4AtomTextChild::SetAsText(const QString& Text) {
  // Empty text leaves no payload at all, not even the four leading bytes, so the item leaves the
  // child out when written. "abc" is stored as seven bytes.
  Data.Data() = Text.isEmpty() ? QByteArray() : QByteArray(4, '\0') + Text.toUtf8();
  Data.SetPosition(0);
  return true;
}

void TMP4AtomTextChild::Clear() {
  Data.Data().clear();
  Data.SetPosition(0);
}

bool TMP4AtomTextChild::Assign(const TMP4AtomTextChild* Source) {
  Clear();
  if (Source) Data.Data() = Source->Data.Data();
  return true;
}

bool TMP4AtomTextChild::WriteAs(TStream& Stream, const TAtomName& Name) {
  const QByteArray& d = Data.Data();
  // False here means nothing was written, not that the stream failed. TMP4Atom::Write therefore
  // tests for an empty payload before it calls the child.
  if (d.isEmpty()) return false;
  QByteArray b;
  PutBE32(b, uint32_t(d.size() + 8));
  PutName(b, Name);
  return Stream.WriteBuffer(b) && Stream.WriteBuffer(d);
}

// ---------------------------------------------------------------- item

TMP4Atom::TMP4Atom() : mean(std::make_unique<TMP4Atommean>()), name(std::make_unique<TMP4Atomname>()) {}

TMP4Atom::~TMP4Atom() = default;

// The item keeps ownership; the returned pointer is valid until that child is deleted or the item
// is cleared or destroyed.
TMP4AtomData* TMP4Atom::AddData() {
  auto data = std::make_unique<TMP4AtomData>();
  data->Parent = this;
  data->Index = static_cast<int32_t>(Datas.size());
  Datas.push_back(std::move(data));
  return Datas.back().get();
}

// Setters go through here, so they replace the first data child and leave further ones as they
// were.
TMP4AtomData* TMP4Atom::FirstOrNew() { return Datas.empty() ? AddData() : Datas.front().get(); }

QString TMP4Atom::GetAsText() {
  TMP4AtomData* data = First();
  if (!data) return QString();
  // Type 1 goes out as text, and other types are tried as an integer and shown in decimal. A
  // payload 00 07 of an integer type becomes "7".
  if (data->DataType == 1) return data->GetAsText();
  const int64_t n = data->GetAsInteger();
  // Since -1 marks an unreadable 6- or 8-byte payload, it becomes an empty string; a genuine
  // 64-bit -1 does so too.
  return n == -1 ? QString() : QString::number(n);
}

int64_t TMP4Atom::GetAsInteger() { return First() ? First()->GetAsInteger() : 0; }
uint8_t TMP4Atom::GetAsInteger8() { return First() ? First()->GetAsInteger8() : 0; }
uint16_t TMP4Atom::GetAsInteger16() { return First() ? First()->GetAsInteger16() : 0; }
uint32_t TMP4Atom::GetAsInteger32() { return First() ? First()->GetAsInteger32() : 0; }
bool TMP4Atom::GetAsBool() { return First() && First()->GetAsBool(); }

int64_t TMP4Atom::GetAsInteger48(uint32_t& LowDWord, uint16_t HighWord) {
  // Cleared here because the data child, which would do it, may not exist.
  LowDWord = 0;
  return First() ? First()->GetAsInteger48(LowDWord, HighWord) : -1;
}

int64_t TMP4Atom::GetAsInteger64(uint32_t& LowDWord, uint32_t& HighDWord) {
  LowDWord = 0;
  HighDWord = 0;
  return First() ? First()->GetAsInteger64(LowDWord, HighDWord) : -1;
}

bool TMP4Atom::GetAsList(QStringList& List) {
  if (First()) return First()->GetAsList(List);
  // Keeps the result the same as for an unreadable child: an empty list and false.
  List.clear();
  return false;
}

bool TMP4Atom::SetAsText(const QString& Text) { return FirstOrNew()->SetAsText(Text); }
bool TMP4Atom::SetAsInteger8(uint8_t Value) { return FirstOrNew()->SetAsInteger8(Value); }
bool TMP4Atom::SetAsInteger16(uint16_t Value) { return FirstOrNew()->SetAsInteger16(Value); }
bool TMP4Atom::SetAsInteger32(uint32_t Value) { return FirstOrNew()->SetAsInteger32(Value); }
bool TMP4Atom::SetAsInteger48(int64_t Value) { return FirstOrNew()->SetAsInteger48(Value); }
bool TMP4Atom::SetAsInteger48(uint32_t LowDWord, uint16_t HighWord) {
  return FirstOrNew()->SetAsInteger48(LowDWord, HighWord);
}
bool TMP4Atom::SetAsInteger64(int64_t Value) { return FirstOrNew()->SetAsInteger64(Value); }
bool TMP4Atom::SetAsInteger64(uint32_t LowDWord, uint32_t HighDWord) {
  return FirstOrNew()->SetAsInteger64(LowDWord, HighDWord);
}
bool TMP4Atom::SetAsBool(bool Value) { return FirstOrNew()->SetAsBool(Value); }
bool TMP4Atom::SetAsList(const QStringList& List) { return FirstOrNew()->SetAsList(List); }

QString TMP4Atom::GetAsCommonText(QString& _name, QString& _mean) {
  _name = name->GetAsText();
  _mean = mean->GetAsText();
  return GetAsText();
}

// Sets the two identifying texts and the value together, so that FindAtomCommon can find the item
// again by the same pair.
bool TMP4Atom::SetAsCommonText(const QString& _name, const QString& _mean, const QString& Value) {
  name->SetAsText(_name);
  mean->SetAsText(_mean);
  return SetAsText(Value);
}

// Empties the content only; ID, Flags, Parent and Index stay, so the item keeps its place in the
// tag.
void TMP4Atom::Clear() {
  Datas.clear();
  mean->Clear();
  name->Clear();
}

// Must count exactly what Write puts out, because the result goes into the item's header ahead of
// the content. An item with one data child holding "Hi" takes 8 + 2 + 16 = 26 bytes.
uint32_t TMP4Atom::CalculateAtomSize() const {
  uint32_t size = 8;
  if (!mean->Data.Data().isEmpty()) size += uint32_t(mean->Data.Data().size()) + 8;
  if (!name->Data.Data().isEmpty()) size += uint32_t(name->Data.Data().size()) + 8;
  for (const auto& data : Datas) size += uint32_t(data->Data.Data().size()) + 16;
  return size;
}

bool TMP4Atom::Write(TStream& Stream) {
  QByteArray head;
  PutBE32(head, CalculateAtomSize());
  PutName(head, ID);
  if (!Stream.WriteBuffer(head)) return false;
  // Empty mean and name children are skipped, as in CalculateAtomSize. Ordinary items thus consist
  // of data children alone, while freeform ones put mean and name before them.
  if (!mean->Data.Data().isEmpty() && !mean->Write(Stream)) return false;
  if (!name->Data.Data().isEmpty() && !name->Write(Stream)) return false;
  for (const auto& data : Datas)
    if (!data->Write(Stream)) return false;
  return true;
}

void TMP4Atom::Delete() {
  // On success the tag destroys this item, so nothing may touch its members after the call.
  if (Parent) Parent->DeleteAtom(Index);
}

bool TMP4Atom::DeleteData(int AtomIndex) {
  if (AtomIndex < 0 || AtomIndex >= Count()) return false;
  // Leaves the single null slot that CompactList looks for; the two calls belong together.
  Datas[AtomIndex].reset();
  CompactAtomDataList();
  return true;
}

bool TMP4Atom::Deletemean() {
  mean->Clear();
  return true;
}

bool TMP4Atom::Deletename() {
  name->Clear();
  return true;
}

void TMP4Atom::CompactAtomDataList() { CompactList(Datas); }

// Makes a deep copy with data children of its own. Parent and Index are not copied, since they
// describe the place in the receiving tag. Source must not be this item, because its content is
// cleared first.
bool TMP4Atom::Assign(const TMP4Atom* Source) {
  Clear();
  if (!Source) return true;
  ID = Source->ID;
  Flags = Source->Flags;
  for (const auto& data : Source->Datas) AddData()->Assign(data.get());
  mean->Assign(Source->mean.get());
  name->Assign(Source->name.get());
  return true;
}

// ---------------------------------------------------------------- tag: items

TMP4Atom* TMP4Tag::AddAtom(const TAtomName& AtomName) {
  auto atom = std::make_unique<TMP4Atom>();
  atom->ID = AtomName;
  atom->Parent = this;
  atom->Index = static_cast<int32_t>(Atoms.size());
  Atoms.push_back(std::move(atom));
  return Atoms.back().get();
}

// With duplicate names the first item in list order wins, so the accessors by name see only that
// one.
TMP4Atom* TMP4Tag::FindAtom(const TAtomName& AtomName) const {
  for (const auto& atom : Atoms)
    if (atom->ID == AtomName) return atom.get();
  return nullptr;
}

TMP4Atom* TMP4Tag::FindOrAdd(const TAtomName& AtomName) {
  TMP4Atom* atom = FindAtom(AtomName);
  return atom ? atom : AddAtom(AtomName);
}

TMP4Atom* TMP4Tag::FindAtomCommon(const TAtomName& AtomName, const QString& _name, const QString& _mean) const {
  for (const auto& atom : Atoms)
    if (atom->ID == AtomName && atom->name->GetAsText() == _name && atom->mean->GetAsText() == _mean)
      return atom.get();
  return nullptr;
}

// Pointers to the removed item become invalid. Pointers to other items stay good because the list
// moves only the owning pointers, but their Index values may drop by one.
bool TMP4Tag::DeleteAtom(int Index) {
  if (Index < 0 || Index >= Count()) return false;
  Atoms[Index].reset();
  CompactAtomList();
  return true;
}

bool TMP4Tag::DeleteAtom(const TAtomName& AtomName) {
  TMP4Atom* atom = FindAtom(AtomName);
  // Index can serve as a subscript because AddAtom and CompactList keep it equal to the position.
  return atom && DeleteAtom(atom->Index);
}

bool TMP4Tag::DeleteAtomCommon(const TAtomName& AtomName, const QString& _name, const QString& _mean) {
  TMP4Atom* atom = FindAtomCommon(AtomName, _name, _mean);
  return atom && DeleteAtom(atom->Index);
}

void TMP4Tag::CompactAtomList() { CompactList(Atoms); }

int TMP4Tag::CoverArtCount() const {
  TMP4Atom* cover = FindAtom(kCover);
  return cover ? cover->Count() : 0;
}

// Gives the size of the items with their enclosing header, or 0 when there are none.
// PaddingToWrite is not included.
uint64_t TMP4Tag::CalculateSize() const {
  if (Atoms.empty()) return 0;
  uint64_t size = 8;
  for (const auto& atom : Atoms) size += atom->CalculateAtomSize();
  // A total above 0xFFFFFFFF no longer fits the 32-bit size field, and the extended 64-bit size
  // takes eight more header bytes.
  if (size > 0xFFFFFFFFu) size += 8;
  return size;
}

bool TMP4Tag::Assign(const TMP4Tag* Source) {
  Clear();
  if (!Source) return true;
  FileName = Source->FileName;
  Loaded = Source->Loaded;
  Version = Source->Version;
  Flags = Source->Flags;
  PaddingToWrite = Source->PaddingToWrite;
  // AddAtom sets the new item's Parent and Index for this tag before the content is copied, so no
  // link leads back to Source.
  for (const auto& atom : Source->Atoms) AddAtom(atom->ID)->Assign(atom.get());
  return true;
}

// ---------------------------------------------------------------- tag: values

QString TMP4Tag::GetText(const TAtomName& AtomName) const {
  TMP4Atom* atom = FindAtom(AtomName);
  return atom ? atom->GetAsText() : QString();
}

bool TMP4Tag::SetText(const TAtomName& AtomName, const QString& Text) {
  // Empty text means no item, so an empty value is not stored. Removing an item that was not there
  // also counts as success.
  if (Text.isEmpty()) {
    DeleteAtom(AtomName);
    return true;
  }
  return FindOrAdd(AtomName)->SetAsText(Text);
}

// An absent item reads as 0 here and in the 8-, 16- and 32-bit versions; use FindAtom where absent
// and zero must differ.
int64_t TMP4Tag::GetInteger(const TAtomName& N) const {
  TMP4Atom* a = FindAtom(N);
  return a ? a->GetAsInteger() : 0;
}
uint8_t TMP4Tag::GetInteger8(const TAtomName& N) const {
  TMP4Atom* a = FindAtom(N);
  return a ? a->GetAsInteger8() : 0;
}
uint16_t TMP4Tag::GetInteger16(const TAtomName& N) const {
  TMP4Atom* a = FindAtom(N);
  return a ? a->GetAsInteger16() : 0;
}
uint32_t TMP4Tag::GetInteger32(const TAtomName& N) const {
  TMP4Atom* a = FindAtom(N);
  return a ? a->GetAsInteger32() : 0;
}
int64_t TMP4Tag::GetInteger48(const TAtomName& N, uint32_t& LowDWord, uint16_t HighWord) const {
  TMP4Atom* a = FindAtom(N);
  // The outputs are defined even without an item, where the return value is -1.
  LowDWord = 0;
  return a ? a->GetAsInteger48(LowDWord, HighWord) : -1;
}
int64_t TMP4Tag::GetInteger64(const TAtomName& N, uint32_t& LowDWord, uint32_t& HighDWord) const {
  TMP4Atom* a = FindAtom(N);
  LowDWord = 0;
  HighDWord = 0;
  return a ? a->GetAsInteger64(LowDWord, HighDWord) : -1;
}
bool TMP4Tag::GetBool(const TAtomName& N) const {
  TMP4Atom* a = FindAtom(N);
  return a && a->GetAsBool();
}
bool TMP4Tag::GetList(const TAtomName& N, QStringList& List) const {
  TMP4Atom* a = FindAtom(N);
  // Without such an item List is left untouched, so go by the return value.
  return a && a->GetAsList(List);
}

bool TMP4Tag::SetInteger8(const TAtomName& N, uint8_t V) { return FindOrAdd(N)->SetAsInteger8(V); }
bool TMP4Tag::SetInteger16(const TAtomName& N, uint16_t V) { return FindOrAdd(N)->SetAsInteger16(V); }
bool TMP4Tag::SetInteger32(const TAtomName& N, uint32_t V) { return FindOrAdd(N)->SetAsInteger32(V); }
bool TMP4Tag::SetInteger48(const TAtomName& N, int64_t V) { return FindOrAdd(N)->SetAsInteger48(V); }
bool TMP4Tag::SetInteger48(const TAtomName& N, uint32_t Low, uint16_t High) {
  return FindOrAdd(N)->SetAsInteger48(Low, High);
}
bool TMP4Tag::SetInteger64(const TAtomName& N, int64_t V) { return FindOrAdd(N)->SetAsInteger64(V); }
bool TMP4Tag::SetInteger64(const TAtomName& N, uint32_t Low, uint32_t High) {
  return FindOrAdd(N)->SetAsInteger64(Low, High);
}
bool TMP4Tag::SetBool(const TAtomName& N, bool V) { return FindOrAdd(N)->SetAsBool(V); }
bool TMP4Tag::SetList(const TAtomName& N, const QStringList& List) { return FindOrAdd(N)->SetAsList(List); }

QString TMP4Tag::GetCommon(const QString& _name, const QString& _mean) const {
  TMP4Atom* atom = FindAtomCommon(kFreeform, _name, _mean);
  return atom ? atom->GetAsText() : QString();
}

bool TMP4Tag::SetCommon(const QString& _name, const QString& _mean, const QString& Value) {
  TMP4Atom* atom = FindAtomCommon(kFreeform, _name, _mean);
  // An existing item with the same pair is reused, so repeated calls replace the value instead of
  // adding duplicates.
  if (!atom) atom = AddAtom(kFreeform);
  return atom->SetAsCommonText(_name, _mean, Value);
}

bool TMP4Tag::GetMultipleValues(const TAtomName& AtomName, QStringList& List) const {
  List.clear();
  for (const auto& atom : Atoms)
    if (atom->ID == AtomName) List.append(atom->GetAsText());
  return !List.isEmpty();
}

void TMP4Tag::SetMultipleValues(const TAtomName& AtomName, const QStringList& List) {
  // Each successful call removes one item, so the loop ends once no duplicate is left.
  while (DeleteAtom(AtomName)) {
  }
  // All values go into a single item: "A" and "B" are stored as the one text "A, B".
  AddAtom(AtomName)->SetAsText(List.join(QStringLiteral(", ")));
}

// ---------------------------------------------------------------- track, disc

uint16_t TMP4Tag::GetTrack() const {
  uint32_t low = 0;
  return GetInteger48(kTrack, low) == -1 ? 0 : uint16_t(low >> 16);
}

uint16_t TMP4Tag::GetTotalTracks() const {
  uint32_t low = 0;
  return GetInteger48(kTrack, low) == -1 ? 0 : uint16_t(low);
}

uint16_t TMP4Tag::GetDisc() const {
  uint32_t low = 0;
  return GetInteger48(kDisc, low) == -1 ? 0 : uint16_t(low >> 16);
}

uint16_t TMP4Tag::GetTotalDiscs() const {
  uint32_t low = 0;
  return GetInteger48(kDisc, low) == -1 ? 0 : uint16_t(low);
}

bool TMP4Tag::SetTrack(uint16_t Track, uint16_t TotalTracks) {
  if (Track == 0 && TotalTracks == 0) {
    DeleteAtom(kTrack);
    return true;
  }
  // 00 00, track, total, 00 00.
  return SetInteger64(kTrack, uint32_t(TotalTracks) << 16, uint32_t(Track));
}

bool TMP4Tag::SetDisc(uint16_t Disc, uint16_t TotalDiscs) {
  if (Disc == 0 && TotalDiscs == 0) {
    DeleteAtom(kDisc);
    return true;
  }
  // 00 00, disc, total.
  return SetInteger48(kDisc, (uint32_t(Disc) << 16) + TotalDiscs, uint16_t(0));
}

// ---------------------------------------------------------------- genre, kind, store

namespace {
char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

// Only the letters a to z are folded, so the match does not depend on locale. The final length
// test stops a longer text from matching an entry that is merely its beginning.
bool SameAsciiCaseless(const QString& text, const char* entry) {
  qsizetype k = 0;
  for (; entry[k] != '\0'; ++k)
    if (k >= text.size() || AsciiUpper(text.at(k).unicode()) != AsciiUpper(char16_t(uint8_t(entry[k])))) return false;
  return k == text.size();
}
}  // namespace

// The position in the table is the stored genre number: "jazz" gives 9, the place of "Jazz".
// Returns -1 when nothing matches.
int MP4GenreIndex(const QString& Genre) {
  for (int k = 0; k < MP4GenreCount; ++k)
    if (SameAsciiCaseless(Genre, MP4Genres[k])) return k;
  return -1;
}

QString TMP4Tag::GetGenre() const {
  const uint16_t n = GetInteger16(kGenreNumber);
  // The number item takes precedence. A number beyond the table or one with an empty entry falls
  // through to the text item, as does a missing number item, which reads as 0.
  if (n < MP4GenreCount && MP4Genres[n][0] != '\0') return QString::fromLatin1(MP4Genres[n]);
  return GetText(kGenreText);
}

bool TMP4Tag::SetGenre(const QString& Genre) {
  if (Genre.isEmpty()) {
    // "gnre" 0 reads as a real genre elsewhere: no genre means no items.
    while (DeleteAtom(kGenreNumber)) {
    }
    while (DeleteAtom(kGenreText)) {
    }
    return true;
  }
  const int index = MP4GenreIndex(Genre);
  // A genre from the table is stored by number, so it reads back in the table's spelling; other
  // genres keep their own text.
  if (index >= 0) return SetInteger16(kGenreNumber, uint16_t(index));
  return SetText(kGenreText, Genre);
}

QString TMP4Tag::GetMediaType() const {
  // Without this test a missing item would read as 0 and be reported as "Movie".
  if (!FindAtom(kMediaKind)) return QString();
  const uint16_t n = GetInteger16(kMediaKind);
  for (const auto& kind : kMediaKinds)
    if (kind.Number == n) return QString::fromLatin1(kind.Text);
  return QString();
}

bool TMP4Tag::SetMediaType(const QString& Media) {
  // "Movie" has two numbers; 9 is the one written.
  for (const auto& kind : kMediaKinds)
    if (kind.Number != 0 && Media == QLatin1String(kind.Text)) return SetInteger16(kMediaKind, kind.Number);
  return false;
}

QString TMP4Tag::GetPurchaseCountry() const {
  const int64_t n = GetInteger(kStoreFront);
  if (n == 0) return QString();
  for (const auto& store : kStoreFronts)
    if (store.Number == n) return QString::fromLatin1(store.Country);
  // A store number outside the table is shown as digits, which SetPurchaseCountry accepts back.
  return QString::number(n);
}

bool TMP4Tag::SetPurchaseCountry(const QString& Country) {
  for (const auto& store : kStoreFronts)
    if (Country == QLatin1String(store.Country)) return SetInteger32(kStoreFront, store.Number);
  int32_t n = 0;
  // Text that is neither a listed country nor a number is stored as 0, which GetPurchaseCountry
  // reports as an empty string. The reset makes this independent of what a failed conversion
  // leaves in n.
  if (!TryStrToInt(Country, n)) n = 0;
  return SetInteger32(kStoreFront, uint32_t(n));
}
