// Atom names and headers, the tag's life cycle, and reading the item list.
// Item classes: MP4TagLibraryItems.cpp; saving: MP4TagLibraryWriter.cpp.

#include "containers/MP4TagLibrary.h"

#include "containers/MP4TagLibraryPrivate.h"

#include <algorithm>
#include <cmath>
#include <limits>

const TAtomName DataAtomName{'d', 'a', 't', 'a'};
const TAtomName MeanAtomName{'m', 'e', 'a', 'n'};
const TAtomName NameAtomName{'n', 'a', 'm', 'e'};

// ---------------------------------------------------------------- names

TAtomName StrToAtomName(const QString& Text) {
  TAtomName name{};
  for (int k = 0; k < 4 && k < Text.size(); ++k) name[k] = static_cast<uint8_t>(Text.at(k).unicode() & 0xFF);
  return name;
}

QString AtomNameToStr(const TAtomName& Name) {
  QString text(4, QChar(0));
  for (int k = 0; k < 4; ++k) text[k] = QChar(static_cast<char16_t>(Name[k]));
  return text;
}

bool IsSameAtomName(const TAtomName& Name, const QString& Text) {
  for (int k = 0; k < 4; ++k) {
    const char16_t c = k < Text.size() ? Text.at(k).unicode() : 0;
    if (c != Name[k]) return false;
  }
  return true;
}

bool IsSameAtomName(const TAtomName& A, const TAtomName& B) { return A == B; }

// ---------------------------------------------------------------- headers

bool ReadAtomHeader(TStream& Stream, TAtomName& Name, uint64_t& Size, bool& Is64Bit, bool Check, bool* Corrupt) {
  if (Corrupt) *Corrupt = false;
  const int64_t streamSize = Stream.Size();
  if (Stream.Position() >= streamSize) return false;
  Is64Bit = false;
  Name = {};
  Size = 0;
  uint8_t head[8] = {};
  Stream.Read(head, 8);
  Size = MP4Bytes::BE32(head);
  std::copy(head + 4, head + 8, Name.begin());
  if (Size == 1) {
    uint8_t wide[8] = {};
    Stream.Read(wide, 8);
    Size = MP4Bytes::BE64(wide);
    Is64Bit = true;
  }
  if (!Check && !StrictAtomSizeCheck) return true;
  if (Size < 8 || Size > static_cast<uint64_t>(streamSize)) {
    // "Corrupted MP4 file. Atom name: " + name: the caller's result tells it.
    if (Corrupt) *Corrupt = true;
    return false;
  }
  return true;
}

bool WriteAtomHeader(TStream& Stream, const TAtomName& Name, uint64_t Size) {
  return Stream.WriteBuffer(MP4Bytes::AtomHeader(Name, Size));
}

bool WriteAtomHeader(TStream& Stream, const QString& Name, uint64_t Size) {
  return WriteAtomHeader(Stream, StrToAtomName(Name), Size);
}

namespace MP4Walk {

void SkipBody(TStream& Stream, const THeader& Header) {
  // Sizes below the header's own length step back, as the stored size says.
  if (Header.Size >= static_cast<uint64_t>(Header.HeaderSize())) {
    SeekForward(Stream, Header.Size - static_cast<uint64_t>(Header.HeaderSize()));
  } else {
    Stream.Seek(static_cast<int64_t>(Header.Size) - Header.HeaderSize(), soCurrent);
  }
}

void SeekForward(TStream& Stream, uint64_t Count) {
  // Far past any real stream; keeps the arithmetic clear of overflow.
  constexpr uint64_t kFar = uint64_t(1) << 62;
  const uint64_t target = static_cast<uint64_t>(Stream.Position()) + std::min(Count, kFar);
  Stream.SetPosition(static_cast<int64_t>(std::min(target, kFar)));
}

TFind FindNext(TStream& Stream, const char* Wanted, bool StopWhenSkipReachesEnd, THeader& Header) {
  for (;;) {
    bool corrupt = false;
    Header.Start = Stream.Position();
    if (!ReadAtomHeader(Stream, Header.Name, Header.Size, Header.Is64Bit, true, &corrupt))
      return corrupt ? fCorrupt : fNotFound;
    if (MP4Bytes::NameIs(Header.Name, Wanted)) return fFound;
    SkipBody(Stream, Header);
    if (StopWhenSkipReachesEnd) {
      const int64_t size = Stream.Size();
      if (Stream.Position() >= size || static_cast<uint64_t>(Stream.Position()) + Header.Size >= static_cast<uint64_t>(size))
        return fNotFound;
    }
  }
}

}  // namespace MP4Walk

using namespace MP4Walk;

namespace {

// Total items and data children one load keeps; a list that asks for more
// is hostile, and each costs a few hundred bytes of memory.
constexpr int kMaxReadObjects = 65536;

struct TLevel {
  const char* Name;
  bool StopWhenSkipReachesEnd;
};

enum TWalk { wFound, wNotFound, wCorrupt };

// Finds Path[0], then Path[1] after it, and so on.  A level runs on to the
// stream's end (not its parent's); when it ends empty-handed the level above
// goes on from there.  Visit(depth, header) is called at each atom found and
// answers whether to go down (true) or, at the last level, ends the walk.
template <class FVisit>
TWalk WalkPath(TStream& Stream, const TLevel* Path, int Levels, int Depth, FVisit& Visit) {
  THeader header;
  for (;;) {
    const TFind found = FindNext(Stream, Path[Depth].Name, Path[Depth].StopWhenSkipReachesEnd, header);
    if (found == fCorrupt) return wCorrupt;
    if (found == fNotFound) return wNotFound;
    Visit(Depth, header);
    if (Depth + 1 == Levels) return wFound;
    const TWalk below = WalkPath(Stream, Path, Levels, Depth + 1, Visit);
    if (below != wNotFound) return below;
  }
}

// Saves the position, reads from the start, puts the position back.
class TRestorePosition {
 public:
  explicit TRestorePosition(TStream& Stream) : FStream(Stream), FPosition(Stream.Position()) { Stream.SetPosition(0); }
  ~TRestorePosition() { FStream.SetPosition(FPosition); }

 private:
  TStream& FStream;
  int64_t FPosition;
};

// The first header names "ftyp"; the position is left after that atom.
bool SkipFtyp(TStream& Stream) {
  THeader header;
  header.Start = Stream.Position();
  ReadAtomHeader(Stream, header.Name, header.Size, header.Is64Bit, false);
  if (!MP4Bytes::NameIs(header.Name, "ftyp")) return false;
  SkipBody(Stream, header);
  return true;
}

uint32_t ReadU32(TStream& Stream) {
  uint8_t b[4] = {};
  Stream.Read(b, 4);
  return MP4Bytes::BE32(b);
}

uint16_t ReadU16(TStream& Stream) {
  uint8_t b[2] = {};
  Stream.Read(b, 2);
  return MP4Bytes::BE16(b);
}

uint64_t ReadU64(TStream& Stream) {
  uint8_t b[8] = {};
  Stream.Read(b, 8);
  return MP4Bytes::BE64(b);
}

double ReadMvhdSeconds(TStream& Stream) {
  uint8_t version = 0;
  Stream.Read(&version, 1);
  Stream.Seek(3, soCurrent);
  uint32_t timeScale = 0;
  uint64_t duration = 0;
  if (version == 1) {
    Stream.Seek(16, soCurrent);
    timeScale = ReadU32(Stream);
    duration = ReadU64(Stream);
  } else {
    Stream.Seek(8, soCurrent);
    timeScale = ReadU32(Stream);
    duration = ReadU32(Stream);
  }
  if (timeScale == 0 || duration == 0) return 0;
  return static_cast<double>(duration) / timeScale;
}

int32_t KilobitsPerSecond(uint64_t MdatSize, double Seconds) {
  const double rate = std::floor(static_cast<double>(MdatSize) / Seconds / 125 + 0.5);
  // A tiny play time must not overflow the 32-bit field.
  if (!(rate < static_cast<double>(std::numeric_limits<int32_t>::max()))) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(rate);
}

}  // namespace

// ---------------------------------------------------------------- audio facts

uint64_t GetMdatSize(TStream& Stream) {
  TRestorePosition keep(Stream);
  THeader header;
  while (ReadAtomHeader(Stream, header.Name, header.Size, header.Is64Bit, false)) {
    if (header.Size < 8) return 0;
    if (MP4Bytes::NameIs(header.Name, "mdat")) return header.Size;
    SkipBody(Stream, header);
  }
  return 0;
}

double GetPlayTime(TStream& Stream) {
  TRestorePosition keep(Stream);
  if (!SkipFtyp(Stream)) return 0;
  static const TLevel path[] = {{"moov", false}, {"mvhd", false}};
  double seconds = 0;
  auto visit = [&](int depth, const THeader&) {
    if (depth == 1) seconds = ReadMvhdSeconds(Stream);
  };
  WalkPath(Stream, path, 2, 0, visit);
  return seconds;
}

void TMP4Tag::ReadAudioAttributes(TStream& Stream) {
  Resolution = 0;
  SampleRate = 0;
  TRestorePosition keep(Stream);
  if (!SkipFtyp(Stream)) return;
  static const TLevel path[] = {{"moov", false}, {"trak", false}, {"mdia", false},
                                {"minf", true},  {"stbl", true},  {"stsd", true}};
  auto visit = [&](int depth, const THeader&) {
    if (depth != 5) return;
    Stream.Seek(4, soCurrent);
    if (ReadU32(Stream) != 1) return;
    THeader entry;
    if (FindNext(Stream, "mp4a", true, entry) != fFound) return;
    Stream.Seek(16, soCurrent);
    ChannelCount = ReadU16(Stream);
    Resolution = static_cast<int16_t>(ReadU16(Stream));
    Stream.Seek(2, soCurrent);
    SampleRate = static_cast<int32_t>(ReadU32(Stream));
  };
  WalkPath(Stream, path, 6, 0, visit);
}

// ---------------------------------------------------------------- life cycle

TMP4Tag::TMP4Tag() { Clear(); }

TMP4Tag::~TMP4Tag() { Clear(); }

void TMP4Tag::Clear() {
  Atoms.clear();
  Version = 0;
  Flags = 0;
  Loaded = false;
  Size = 0;
  mdatAtomSize = 0;
  Playtime = 0;
  ChannelCount = 0;
  Resolution = 0;
  SampleRate = 0;
  BitRate = 0;
}

// ---------------------------------------------------------------- loading

int TMP4Tag::LoadFromFile(const QString& MP4FileName) {
  Clear();
  FileName = MP4FileName;
  // Headers far apart, read a few bytes at a time: through the read-ahead window.
  auto file = TReadAheadFileStream::Open(MP4FileName);
  if (!file) return MP4TAGLIBRARY_ERROR_OPENING_FILE;
  return LoadFromOpenFile(MP4FileName, *file);
}

int TMP4Tag::LoadFromOpenFile(const QString& MP4FileName, TStream& File) {
  Clear();
  FileName = MP4FileName;
  File.SetPosition(0);
  return LoadFromStream(File);
}

int TMP4Tag::LoadFromStream(TStream& MP4Stream) {
  Clear();
  Loaded = false;
  FileName.clear();
  THeader ftyp;
  ftyp.Start = MP4Stream.Position();
  ReadAtomHeader(MP4Stream, ftyp.Name, ftyp.Size, ftyp.Is64Bit, false);
  if (!MP4Bytes::NameIs(ftyp.Name, "ftyp")) return MP4TAGLIBRARY_ERROR_NOT_MP4;
  mdatAtomSize = GetMdatSize(MP4Stream);
  Playtime = GetPlayTime(MP4Stream);
  ReadAudioAttributes(MP4Stream);
  if (Playtime != 0) BitRate = KilobitsPerSecond(mdatAtomSize, Playtime);
  SkipBody(MP4Stream, ftyp);
  return WalkToItems(MP4Stream);
}

int TMP4Tag::WalkToItems(TStream& Stream) {
  static const TLevel path[] = {{"moov", false}, {"udta", false}, {"meta", false}, {"ilst", true}};
  int result = 1;
  FReadBudget = kMaxReadObjects;
  auto visit = [&](int depth, const THeader& header) {
    if (depth == 2) {
      uint8_t vf[4] = {};
      Stream.Read(vf, 4);
      Version = vf[0];
      Flags = (uint32_t(vf[1]) << 16) | (uint32_t(vf[2]) << 8) | vf[3];
    } else if (depth == 3) {
      result = ReadItems(Stream, header.Start, header.Size);
    }
  };
  // The meta level ends also when the child just skipped reaches the end.
  if (WalkPath(Stream, path, 4, 0, visit) == wCorrupt) return MP4TAGLIBRARY_ERROR_DAMAGED_ATOMS;
  return result;
}

int TMP4Tag::ReadItems(TStream& Stream, int64_t Start, uint64_t IlstSize) {
  int result = 1;
  const uint64_t end = static_cast<uint64_t>(Start) + IlstSize;
  while (static_cast<uint64_t>(Stream.Position()) < end && Stream.Position() < Stream.Size() && FReadBudget > 0) {
    --FReadBudget;
    const int64_t itemStart = Stream.Position();
    if (!ReadPictures) {
      uint8_t head[8] = {};
      const bool got = Stream.Read(head, 8) == 8;
      TAtomName name{};
      std::copy(head + 4, head + 8, name.begin());
      if (got && MP4Bytes::NameIs(name, "covr")) {
        result = 0;
        Loaded = true;
        const uint64_t next = static_cast<uint64_t>(itemStart) + std::max<uint64_t>(MP4Bytes::BE32(head), 8);
        Stream.SetPosition(static_cast<int64_t>(std::min(next, end)));
        continue;
      }
      Stream.SetPosition(itemStart);
    }
    TMP4Atom* atom = AddAtom(TAtomName{});
    const bool read = ReadAtom(Stream, *atom);
    // The next item starts where this one's own size says, whatever its
    // children claimed: a damaged child must not hide the items after it.
    const uint64_t next = static_cast<uint64_t>(itemStart) + std::max<uint64_t>(atom->Size, 8);
    // A damaged item that gave nothing is left out, so that a save does not
    // write an empty item in its place.
    if (!read && FItemDamaged && atom->Datas.empty()) Atoms.pop_back();
    result = 0;
    Loaded = true;
    Stream.SetPosition(static_cast<int64_t>(std::min(next, end)));
  }
  return result;
}

bool TMP4Tag::ReadAtom(TStream& MP4Stream, TMP4Atom& MP4Atom) {
  FItemDamaged = false;
  const int64_t start = MP4Stream.Position();
  uint8_t head[8] = {};
  if (MP4Stream.Read(head, 8) != 8) return false;
  MP4Atom.Size = MP4Bytes::BE32(head);
  std::copy(head + 4, head + 8, MP4Atom.ID.begin());
  const uint64_t end = static_cast<uint64_t>(start) + MP4Atom.Size;
  bool handled = false;
  while (static_cast<uint64_t>(MP4Stream.Position()) < end && MP4Stream.Position() < MP4Stream.Size()) {
    const int64_t childStart = MP4Stream.Position();
    uint8_t child[8] = {};
    if (MP4Stream.Read(child, 8) != 8) return false;
    const uint32_t childSize = MP4Bytes::BE32(child);
    TAtomName childName;
    std::copy(child + 4, child + 8, childName.begin());
    // A child smaller than its own header (or a "data" child smaller than
    // its fixed fields) cannot be stepped over: the item ends here.
    if (childSize < 8 || (childName == DataAtomName && childSize < 16)) {
      FItemDamaged = true;
      break;
    }
    if (childName == MeanAtomName || childName == NameAtomName) {
      TMP4AtomTextChild& target = childName == MeanAtomName ? static_cast<TMP4AtomTextChild&>(*MP4Atom.mean)
                                                             : static_cast<TMP4AtomTextChild&>(*MP4Atom.name);
      if (childSize > 8) {
        // A size beyond the bytes left is a broken item, not an allocation.
        if (childSize - 8 > static_cast<uint64_t>(MP4Stream.Remaining())) return false;
        target.Data.Data() = MP4Stream.ReadBytes(childSize - 8);
        target.Data.SetPosition(0);
      }
      handled = true;
    } else if (childName == DataAtomName && FReadBudget > 0) {
      --FReadBudget;
      MP4Stream.SetPosition(childStart);
      TMP4AtomData* data = MP4Atom.AddData();
      ReadAtomData(MP4Stream, *data);
      handled = true;
    } else {
      SeekForward(MP4Stream, static_cast<uint32_t>(childSize - 8u));
    }
  }
  return handled;
}

bool TMP4Tag::ReadAtomData(TStream& MP4Stream, TMP4AtomData& MP4AtomData) {
  uint8_t head[16] = {};
  MP4Stream.Read(head, 8);
  if (!std::equal(head + 4, head + 8, DataAtomName.begin())) return false;
  MP4Stream.Read(head + 8, 8);
  const uint32_t size = MP4Bytes::BE32(head);
  MP4AtomData.DataType = MP4Bytes::BE32(head + 8);
  MP4AtomData.Reserved = MP4Bytes::LE32(head + 12);
  if (size > 16) {
    if (size - 16 > static_cast<uint64_t>(MP4Stream.Remaining())) return false;
    MP4AtomData.Data.Data() = MP4Stream.ReadBytes(size - 16);
  }
  MP4AtomData.Data.SetPosition(0);
  return true;
}
