// Where a new tag goes: at the start of an MPEG file, in the "id3 " (or
// another writer's "ID3 ") chunk of a RIFF/WAVE or RF64 file, in the "ID3 " chunk of an AIFF/AIFC file, or at
// a DSF file's metadata offset.  Only plans are made here; the old file is
// read, never written.
#include "metadata/ID3v2LibrarySave.h"

#include "metadata/TagBytes.h"

#include <cstring>

namespace {

// A file with more chunks than this is not one we rewrite.
constexpr int kMaxChunks = 1 << 16;

struct TChunk {
  char ID[4] = {};
  int64_t Header = 0;  // offset of the chunk's identifier
  int64_t Data = 0;    // offset of its data
  uint64_t Size = 0;   // data bytes (an RF64 "data" chunk: the ds64 size)
  uint32_t StatedSize = 0;
  int64_t Next() const { return Data + static_cast<int64_t>(Size + (Size & 1)); }  // after the pad byte
  bool Is(const char* id) const { return std::memcmp(ID, id, 4) == 0; }
};

struct TForm {
  bool BigEndian = false;
  bool RF64 = false;
  const char* TagChunk = "id3 ";     // the name of a chunk we add
  const char* OtherSpelling = nullptr;  // also found, and kept when saving into it
};

constexpr TForm kRIFF{false, false, "id3 ", "ID3 "};
constexpr TForm kRF64{false, true, "id3 ", "ID3 "};
constexpr TForm kAIFF{true, false, "ID3 ", nullptr};

QByteArray ReadAt(TStream& stream, int64_t offset, int64_t count) {
  stream.SetPosition(offset);
  return stream.ReadBytes(count);
}

uint32_t U32(const QByteArray& b, int at, bool bigEndian) {
  return bigEndian ? ReadBE32(Bytes(b) + at) : ReadLE32(Bytes(b) + at);
}

QByteArray Encode32(uint32_t v, bool bigEndian) {
  QByteArray out;
  if (bigEndian) AppendBE32(out, v);
  else AppendLE32(out, v);
  return out;
}

QByteArray EncodeLE64(uint64_t v) {
  QByteArray out;
  AppendLE32(out, static_cast<uint32_t>(v));
  AppendLE32(out, static_cast<uint32_t>(v >> 32));
  return out;
}

// The chunks after the 12-byte form header, as far as whole headers fit.
// sound is false when a chunk's data would end beyond the stream.
std::vector<TChunk> ListChunks(TStream& stream, const TForm& form, bool& sound) {
  std::vector<TChunk> chunks;
  sound = true;
  uint64_t ds64DataSize = 0;
  int64_t pos = 12;
  const int64_t size = stream.Size();
  while (pos + 8 <= size) {
    if (static_cast<int>(chunks.size()) >= kMaxChunks) {
      sound = false;
      break;
    }
    const QByteArray h = ReadAt(stream, pos, 8);
    if (h.size() < 8) break;
    TChunk c;
    std::memcpy(c.ID, h.constData(), 4);
    c.Header = pos;
    c.Data = pos + 8;
    c.StatedSize = U32(h, 4, form.BigEndian);
    c.Size = c.StatedSize;
    if (form.RF64 && c.Is("ds64") && c.Size >= 28) {
      const QByteArray d = ReadAt(stream, c.Data + 8, 8);
      if (d.size() == 8) ds64DataSize = ReadLE64(Bytes(d));
    }
    if (form.RF64 && c.Is("data") && c.StatedSize == 0xFFFFFFFFu) c.Size = ds64DataSize;
    if (c.Size > uint64_t(size - c.Data)) sound = false;
    chunks.push_back(c);
    if (!sound) break;
    pos = c.Next();
  }
  return chunks;
}

bool CheckChunks(TStream& stream, const TForm& form) {
  const int64_t keep = stream.Position();
  bool sound = false;
  if (stream.Size() >= 12) ListChunks(stream, form, sound);
  stream.SetPosition(keep);
  return sound;
}

const TChunk* FindTagChunk(const std::vector<TChunk>& chunks, const TForm& form) {
  for (const auto& c : chunks)
    if (c.Is(form.TagChunk) || (form.OtherSpelling && c.Is(form.OtherSpelling))) return &c;
  return nullptr;
}

TSavePiece Literal(const QByteArray& bytes) { return {TSavePiece::Literal, bytes, 0, 0, 0}; }
TSavePiece Copy(int64_t from, int64_t count) { return {TSavePiece::Copy, {}, from, count, 0}; }
TSavePiece TagPiece(int64_t padding) { return {TSavePiece::Tag, {}, 0, 0, padding}; }

void AddCopy(TSavePlan& plan, int64_t from, int64_t to) {
  if (to > from) plan.Pieces.push_back(Copy(from, to - from));
}

int64_t PlannedSize(const TSavePlan& plan, int64_t tagSize) {
  int64_t total = 0;
  for (const auto& p : plan.Pieces)
    total += p.Kind == TSavePiece::Literal ? p.Bytes.size() : p.Kind == TSavePiece::Copy ? p.Count
                                                                                         : tagSize + p.Padding;
  return total;
}

// The container's size field grows by exactly what the file grows by.
int PatchFormSize(TStream& stream, const TForm& form, int64_t tagSize, TSavePlan& plan) {
  const int64_t delta = PlannedSize(plan, tagSize) - stream.Size();
  QByteArray& header = plan.Pieces.front().Bytes;
  const uint32_t stated = U32(header, 4, form.BigEndian);
  if (form.RF64 && stated == 0xFFFFFFFFu) {
    const int64_t size64 = static_cast<int64_t>(ReadLE64(Bytes(header) + 20)) + delta;
    if (size64 < 0) return ID3V2LIBRARY_ERROR;
    header.replace(20, 8, EncodeLE64(static_cast<uint64_t>(size64)));
    return ID3V2LIBRARY_SUCCESS;
  }
  const int64_t size = int64_t(stated) + delta;
  if (size > 0xFFFFFFFFll) return ID3V2LIBRARY_ERROR_CONTAINER_TOO_LARGE;
  if (size < 0) return ID3V2LIBRARY_ERROR;
  header.replace(4, 4, Encode32(static_cast<uint32_t>(size), form.BigEndian));
  return ID3V2LIBRARY_SUCCESS;
}

// The form header, and for RF64 the ds64 chunk that holds the real size.
int ReadFormHeader(TStream& stream, const TForm& form, QByteArray& header) {
  header = ReadAt(stream, 0, 12);
  if (header.size() < 12) return ID3V2LIBRARY_ERROR;
  const char* type = header.constData() + 8;
  if (form.BigEndian)
    return std::memcmp(type, "AIFF", 4) == 0 || std::memcmp(type, "AIFC", 4) == 0 ? 0 : ID3V2LIBRARY_ERROR;
  if (std::memcmp(type, "WAVE", 4) != 0)
    return form.RF64 ? ID3V2LIBRARY_ERROR_NOT_WAVE : ID3V2LIBRARY_ERROR;
  if (!form.RF64 || U32(header, 4, false) != 0xFFFFFFFFu) return ID3V2LIBRARY_SUCCESS;
  header = ReadAt(stream, 0, 48);
  if (header.size() < 48 || std::memcmp(header.constData() + 12, "ds64", 4) != 0) return ID3V2LIBRARY_ERROR;
  return ID3V2LIBRARY_SUCCESS;
}

// The new tag chunk: its header, the tag with its padding, and zeros up to
// an even size, so no pad byte follows it.
void AddTagChunk(TSavePlan& plan, const TForm& form, const char* id, int64_t chunkSize, int64_t tagSize,
                 int64_t padding) {
  plan.Pieces.push_back(Literal(QByteArray(id, 4) + Encode32(uint32_t(chunkSize), form.BigEndian)));
  plan.Pieces.push_back(TagPiece(padding));
  if (chunkSize > tagSize + padding) plan.Pieces.push_back(Literal(QByteArray(chunkSize - tagSize - padding, '\0')));
}

int64_t EvenChunkSize(int64_t size) { return size + (size & 1); }

int AddChunk(TStream& stream, const TForm& form, int64_t tagSize, int64_t padding, TSavePlan& plan) {
  QByteArray header;
  if (const int r = ReadFormHeader(stream, form, header)) return r;
  bool sound = false;
  const auto chunks = ListChunks(stream, form, sound);
  const int64_t chunkSize = EvenChunkSize(tagSize + padding);
  if (chunkSize > 0xFFFFFFFFll) return ID3V2LIBRARY_ERROR_CONTAINER_TOO_LARGE;
  // The new chunk goes after the chunks that start well inside the form.
  const uint32_t stated = U32(header, 4, form.BigEndian);
  int64_t limit = stream.Size();
  if (form.RF64 && stated == 0xFFFFFFFFu) limit = std::min<int64_t>(limit, ReadLE64(Bytes(header) + 20) + 8);
  else if (form.BigEndian) limit = std::min<int64_t>(limit, stated);
  else limit = std::min<int64_t>(limit, stated);
  int64_t at = 12;
  for (const auto& c : chunks) {
    if (form.RF64 ? at >= limit : at + 8 >= limit) break;
    at = c.Next();
  }
  const int64_t size = stream.Size();
  plan.Pieces.push_back(Literal(header));
  AddCopy(plan, header.size(), std::min(at, size));
  if (at > size) plan.Pieces.push_back(Literal(QByteArray(at - size, '\0')));  // the missing pad byte
  AddTagChunk(plan, form, form.TagChunk, chunkSize, tagSize, padding);
  AddCopy(plan, at, size);
  plan.Rebuild = true;
  return PatchFormSize(stream, form, tagSize, plan);
}

int GrowChunk(TStream& stream, const TForm& form, int64_t tagSize, int64_t padding, int64_t oldTagSize,
              TSavePlan& plan) {
  QByteArray header;
  if (const int r = ReadFormHeader(stream, form, header)) return r;
  bool sound = false;
  const auto chunks = ListChunks(stream, form, sound);
  const TChunk* tag = FindTagChunk(chunks, form);
  if (!tag || tag->Header < header.size()) return ID3V2LIBRARY_ERROR;
  const int64_t old = std::min<int64_t>(oldTagSize, tag->Size);
  const int64_t chunkSize = EvenChunkSize(int64_t(tag->Size) - old + tagSize + padding);
  if (chunkSize > 0xFFFFFFFFll) return ID3V2LIBRARY_ERROR_CONTAINER_TOO_LARGE;
  const int64_t size = stream.Size();
  plan.Pieces.push_back(Literal(header));
  AddCopy(plan, header.size(), tag->Header);
  AddTagChunk(plan, form, tag->ID, chunkSize, tagSize, padding);
  AddCopy(plan, std::min(tag->Next(), size), size);
  plan.Rebuild = true;
  return PatchFormSize(stream, form, tagSize, plan);
}

// In place when the old tag's room (bounded by its chunk) holds the new
// tag with at most PaddingToWrite to spare; otherwise grow or add a chunk.
// A tag chunk without a tag in it is taken over whole: the reader stops at
// the first one, so a second chunk would never be read.
void PlanChunkForm(TStream& stream, const TForm& form, int64_t tagSize, int64_t paddingToWrite, TSavePlan& plan) {
  bool sound = false;
  const auto chunks = ListChunks(stream, form, sound);
  const TChunk* tag = FindTagChunk(chunks, form);
  if (!tag) {
    plan.Result = form.BigEndian ? AddAIFFID3Chunk(stream, tagSize, paddingToWrite, plan)
                  : form.RF64    ? AddRF64ID3Chunk(stream, tagSize, paddingToWrite, plan)
                                 : AddRIFFID3Chunk(stream, tagSize, paddingToWrite, plan);
    return;
  }
  stream.SetPosition(tag->Data);
  int64_t old = std::min<int64_t>(ExistingTagSize(stream), tag->Size);
  if (old == 0) old = static_cast<int64_t>(tag->Size);
  if (old > 0 && old >= tagSize && old - tagSize <= paddingToWrite) {
    plan.InPlace = true;
    plan.Offset = tag->Data;
    plan.Padding = old - tagSize;
    return;
  }
  plan.Result = form.BigEndian ? GrowAIFFID3Chunk(stream, tagSize, paddingToWrite, old, plan)
                : form.RF64    ? GrowRF64ID3Chunk(stream, tagSize, paddingToWrite, old, plan)
                               : GrowRIFFID3Chunk(stream, tagSize, paddingToWrite, old, plan);
}

void PlanMPEG(TStream& stream, int64_t tagSize, int64_t paddingToWrite, TSavePlan& plan) {
  plan.MPEG = true;
  stream.SetPosition(0);
  const int64_t old = ExistingTagSize(stream);
  const int64_t size = stream.Size();
  if (old > size) {
    plan.Result = ID3V2LIBRARY_ERROR_READING_FILE;
    return;
  }
  if (old > 0 && old >= tagSize && old - tagSize <= paddingToWrite) {
    plan.InPlace = true;
    plan.Padding = old - tagSize;
    return;
  }
  plan.Rebuild = true;
  plan.Pieces.push_back(TagPiece(paddingToWrite));
  AddCopy(plan, old, size);
}

}  // namespace

// ---------------------------------------------------------------- checks

int64_t ExistingTagSize(TStream& stream) {
  const int64_t keep = stream.Position();
  const QByteArray h = stream.ReadBytes(10);
  stream.SetPosition(keep);
  if (h.size() < 10 || !h.startsWith("ID3")) return 0;
  const uint8_t* b = Bytes(h);
  const bool footer = b[3] == 4 && (b[5] & 0x10);
  return int64_t(SyncSafeToInt(b + 6, 4)) + 10 + (footer ? 10 : 0);
}

bool CheckWAVEStructure(TStream& stream) { return CheckChunks(stream, kRIFF); }
bool CheckRF64Structure(TStream& stream) { return CheckChunks(stream, kRF64); }
bool CheckAIFFStructure(TStream& stream) { return CheckChunks(stream, kAIFF); }

bool CheckDSFLength(TStream& stream) {
  const int64_t keep = stream.Position();
  const QByteArray h = ReadAt(stream, 0, 28);
  stream.SetPosition(keep);
  return h.size() == 28 && h.startsWith("DSD ") && ReadLE64(Bytes(h) + 12) <= uint64_t(stream.Size());
}

// ---------------------------------------------------------------- savers

int AddRIFFID3Chunk(TStream& stream, int64_t TagSize, int64_t Padding, TSavePlan& plan) {
  return AddChunk(stream, kRIFF, TagSize, Padding, plan);
}
int GrowRIFFID3Chunk(TStream& stream, int64_t TagSize, int64_t Padding, int64_t OldTagSize, TSavePlan& plan) {
  return GrowChunk(stream, kRIFF, TagSize, Padding, OldTagSize, plan);
}
int AddRF64ID3Chunk(TStream& stream, int64_t TagSize, int64_t Padding, TSavePlan& plan) {
  return AddChunk(stream, kRF64, TagSize, Padding, plan);
}
int GrowRF64ID3Chunk(TStream& stream, int64_t TagSize, int64_t Padding, int64_t OldTagSize, TSavePlan& plan) {
  return GrowChunk(stream, kRF64, TagSize, Padding, OldTagSize, plan);
}
int AddAIFFID3Chunk(TStream& stream, int64_t TagSize, int64_t Padding, TSavePlan& plan) {
  return AddChunk(stream, kAIFF, TagSize, Padding, plan);
}
int GrowAIFFID3Chunk(TStream& stream, int64_t TagSize, int64_t Padding, int64_t OldTagSize, TSavePlan& plan) {
  return GrowChunk(stream, kAIFF, TagSize, Padding, OldTagSize, plan);
}

// DSF keeps no padding: the tag replaces the old one at the metadata
// offset (or is appended at the stated end), and the header's total size
// and offset follow.
int SaveDSFTag(TStream& stream, int64_t TagSize, TSavePlan& plan) {
  QByteArray header = ReadAt(stream, 0, 28);
  if (header.size() < 28) return ID3V2LIBRARY_ERROR;
  const int64_t size = stream.Size();
  const uint64_t total = ReadLE64(Bytes(header) + 12);
  uint64_t metadata = ReadLE64(Bytes(header) + 20);
  int64_t old = 0;
  if (metadata != 0 && metadata <= uint64_t(size)) {
    stream.SetPosition(static_cast<int64_t>(metadata));
    old = ExistingTagSize(stream);
  }
  if (metadata == 0) metadata = total;
  if (metadata < 28 || metadata > uint64_t(size)) return ID3V2LIBRARY_ERROR;
  const int64_t at = static_cast<int64_t>(metadata);
  if (old > size - at) return ID3V2LIBRARY_ERROR_READING_FILE;
  plan.Pieces.push_back(Literal(header));
  AddCopy(plan, 28, at);
  plan.Pieces.push_back(TagPiece(0));
  AddCopy(plan, at + old, size);
  plan.Rebuild = true;
  const int64_t newTotal = static_cast<int64_t>(total) + (PlannedSize(plan, TagSize) - size);
  if (newTotal < 0) return ID3V2LIBRARY_ERROR;
  plan.Pieces.front().Bytes.replace(12, 8, EncodeLE64(uint64_t(newTotal)));
  plan.Pieces.front().Bytes.replace(20, 8, EncodeLE64(metadata));
  return ID3V2LIBRARY_SUCCESS;
}

TSavePlan PlanTagSave(TStream& stream, int64_t TagSize, int64_t PaddingToWrite) {
  TSavePlan plan;
  const QByteArray magic = ReadAt(stream, 0, 4);
  if (magic == "RIFF" || magic == "RF64") {
    const TForm& form = magic == "RIFF" ? kRIFF : kRF64;
    if (!CheckChunks(stream, form)) plan.Result = ID3V2LIBRARY_ERROR_DOESNT_FIT;
    else PlanChunkForm(stream, form, TagSize, PaddingToWrite, plan);
  } else if (magic == "FORM") {
    if (!CheckAIFFStructure(stream)) plan.Result = ID3V2LIBRARY_ERROR_DOESNT_FIT;
    else PlanChunkForm(stream, kAIFF, TagSize, PaddingToWrite, plan);
  } else if (magic == "DSD ") {
    plan.Result = CheckDSFLength(stream) ? SaveDSFTag(stream, TagSize, plan) : ID3V2LIBRARY_ERROR_DOESNT_FIT;
  } else {
    PlanMPEG(stream, TagSize, PaddingToWrite, plan);
  }
  return plan;
}
