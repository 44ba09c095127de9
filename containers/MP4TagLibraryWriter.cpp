// Saving the item list: the new "moov" (kept children, then udta/meta/ilst
// and padding) is built and its chunk offsets patched in memory before the
// file is touched.  A run of the old size is written in place in one write;
// anything else becomes a whole new file beside the target, renamed over it.

#include "containers/MP4TagLibrary.h"

#include "containers/MP4TagLibraryPrivate.h"
#include "platform/core/SafeFile.h"

#include <QFileInfo>
#include <fcntl.h>
#include <unistd.h>

using namespace MP4Bytes;
using namespace MP4Walk;

namespace {

// The old "moov" is held in memory while saving; a larger one is refused.
constexpr int64_t kMaxMoovSize = int64_t(256) << 20;

// ---------------------------------------------------------------- boxes in memory

struct TBox {
  TAtomName Name{};
  int64_t Start = 0;
  int64_t HeaderSize = 8;
  int64_t Size = 0;
  int64_t Body() const { return Start + HeaderSize; }
  int64_t End() const { return Start + Size; }
};

enum TChild { cOk, cEnd, cBad };

// The child at Pos of a parent ending at End: it must fit inside the parent.
TChild ChildAt(const QByteArray& Bytes, int64_t Pos, int64_t End, TBox& Box) {
  if (Pos >= End) return cEnd;
  if (End - Pos < 8) return cBad;
  const auto* b = reinterpret_cast<const uint8_t*>(Bytes.constData()) + Pos;
  uint64_t size = BE32(b);
  int64_t header = 8;
  if (size == 1) {
    if (End - Pos < 16) return cBad;
    size = BE64(b + 8);
    header = 16;
  }
  if (size < uint64_t(header) || size > uint64_t(End - Pos)) return cBad;
  std::copy(b + 4, b + 8, Box.Name.begin());
  Box.Start = Pos;
  Box.HeaderSize = header;
  Box.Size = int64_t(size);
  return cOk;
}

QByteArray BoxBytes(const QByteArray& Bytes, const TBox& Box) { return Bytes.mid(Box.Start, Box.Size); }

// A header for Body bytes of content: the long form past 32 bits.
QByteArray Wrap(const char* Name, const QByteArray& Body) {
  TAtomName name{uint8_t(Name[0]), uint8_t(Name[1]), uint8_t(Name[2]), uint8_t(Name[3])};
  const uint64_t size = uint64_t(Body.size()) + 8;
  return AtomHeader(name, size > 0xFFFFFFFFu ? size + 8 : size) + Body;
}

int64_t WrappedSize(int64_t Body) { return Body + 8 > int64_t(0xFFFFFFFF) ? Body + 16 : Body + 8; }

// ---------------------------------------------------------------- kept children

struct TKept {
  QByteArray Moov, Udta, Meta;  // old children kept at each level, whole
};

bool CollectMeta(const QByteArray& Bytes, const TBox& Meta, TKept& Kept) {
  if (Meta.Size < Meta.HeaderSize + 4) return true;  // no room for children
  TBox c;
  for (int64_t pos = Meta.Body() + 4;; pos = c.End()) {
    const TChild r = ChildAt(Bytes, pos, Meta.End(), c);
    if (r == cEnd) return true;
    if (r == cBad) return false;
    if (!NameIs(c.Name, "ilst") && !NameIs(c.Name, "free")) Kept.Meta += BoxBytes(Bytes, c);
  }
}

bool CollectUdta(const QByteArray& Bytes, const TBox& Udta, TKept& Kept) {
  TBox c;
  for (int64_t pos = Udta.Body();; pos = c.End()) {
    const TChild r = ChildAt(Bytes, pos, Udta.End(), c);
    if (r == cEnd) return true;
    if (r == cBad) return false;
    if (NameIs(c.Name, "meta")) {
      if (!CollectMeta(Bytes, c, Kept)) return false;
    } else if (!NameIs(c.Name, "free")) {
      Kept.Udta += BoxBytes(Bytes, c);
    }
  }
}

// Moov holds the whole old "moov" atom.
bool CollectMoov(const QByteArray& Moov, const TBox& Box, TKept& Kept) {
  TBox c;
  for (int64_t pos = Box.Body();; pos = c.End()) {
    const TChild r = ChildAt(Moov, pos, Box.End(), c);
    if (r == cEnd) return true;
    if (r == cBad) return false;
    if (NameIs(c.Name, "udta")) {
      if (!CollectUdta(Moov, c, Kept)) return false;
    } else if (!NameIs(c.Name, "free")) {
      Kept.Moov += BoxBytes(Moov, c);
    }
  }
}

bool HasChild(const QByteArray& Children, const char* Name) {
  TBox c;
  for (int64_t pos = 0; ChildAt(Children, pos, Children.size(), c) == cOk; pos = c.End())
    if (NameIs(c.Name, Name)) return true;
  return false;
}

// The handler other readers need before they show the items.
QByteArray MetadataHandler() {
  QByteArray body(8, '\0');  // version, flags, pre-defined
  body += "mdirappl";
  body += QByteArray(9, '\0');  // reserved, empty name
  return Wrap("hdlr", body);
}

// ---------------------------------------------------------------- chunk offsets

// Patches Count entries of one table; false when they do not fit in it or
// a 32-bit entry would leave its range.
bool PatchTable(QByteArray& Bytes, const TBox& Table, int EntrySize, int64_t MovedFrom, int64_t Delta) {
  if (Table.Size < Table.HeaderSize + 8) return false;
  auto* b = reinterpret_cast<uint8_t*>(Bytes.data());
  const uint64_t count = BE32(b + Table.Body() + 4);
  if (count * uint64_t(EntrySize) > uint64_t(Table.Size - Table.HeaderSize - 8)) return false;
  uint8_t* entry = b + Table.Body() + 8;
  for (uint64_t k = 0; k < count; ++k, entry += EntrySize) {
    const int64_t old = EntrySize == 4 ? int64_t(BE32(entry)) : int64_t(BE64(entry));
    if (old < 0) return false;
    if (old < MovedFrom) continue;
    const int64_t now = old + Delta;
    if (now < 0 || (EntrySize == 4 && now > int64_t(0xFFFFFFFF))) return false;
    for (int i = 0; i < EntrySize; ++i) entry[i] = uint8_t(uint64_t(now) >> (8 * (EntrySize - 1 - i)));
  }
  return true;
}

// Walks trak/mdia/minf/stbl below [Begin, End) down to the tables named Table.
bool PatchLevel(QByteArray& Bytes, int64_t Begin, int64_t End, int Depth, const char* Table, int EntrySize,
                int64_t MovedFrom, int64_t Delta) {
  static const char* const kPath[] = {"trak", "mdia", "minf", "stbl"};
  TBox c;
  for (int64_t pos = Begin;; pos = c.End()) {
    const TChild r = ChildAt(Bytes, pos, End, c);
    if (r == cEnd) return true;
    // A broken atom on the way could hide a table: nothing is safe to move.
    if (r == cBad) return false;
    if (Depth == 4) {
      if (NameIs(c.Name, Table) && !PatchTable(Bytes, c, EntrySize, MovedFrom, Delta)) return false;
    } else if (NameIs(c.Name, kPath[Depth])) {
      if (!PatchLevel(Bytes, c.Body(), c.End(), Depth + 1, Table, EntrySize, MovedFrom, Delta)) return false;
    }
  }
}

bool FixOffsets(QByteArray& MoovChildren, const char* Table, int EntrySize, int64_t MovedFrom, int64_t Delta) {
  QByteArray patched = MoovChildren;
  if (!PatchLevel(patched, 0, patched.size(), 0, Table, EntrySize, MovedFrom, Delta)) return false;
  MoovChildren = patched;
  return true;
}

// ---------------------------------------------------------------- the plan

struct TSavePlan {
  bool EmptyStream = false;  // gets an 8-byte "ftyp" first
  bool HaveMoov = false;
  int64_t StreamSize = 0;
  int64_t RunStart = 0;  // the old "moov" and the "free" atoms right after it
  int64_t RunSize = 0;
  int64_t MoovSize = 0;
  QByteArray NewRun;

  bool InPlace() const { return HaveMoov && NewRun.size() == RunSize; }
  int64_t RestStart() const { return RunStart + RunSize; }
  int64_t RestSize() const { return HaveMoov ? StreamSize - RestStart() : 0; }
};

// Every top-level atom whole and the last one ending at the stream's end:
// else a moov appended there would be read as part of what came before.
bool EndsCleanly(TStream& Stream, int64_t StreamSize) {
  for (int64_t pos = 0; pos < StreamSize;) {
    Stream.SetPosition(pos);
    uint8_t b[16] = {};
    const int64_t got = Stream.Read(b, 16);
    if (got < 8) return false;
    uint64_t size = BE32(b);
    int64_t header = 8;
    if (size == 1) {
      if (got < 16) return false;
      size = BE64(b + 8);
      header = 16;
    }
    if (size < uint64_t(header) || size > uint64_t(StreamSize - pos)) return false;
    pos += int64_t(size);
  }
  return true;
}

// Finds the run; false on a header that fails the size test.
bool FindMoovRun(TStream& Stream, TSavePlan& Plan) {
  Stream.SetPosition(0);
  THeader h;
  TFind found = FindNext(Stream, "moov", false, h);
  if (found == fCorrupt) return false;
  if (found == fNotFound) return EndsCleanly(Stream, Plan.StreamSize);
  Plan.HaveMoov = true;
  Plan.RunStart = h.Start;
  Plan.RunSize = Plan.MoovSize = int64_t(h.Size);
  SkipBody(Stream, h);
  for (;;) {
    bool corrupt = false;
    h.Start = Stream.Position();
    if (!ReadAtomHeader(Stream, h.Name, h.Size, h.Is64Bit, true, &corrupt)) return !corrupt;
    if (!NameIs(h.Name, "free")) return true;
    Plan.RunSize += int64_t(h.Size);
    SkipBody(Stream, h);
  }
}

// Fragments carry offsets of their own, which moving data would break.
bool HasFragments(TStream& Stream) {
  Stream.SetPosition(0);
  THeader h;
  while (ReadAtomHeader(Stream, h.Name, h.Size, h.Is64Bit, false)) {
    if (h.Size < uint64_t(h.HeaderSize())) return false;
    if (NameIs(h.Name, "moof")) return true;
    SkipBody(Stream, h);
  }
  return false;
}

bool SyncFile(TFileStream& File) {
  return !FileFault::Fail(FileFault::Op::Sync) && ::fsync(File.File().handle()) == 0;
}

}  // namespace

bool FixStcoOffsets(QByteArray& MoovChildren, int64_t MovedFrom, int64_t Delta) {
  return FixOffsets(MoovChildren, "stco", 4, MovedFrom, Delta);
}

bool FixCo64Offsets(QByteArray& MoovChildren, int64_t MovedFrom, int64_t Delta) {
  return FixOffsets(MoovChildren, "co64", 8, MovedFrom, Delta);
}

int64_t GetMdatPosition(TStream& Stream) {
  THeader h;
  for (;;) {
    h.Start = Stream.Position();
    if (!ReadAtomHeader(Stream, h.Name, h.Size, h.Is64Bit, false)) return -1;
    if (h.Size < 8) return -1;
    if (NameIs(h.Name, "mdat")) return h.Start;
    SkipBody(Stream, h);
  }
}

int WriteZeroBytes(TStream& Stream, int64_t Count) {
  if (Count <= 0) return 0;
  return Stream.WriteBuffer(QByteArray(qsizetype(Count), '\0')) ? 0 : 6;
}

// ---------------------------------------------------------------- TMP4Tag

namespace {

// The plan for Stream: 0, or the save's result code.  Nothing is written.
class TSavePlanner {
 public:
  TSavePlanner(TMP4Tag& Tag, TStream& Stream, bool KeepPadding)
      : FTag(Tag), FStream(Stream), FKeepPadding(KeepPadding) {}

  int Make(TSavePlan& Plan) {
    if (!WriteItems()) return MP4TAGLIBRARY_ERROR_OPENING_FILE;
    Plan.StreamSize = FStream.Size();
    TKept kept;
    if (Plan.StreamSize == 0) {
      Plan.EmptyStream = true;
    } else {
      if (!StartsWithFtyp() || !FindMoovRun(FStream, Plan)) return MP4TAGLIBRARY_ERROR_OPENING_FILE;
      if (Plan.HaveMoov && !ReadKept(Plan, kept)) return MP4TAGLIBRARY_ERROR_OPENING_FILE;
    }
    if (!HasChild(kept.Meta, "hdlr")) kept.Meta.prepend(MetadataHandler());
    const int64_t padding = ChoosePadding(Plan, kept);
    const int64_t delta = NewRunSize(kept, padding) - Plan.RunSize;
    if (Plan.HaveMoov && delta != 0 && Plan.RestSize() > 0) {
      if (HasFragments(FStream)) return MP4TAGLIBRARY_ERROR_OPENING_FILE;
      if (!FixStcoOffsets(kept.Moov, Plan.RestStart(), delta)) return MP4TAGLIBRARY_ERROR_STCO_OFFSETS;
      if (!FixCo64Offsets(kept.Moov, Plan.RestStart(), delta)) return MP4TAGLIBRARY_ERROR_CO64_OFFSETS;
    }
    Plan.NewRun = BuildRun(kept, padding);
    return 0;
  }

 private:
  bool StartsWithFtyp() {
    FStream.SetPosition(0);
    THeader h;
    ReadAtomHeader(FStream, h.Name, h.Size, h.Is64Bit, false);
    return NameIs(h.Name, "ftyp");
  }

  bool ReadKept(const TSavePlan& Plan, TKept& Kept) {
    if (Plan.MoovSize > kMaxMoovSize) return false;
    FStream.SetPosition(Plan.RunStart);
    const QByteArray moov = FStream.ReadBytes(Plan.MoovSize);
    if (moov.size() != Plan.MoovSize) return false;
    TBox box;
    if (ChildAt(moov, 0, moov.size(), box) != cOk) return false;
    return CollectMoov(moov, box, Kept);
  }

  bool WriteItems() {
    TMemoryStream items;
    for (const auto& atom : FTag.Atoms)
      if (!atom->Write(items)) return false;
    FItems = items.Data();
    return true;
  }

  // What CalculateSize gives, taken from the bytes themselves (8 when empty).
  int64_t IlstSize() { return WrappedSize(FItems.size()); }

  // Without padding, then each level grows by the padding.
  int64_t NewRunSize(const TKept& Kept, int64_t Padding) {
    const int64_t meta = WrappedSize(4 + Kept.Meta.size() + IlstSize() + Padding);
    const int64_t udta = WrappedSize(Kept.Udta.size() + meta);
    return WrappedSize(Kept.Moov.size() + udta);
  }

  int64_t ChoosePadding(const TSavePlan& Plan, const TKept& Kept) {
    const int64_t bare = NewRunSize(Kept, 0);
    if (Plan.HaveMoov && FKeepPadding && Plan.RunSize == bare) return 0;
    if (Plan.HaveMoov && FKeepPadding && bare + 9 < Plan.RunSize) return Plan.RunSize - bare;
    // Padding below 8 bytes cannot form an atom.
    return FTag.PaddingToWrite < 8 ? 0 : FTag.PaddingToWrite;
  }

  QByteArray BuildRun(const TKept& Kept, int64_t Padding) {
    QByteArray meta(1, char(FTag.Version));
    meta += QByteArray(3, '\0');
    meta += Kept.Meta;
    meta += Wrap("ilst", FItems);
    if (Padding > 0) meta += Wrap("free", QByteArray(qsizetype(Padding - 8), '\0'));
    return Wrap("moov", Kept.Moov + Wrap("udta", Kept.Udta + Wrap("meta", meta)));
  }

  TMP4Tag& FTag;
  TStream& FStream;
  bool FKeepPadding;
  QByteArray FItems;  // every item, written
};

QByteArray EmptyFtyp() { return AtomHeader(TAtomName{'f', 't', 'y', 'p'}, 8); }

// A new file of the given content, made exclusively; removed on failure.
bool CreateNewFile(const QString& Path, const QByteArray& Content) {
  const QByteArray native = QFile::encodeName(Path);
  const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = false;
  {
    QFile file;
    if (file.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)) {
      TStream stream(&file);
      ok = stream.WriteBuffer(Content) && !FileFault::Fail(FileFault::Op::Sync) && ::fsync(fd) == 0;
    }
  }
  ::close(fd);
  if (!ok) ::unlink(native.constData());
  return ok;
}

// The old run is put back when the write or the sync fails.
bool WriteInPlace(TFileStream& File, const TSavePlan& Plan) {
  File.SetPosition(Plan.RunStart);
  const QByteArray old = File.ReadBytes(Plan.RunSize);
  if (old.size() != Plan.RunSize) return false;
  File.SetPosition(Plan.RunStart);
  if (File.WriteBuffer(Plan.NewRun) && SyncFile(File)) return true;
  File.SetPosition(Plan.RunStart);
  if (File.WriteBuffer(old)) SyncFile(File);
  return false;
}

bool WriteReplacement(TFileStream& File, const QString& Target, const TSavePlan& Plan) {
  const QString resolved = ResolveTarget(Target);
  TReplaceFile replace(resolved);
  if (!replace.Open()) return false;
  const int64_t head = Plan.HaveMoov ? Plan.RunStart : Plan.StreamSize;
  File.SetPosition(0);
  if (head > 0 && !replace.Stream().CopyFrom(File, head)) return false;
  if (!replace.Write(Plan.NewRun)) return false;
  File.SetPosition(Plan.RestStart());
  if (Plan.RestSize() > 0 && !replace.Stream().CopyFrom(File, Plan.RestSize())) return false;
  return replace.Commit();
}

}  // namespace

int TMP4Tag::SaveToFile(const QString& MP4FileName, bool KeepPadding) {
  Loaded = false;
  FileName = MP4FileName;
  Flags = 0;
  if (!QFileInfo::exists(MP4FileName)) {
    TMemoryStream empty;
    TSavePlan plan;
    if (TSavePlanner(*this, empty, KeepPadding).Make(plan) != 0) return MP4TAGLIBRARY_ERROR_OPENING_FILE;
    return CreateNewFile(MP4FileName, EmptyFtyp() + plan.NewRun) ? 0 : 4;
  }
  // Opened for writing, as a file others may not change must refuse.
  auto file = TFileStream::Open(MP4FileName, QIODevice::ReadWrite);
  if (!file) return MP4TAGLIBRARY_ERROR_OPENING_FILE;
  TSavePlan plan;
  const int planned = TSavePlanner(*this, *file, KeepPadding).Make(plan);
  if (planned != 0) return planned;
  if (plan.EmptyStream) plan.NewRun.prepend(EmptyFtyp());
  if (plan.InPlace()) return WriteInPlace(*file, plan) ? 0 : 4;
  return WriteReplacement(*file, MP4FileName, plan) ? 0 : 4;
}

int TMP4Tag::SaveToStream(TStream& MP4Stream, bool KeepPadding, const QString& MP4FileName) {
  Loaded = false;
  FileName = MP4FileName;
  Flags = 0;
  TSavePlan plan;
  const int planned = TSavePlanner(*this, MP4Stream, KeepPadding).Make(plan);
  if (planned != 0) return planned;
  if (plan.EmptyStream) {
    MP4Stream.SetPosition(0);
    return MP4Stream.WriteBuffer(EmptyFtyp() + plan.NewRun) ? 0 : 4;
  }
  if (!plan.HaveMoov) {
    MP4Stream.SetPosition(plan.StreamSize);
    return MP4Stream.WriteBuffer(plan.NewRun) ? 0 : 4;
  }
  if (plan.InPlace()) {
    MP4Stream.SetPosition(plan.RunStart);
    return MP4Stream.WriteBuffer(plan.NewRun) ? 0 : 4;
  }
  MP4Stream.SetPosition(plan.RestStart());
  const QByteArray rest = MP4Stream.ReadBytes(plan.RestSize());
  if (rest.size() != plan.RestSize()) return MP4TAGLIBRARY_ERROR_OPENING_FILE;
  MP4Stream.SetPosition(plan.RunStart);
  if (!MP4Stream.WriteBuffer(plan.NewRun + rest)) return MP4TAGLIBRARY_ERROR_OPENING_FILE;
  return MP4Stream.SetSize(MP4Stream.Position()) ? 0 : 4;
}
