/*
 * Reads, edits and rewrites the metadata of RIFF and RF64 WAVE data: the items of the LIST/INFO
 * chunk become frames, while "bext" and "cart" become a fixed record with a variable tail. Loading
 * finds each part by a fresh walk over the chunks and then derives the play time and bit rate.
 * Saving first plans which old chunks survive, then builds the tag chunks in memory and puts out
 * header, tags, kept chunks and trailing bytes in that order. The chunk helpers share the stream's
 * position, so where one leaves it matters to the next. The raw "bext" and "cart" chunks are kept
 * beside the parsed records, so that unchanged ones are written back byte for byte.
 */
#include "containers/WAVTagLibrary.h"

#include "platform/core/SafeFile.h"

#include <QFileInfo>
#include <algorithm>
#include <cstring>

namespace {

constexpr int64_t kHeaderSize = 12;  // "RIFF" or "RF64", size, "WAVE"
constexpr int64_t kChunkHeaderSize = 8;
constexpr int64_t kID3v2HeaderSize = 10;
constexpr int64_t kDs64Fields = 24;  // riffSize, dataSize, sampleCount
// 16 bytes of common fields, 2 of cbSize, 2 of valid bits, 4 of channel mask and 16 of sub-format;
// ParseFmt reads up to this offset.
constexpr int64_t kFmtBytes = 40;    // what the "fmt " record holds after its size
// As the size of an RF64 "data" chunk it means that the real size stands in "ds64". On saving it
// serves as the largest value a 32-bit size field can state.
constexpr uint32_t kUnknownSize32 = 0xFFFFFFFFu;
constexpr int64_t kMaxChunkSize = int64_t{1} << 62;  // keeps position arithmetic in range
constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
// The records are read and written as raw memory, so the layout of the structs is the layout in
// the file. A field added or resized shifts all that follows it.
constexpr int64_t kBEXTRecordSize = sizeof(TAG_BEXT);
constexpr int64_t kCARTRecordSize = sizeof(TAG_CART);

enum class TRiffKind { None, RIFF, RF64 };

// Works from the highest byte down, independent of host byte order and alignment: 2C 01 gives 1,
// then 1 * 256 + 44 = 300. The cast to unsigned keeps a byte from 0x80 up from filling the higher
// bits with its sign.
uint64_t LE(const char* p, int n) {
  uint64_t v = 0;
  for (int i = n; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// Writes the low n bytes and drops higher bits without notice, so the range has to be tested
// before, as WriteTagChunks does for the list size.
void PutLE(QByteArray& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i, v >>= 8) out.append(static_cast<char>(v & 0xFF));
}

// Overwrites bytes that are already there; at + n must lie within the array.
void PatchLE(QByteArray& out, qsizetype at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i, v >>= 8) out[at + i] = static_cast<char>(v & 0xFF);
}

bool IsID(const char* id, const char* want) { return std::memcmp(id, want, 4) == 0; }

// The smallest valid file: the size field is 4 because it counts just "WAVE". Saving to a new
// target uses it as the source, so Rewrite needs no separate path for that case.
QByteArray EmptyWave() {
  QByteArray b("RIFF");
  PutLE(b, 4, 4);
  return b + "WAVE";
}

void SetBytes(TMemoryStream& s, const QByteArray& bytes) {
  s.Data() = bytes;
  s.SetPosition(0);
}

// Size of an ID3v2 tag at At (header + synchsafe size, no footer); 0 when
// there is none or it would reach beyond the stream.
int64_t LeadingID3v2Size(TStream& s, int64_t At) {
  char h[kID3v2HeaderSize];
  s.SetPosition(At);
  if (!s.ReadBuffer(h, kID3v2HeaderSize) || std::memcmp(h, "ID3", 3) != 0) return 0;
  int64_t size = 0;
  // Seven bits count in each byte: 00 00 02 01 gives 2 * 128 + 1 = 257, and with the header 267.
  for (int i = 6; i < 10; ++i) size = (size << 7) | (static_cast<unsigned char>(h[i]) & 0x7F);
  size += kID3v2HeaderSize;
  return At + size > s.Size() ? 0 : size;
}

// On success the stream stands behind the 12-byte header, at the first chunk; ReadAttributes and
// PlanRewrite start their walk there without seeking. The size field is not tested.
TRiffKind ReadRiffKind(TStream& s, int64_t Base) {
  char h[kHeaderSize];
  s.SetPosition(Base);
  if (!s.ReadBuffer(h, kHeaderSize) || !IsID(h + 8, "WAVE")) return TRiffKind::None;
  if (IsID(h, "RIFF")) return TRiffKind::RIFF;
  if (IsID(h, "RF64")) return TRiffKind::RF64;
  return TRiffKind::None;
}

struct TChunk {
  char ID[4] = {};
  int64_t Offset = 0;    // of the chunk header
  int64_t DataSize = 0;  // RF64 "data" of unknown size: dataSize of "ds64"
  int64_t DataStart() const { return Offset + kChunkHeaderSize; }
  // Chunks start at even distances, and the pad byte is not part of DataSize: a chunk at 12 with 5
  // data bytes has its data at 20 and ends at 26.
  int64_t End() const { return DataStart() + DataSize + (DataSize & 1); }
};

// Walks a chunk list from the stream's position; every step moves forward.
class TChunkReader {
 public:
  TChunkReader(TStream& S, TRiffKind Kind) : FS(S), FRF64(Kind == TRiffKind::RF64) {}

  // Leaves the stream at the chunk's data; the caller then calls Skip, or walks on from where it
  // stands to enter the chunk. Whether the chunk ends within the stream is not tested here, so
  // callers compare the sizes themselves where it matters.
  bool Next(TChunk& c) {
    char h[kChunkHeaderSize];
    if (FS.Remaining() < kChunkHeaderSize || !FS.ReadBuffer(h, kChunkHeaderSize)) return false;
    std::memcpy(c.ID, h, 4);
    c.Offset = FS.Position() - kChunkHeaderSize;
    const uint32_t size = static_cast<uint32_t>(LE(h + 4, 4));
    c.DataSize = size;
    if (FRF64 && IsID(h, "ds64")) ReadDs64(size);
    // Uses what an earlier "ds64" left in FDataSize, so that chunk has to come before "data";
    // otherwise the size is 0.
    if (FRF64 && IsID(h, "data") && size == kUnknownSize32) c.DataSize = FDataSize;
    return true;
  }
  // Goes to an absolute position, so it does not matter how far the caller has read or moved since
  // Next.
  void Skip(const TChunk& c) { FS.SetPosition(c.End()); }
  uint64_t SampleCount() const { return FSampleCount; }

 private:
  // Takes dataSize at offset 8 and sampleCount at 16. A chunk shorter than 24 bytes leaves the
  // former values, and the position is put back so that Next ends at the data for this chunk too.
  void ReadDs64(uint32_t size) {
    char d[kDs64Fields];
    const int64_t at = FS.Position();
    if (size >= kDs64Fields && FS.ReadBuffer(d, kDs64Fields)) {
      FDataSize = static_cast<int64_t>(std::min<uint64_t>(LE(d + 8, 8), kMaxChunkSize));
      FSampleCount = LE(d + 16, 8);
    }
    FS.SetPosition(at);
  }

  TStream& FS;
  bool FRF64;
  int64_t FDataSize = 0;
  uint64_t FSampleCount = 0;
};

// Moves the stream when the chunk is a LIST of at least 4 bytes; PlanRewrite can ignore that
// because it calls Skip afterwards.
bool ListTypeIs(TStream& s, const TChunk& c, const char* type) {
  char t[4];
  if (!IsID(c.ID, "LIST") || c.DataSize < 4) return false;
  s.SetPosition(c.DataStart());
  return s.ReadBuffer(t, 4) && IsID(t, type);
}

// The loader's search: a LIST of another type is entered and its sub-chunks
// are walked as if they were chunks.  With InfoList the "LIST"/"INFO" chunk
// is sought (the position is then after its type), otherwise the chunk ID.
bool FindChunk(TStream& s, int64_t Base, TRiffKind Kind, const char* ID, bool InfoList, TChunk& Found) {
  // Each search starts again at the first chunk with a new reader, so the order of the wanted
  // chunks in the file is free and "ds64" is met again before "data".
  s.SetPosition(Base + kHeaderSize);
  TChunkReader reader(s, Kind);
  TChunk c;
  while (reader.Next(c)) {
    if (IsID(c.ID, "LIST")) {
      char type[4];
      if (!s.ReadBuffer(type, 4)) return false;
      if (InfoList && IsID(type, "INFO")) {
        Found = c;
        return true;
      }
      // No Skip here: the four type bytes have been read, so the stream stands at the first
      // sub-chunk and the next turn reads its header.
      continue;
    }
    // InfoList is tested first because LoadFromStream passes a null ID with it.
    if (!InfoList && IsID(c.ID, ID)) {
      Found = c;
      return true;
    }
    reader.Skip(c);
  }
  return false;
}

// Each byte becomes the character with the same code, and NUL bytes are left out.
QString IDToName(const char* id) {
  QString name;
  for (int i = 0; i < 4; ++i)
    if (id[i] != 0) name.append(QChar(static_cast<unsigned char>(id[i])));
  return name;
}

// Cuts to four characters, fills up with spaces and keeps the low byte of each character: "ICO"
// becomes "ICO " in the file.
QByteArray NameToID(const QString& Name) {
  QByteArray id(4, ' ');
  for (qsizetype i = 0; i < 4 && i < Name.size(); ++i) id[i] = static_cast<char>(Name.at(i).unicode() & 0xFF);
  return id;
}

QByteArray WithoutTrailingNuls(QByteArray bytes) {
  while (!bytes.isEmpty() && bytes.back() == '\0') bytes.chop(1);
  return bytes;
}

// The next field of a list value, ended by CR LF or the end.
QByteArray NextField(const QByteArray& data, qsizetype& pos) {
  // For "a\r\nb" the first call returns "a" and sets pos to 3, the second returns "b" and sets pos
  // to 4, the end. At the end a call returns an empty field, which gives a name without a value
  // line an empty value.
  const qsizetype crlf = data.indexOf("\r\n", pos);
  const qsizetype end = crlf < 0 ? data.size() : crlf;
  QByteArray field = data.mid(pos, end - pos);
  pos = crlf < 0 ? data.size() : crlf + 2;
  return field;
}

bool EndsWithNul(const QByteArray& b) { return !b.isEmpty() && b.back() == '\0'; }

// A single non-zero byte in the record or a tail of any length is enough. A record without content
// gets no chunk on saving.
bool RecordHasContent(const void* record, size_t size, const QByteArray& tail) {
  if (!tail.isEmpty()) return true;
  const auto* p = static_cast<const unsigned char*>(record);
  return std::any_of(p, p + size, [](unsigned char b) { return b != 0; });
}

// Here the size includes the terminating NUL and the byte that makes it even, unlike INFO items,
// whose pad byte is not counted. With a record of 600 bytes, the tail "abc" gives 600 + 3 + 1 =
// 604, and "abcd" gives 605, raised to 606.
uint32_t RecordChunkSize(int64_t recordSize, const QByteArray& tail) {
  int64_t n = recordSize;
  if (!tail.isEmpty()) n += tail.size() + (EndsWithNul(tail) ? 0 : 1);
  return static_cast<uint32_t>(n + (n & 1));
}

// Chunk of a record and its tail, with exactly the bytes its size counts.
QByteArray RecordChunk(const char* id, const void* record, int64_t recordSize, const QByteArray& tail) {
  // The size comes from RecordChunkSize and the loop below fills up to it with NULs, which
  // supplies both the terminator and the evening byte.
  const uint32_t size = RecordChunkSize(recordSize, tail);
  QByteArray out(id, 4);
  PutLE(out, size, 4);
  out.append(static_cast<const char*>(record), recordSize);
  out += tail;
  while (out.size() < kChunkHeaderSize + size) out.append('\0');
  return out;
}

// True when Read, a chunk as the file holds it, carries exactly this record and tail.
bool HoldsRecord(const QByteArray& read, const void* record, int64_t recordSize, const QByteArray& tail) {
  // An empty Read, when no chunk was loaded, ends here; the test also keeps memcmp within the
  // bytes. Comparing the stated size as well means that an odd size or a missing terminator in the
  // file still counts as unchanged.
  if (read.size() < kChunkHeaderSize + recordSize) return false;
  const int64_t size = static_cast<int64_t>(LE(read.constData() + 4, 4));
  return size == recordSize + tail.size() && std::memcmp(read.constData() + kChunkHeaderSize, record, recordSize) == 0 &&
         read.mid(kChunkHeaderSize + recordSize, tail.size()) == tail;
}

}  // namespace

// ------------------------------------------------------------ TWAVTagFrame

TWAVTagFrame::TWAVTagFrame(TWAVTag* AParent) : Parent(AParent) {}

// Empty for a frame that is not text as well as for one with empty text; Format tells the two
// apart.
QString TWAVTagFrame::GetAsText() const {
  if (Format != TWAVTagFrameFormat::ffText) return {};
  // Only terminating NULs are dropped: an item written without one keeps its last character.
  return WAVDecodeText(WithoutTrailingNuls(Stream.Data()));
}

// The terminating NUL is stored with the value, so a frame set to an empty text still has one byte
// and is not removed by RemoveEmptyFrames.
bool TWAVTagFrame::SetAsText(const QString& Text) {
  SetBytes(Stream, WAVEncodeText(Text) + QByteArray(1, '\0'));
  Format = TWAVTagFrameFormat::ffText;
  return true;
}

// Stores two lines for each entry, split at the first "=": "Mix=A=B" becomes "Mix" and "A=B". An
// entry without "=" gets an empty second line, which keeps the pairs in step. An entry must not
// contain CR LF itself, because GetAsList splits there.
bool TWAVTagFrame::SetAsList(const QStringList& List) {
  QByteArray out;
  for (const QString& entry : List) {
    const qsizetype eq = entry.indexOf('=');
    out += WAVEncodeText(eq < 0 ? entry : entry.left(eq)) + "\r\n";
    out += WAVEncodeText(eq < 0 ? QString() : entry.mid(eq + 1)) + "\r\n";
  }
  out.append('\0');
  SetBytes(Stream, out);
  Format = TWAVTagFrameFormat::ffText;
  return true;
}

// Takes the lines back in pairs and joins them with "=", so an entry stored without "=" returns
// with one at its end. The result is false when no pair was found.
bool TWAVTagFrame::GetAsList(QStringList& List) const {
  List.clear();
  if (Format != TWAVTagFrameFormat::ffText) return false;
  const QByteArray data = WithoutTrailingNuls(Stream.Data());
  qsizetype pos = 0;
  while (pos < data.size()) {
    const QString name = WAVDecodeText(NextField(data, pos));
    const QString value = WAVDecodeText(NextField(data, pos));
    List.append(name + '=' + value);
  }
  return !List.isEmpty();
}

// Name, Index and Parent stay, so the frame keeps its place in the list.
void TWAVTagFrame::Clear() {
  Format = TWAVTagFrameFormat::ffUnknown;
  SetBytes(Stream, {});
}

// Copies format and bytes but not the name. A null source leaves the frame cleared. The source
// must be another frame, since Clear runs before the copy.
bool TWAVTagFrame::Assign(const TWAVTagFrame* WAVTagFrame) {
  Clear();
  if (WAVTagFrame) {
    Format = WAVTagFrame->Format;
    SetBytes(Stream, WAVTagFrame->Stream.Data());
  }
  return true;
}

// ------------------------------------------------------------ frame list

TWAVTag::TWAVTag() { Clear(); }
TWAVTag::~TWAVTag() { Clear(); }

void TWAVTag::Clear() {
  DeleteAllFrames();
  FileName.clear();
  Loaded = false;
  Size = 0;
  BEXT.Clear();
  CART.Clear();
  FBEXTRead.clear();
  FCARTRead.clear();
  Attributes = TWaveFmt{};
  PlayTime = 0;
  SampleCount = 0;
  BitRate = 0;
}

// Does not look for an existing frame, so names may repeat. The frame is allocated on its own, so
// the returned pointer survives growth of the list and ends with the deletion of the frame. Index
// has to equal the position in Frames: FrameExists returns it and callers use it as a subscript.
TWAVTagFrame* TWAVTag::AddFrame(const QString& Name) {
  auto frame = std::make_unique<TWAVTagFrame>(this);
  frame->Name = Name;
  frame->Index = Count();
  Frames.push_back(std::move(frame));
  return Frames.back().get();
}

int TWAVTag::AddTextFrame(const QString& Name, const QString& Text) {
  TWAVTagFrame* frame = AddFrame(Name);
  frame->SetAsText(Text);
  return frame->Index;
}

// Reads ASize bytes from the current position and then restores that position. The frame is added
// after the read has succeeded, so a result of -1 leaves the list as it was.
int TWAVTag::AddBinaryFrame(const QString& Name, TStream& BinaryStream, int64_t ASize) {
  const int64_t at = BinaryStream.Position();
  if (ASize < 0 || ASize > BinaryStream.Remaining()) return -1;
  const QByteArray bytes = BinaryStream.ReadBytes(ASize);
  BinaryStream.SetPosition(at);
  if (bytes.size() != ASize) return -1;
  TWAVTagFrame* frame = AddFrame(Name);
  SetBytes(frame->Stream, bytes);
  frame->Format = TWAVTagFrameFormat::ffBinary2;
  return frame->Index;
}

// Compares with case and returns the first match; later frames of the same name are not reached by
// the methods that go by name.
int TWAVTag::FrameExists(const QString& Name) const {
  for (const auto& f : Frames)
    if (f->Name == Name) return f->Index;
  return -1;
}

int TWAVTag::FrameTypeCount(const QString& Name) const {
  return static_cast<int>(std::count_if(Frames.begin(), Frames.end(), [&](const auto& f) { return f->Name == Name; }));
}

bool TWAVTag::DeleteFrame(int FrameIndex) {
  if (FrameIndex < 0 || FrameIndex >= Count()) return false;
  Frames.erase(Frames.begin() + FrameIndex);
  // The frames behind the gap have moved down by one and must be numbered again to keep Index
  // equal to the position.
  for (int i = FrameIndex; i < Count(); ++i) Frames[static_cast<size_t>(i)]->Index = i;
  return true;
}

// An unknown name arrives as -1, which the index overload rejects with false. Of several frames
// with the name, the first goes.
bool TWAVTag::DeleteFrame(const QString& Name) { return DeleteFrame(FrameExists(Name)); }
bool TWAVTag::DeleteFrameByName(const QString& Name) { return DeleteFrame(FrameExists(Name)); }
void TWAVTag::DeleteAllFrames() { Frames.clear(); }

void TWAVTag::RemoveEmptyFrames() {
  // Runs from the end, because a deletion shifts the frames behind it and a forward loop would
  // pass over one.
  for (int i = Count() - 1; i >= 0; --i)
    if (Frames[static_cast<size_t>(i)]->Stream.Size() == 0) DeleteFrame(i);
}

// Changes the first frame of that name, turning a binary one into text, and adds a frame when
// there is none.
void TWAVTag::SetTextFrameText(const QString& Name, const QString& Text) {
  const int i = FrameExists(Name);
  if (i >= 0)
    Frames[static_cast<size_t>(i)]->SetAsText(Text);
  else
    AddTextFrame(Name, Text);
}

void TWAVTag::SetListFrameText(const QString& Name, const QStringList& List) {
  const int i = FrameExists(Name);
  TWAVTagFrame* frame = i >= 0 ? Frames[static_cast<size_t>(i)].get() : AddFrame(Name);
  frame->SetAsList(List);
}

QString TWAVTag::ReadFrameByNameAsText(const QString& Name) const {
  const int i = FrameExists(Name);
  return i < 0 ? QString() : Frames[static_cast<size_t>(i)]->GetAsText();
}

// When the frame is missing or not text, List keeps its content; otherwise GetAsList clears it
// first.
bool TWAVTag::ReadFrameByNameAsList(const QString& Name, QStringList& List) const {
  const int i = FrameExists(Name);
  if (i < 0 || Frames[static_cast<size_t>(i)]->Format != TWAVTagFrameFormat::ffText) return false;
  return Frames[static_cast<size_t>(i)]->GetAsList(List);
}

bool TWAVTag::Assign(const TWAVTag* Source) {
  try {
    Clear();
    if (!Source) return true;
    FileName = Source->FileName;
    Loaded = Source->Loaded;
    Size = Source->Size;
    for (const auto& f : Source->Frames) {
      if (f->Format == TWAVTagFrameFormat::ffText) {
        SetTextFrameText(f->Name, f->GetAsText());
      } else if (f->Format == TWAVTagFrameFormat::ffBinary2) {
        // AddBinaryFrame reads from a stream and moves its position, so it gets a temporary one
        // and the source frame stays untouched.
        TMemoryStream bytes(f->Stream.Data());
        AddBinaryFrame(f->Name, bytes, bytes.Size());
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

// ------------------------------------------------------------ sizes

bool TWAVTag::HaveBEXT() const {
  return RecordHasContent(&BEXT.BEXTChunk, sizeof BEXT.BEXTChunk, BEXT.CodingHistoryBytes);
}

bool TWAVTag::HaveCART() const {
  return RecordHasContent(&CART.CARTChunk, sizeof CART.CARTChunk, CART.TagTextBytes);
}

// The data size as the chunk header states it, without the 8 bytes of that header.
uint32_t TWAVTag::CalculateBEXTSize() const { return RecordChunkSize(kBEXTRecordSize, BEXT.CodingHistoryBytes); }
uint32_t TWAVTag::CalculateCARTSize() const { return RecordChunkSize(kCARTRecordSize, CART.TagTextBytes); }

// Sum of the items with header and pad byte: a value of 5 bytes counts 8 + 5 + 1 = 14. The list's
// own header and its type are not included.
int64_t TWAVTag::CalculateTotalFramesSize() const {
  int64_t total = 0;
  for (const auto& f : Frames) {
    const int64_t n = f->Stream.Size();
    total += kChunkHeaderSize + n + (n & 1);
  }
  return total;
}

// Counts both records whether or not they have content, while WriteTagChunks leaves out an empty
// one, so the result can exceed what is written.
int64_t TWAVTag::CalculateTagSize() const {
  return CalculateTotalFramesSize() + CalculateBEXTSize() + CalculateCARTSize() + 28;
}

bool TWAVTag::CreateTagChunks(TStream& AStream) { return WriteTagChunks(AStream, BEXT, FBEXTRead, CART, FCARTRead); }

// The records come as parameters because Rewrite may pass those it read from the target instead of
// the members. They are not const, as a missing version is filled in here. All is collected in one
// buffer, so a list that is too large fails before a byte reaches the stream.
bool TWAVTag::WriteTagChunks(TStream& AStream, TBEXT& Bext, const QByteArray& BextRead, TCART& Cart,
                             const QByteArray& CartRead) {
  QByteArray out;
  if (!Frames.empty()) {
    // The 4 is the "INFO" type, part of the list's data: one value of 5 bytes gives 14 + 4 = 18.
    // Once this sum fits into 32 bits, so does the size of each item.
    const int64_t listSize = CalculateTotalFramesSize() + 4;
    if (listSize > kUnknownSize32) return false;
    out += "LIST";
    PutLE(out, static_cast<uint64_t>(listSize), 4);
    out += "INFO";
    for (const auto& f : Frames) {
      const QByteArray& bytes = f->Stream.Data();
      out += NameToID(f->Name);
      PutLE(out, static_cast<uint64_t>(bytes.size()), 4);
      out += bytes;
      if (bytes.size() & 1) out.append('\0');
    }
  }
  if (RecordHasContent(&Bext.BEXTChunk, kBEXTRecordSize, Bext.CodingHistoryBytes)) {
    // Has to be determined before SetVersion, which alters the record and would make an unchanged
    // chunk look edited. A chunk that is as read keeps its version, even 0, and its exact length.
    const bool asRead = HoldsRecord(BextRead, &Bext.BEXTChunk, kBEXTRecordSize, Bext.CodingHistoryBytes);
    if (!asRead && Bext.Version() == 0) Bext.SetVersion(1);
    out += asRead ? BextRead : RecordChunk("bext", &Bext.BEXTChunk, kBEXTRecordSize, Bext.CodingHistoryBytes);
  }
  if (RecordHasContent(&Cart.CARTChunk, kCARTRecordSize, Cart.TagTextBytes)) {
    const bool asRead = HoldsRecord(CartRead, &Cart.CARTChunk, kCARTRecordSize, Cart.TagTextBytes);
    if (!asRead && Cart.Version().isEmpty()) Cart.SetVersion(QStringLiteral("0101"));
    out += asRead ? CartRead : RecordChunk("cart", &Cart.CARTChunk, kCARTRecordSize, Cart.TagTextBytes);
  }
  return AStream.WriteBuffer(out);
}

// ------------------------------------------------------------ loading

namespace {

// Expects the stream just behind the list type, where FindChunk leaves it. On failure the items
// read so far remain in the tag.
bool ReadInfoItems(TStream& s, const TChunk& list, TWAVTag& tag) {
  // A list that claims more than the file holds is read up to the end of the file.
  const int64_t end = std::min(list.DataStart() + list.DataSize, s.Size());
  char h[kChunkHeaderSize];
  while (end - s.Position() >= kChunkHeaderSize) {
    if (!s.ReadBuffer(h, kChunkHeaderSize)) return false;
    const int64_t size = static_cast<int64_t>(LE(h + 4, 4));
    // Tested before the size is used for reading; an item larger than the rest of the stream fails
    // the load.
    if (size > s.Remaining()) return false;
    TWAVTagFrame* frame = tag.AddFrame(IDToName(h));
    SetBytes(frame->Stream, s.ReadBytes(size));
    // The file does not say what kind of value an item holds, so each one is taken as text.
    frame->Format = TWAVTagFrameFormat::ffText;
    if (size & 1) s.Seek(1, soCurrent);
  }
  return true;
}

// The record, then the rest of the chunk as its tail; Read gets the whole
// chunk with its pad byte when the file holds one.
bool ReadRecordChunk(TStream& s, const TChunk& c, void* record, int64_t recordSize, QByteArray& tail,
                     QByteArray& read) {
  // The size is compared by subtraction and before anything is read, so a wrong size cannot lead
  // to an oversized read.
  if (c.DataSize < recordSize || c.DataSize > s.Size() - c.DataStart()) return false;
  s.SetPosition(c.DataStart());
  if (!s.ReadBuffer(record, recordSize)) return false;
  tail = s.ReadBytes(c.DataSize - recordSize);
  if (tail.size() != c.DataSize - recordSize) return false;
  s.SetPosition(c.Offset);
  // End may lie one byte beyond the file when the last chunk is odd and has no pad byte. With 605
  // data bytes, 613 are read then, and the NUL added below makes 614, so that the chunk can be
  // placed before others.
  read = s.ReadBytes(std::min(c.End(), s.Size()) - c.Offset);
  if (read.size() & 1) read.append('\0');
  return true;
}

void ParseFmt(const char* d, TWaveFmt& f) {
  f.FormatTag = static_cast<uint16_t>(LE(d, 2));
  f.Channels = static_cast<uint16_t>(LE(d + 2, 2));
  f.SamplesPerSec = static_cast<uint32_t>(LE(d + 4, 4));
  f.AvgBytesPerSec = static_cast<uint32_t>(LE(d + 8, 4));
  f.BlockAlign = static_cast<uint16_t>(LE(d + 12, 2));
  f.BitsPerSample = static_cast<uint16_t>(LE(d + 14, 2));
  // In other formats the bytes after the first 16 may be codec data, so the fields below keep
  // their defaults.
  if (f.FormatTag != WAVE_FORMAT_EXTENSIBLE) return;
  f.cbSize = static_cast<uint16_t>(LE(d + 16, 2));
  f.ValidBitsPerSample = static_cast<uint16_t>(LE(d + 18, 2));
  f.ChannelMask = static_cast<uint32_t>(LE(d + 20, 4));
  std::memcpy(f.SubFormat.data(), d + 24, f.SubFormat.size());
}

// Collects both records with their raw chunks away from a TWAVTag: Rewrite reads the target's
// records into it without touching the object being saved.
struct TRecordsRead {
  TBEXT BEXT;
  TCART CART;
  QByteArray BEXTRead, CARTRead;
};

// "bext" and "cart", each when present; a chunk shorter than its record fails.
bool ReadRecords(TStream& s, int64_t base, TRiffKind kind, TRecordsRead& r) {
  // An absent chunk is no failure; its Loaded flag then tells the caller that there was none.
  TChunk c;
  if (FindChunk(s, base, kind, "bext", false, c)) {
    if (!ReadRecordChunk(s, c, &r.BEXT.BEXTChunk, kBEXTRecordSize, r.BEXT.CodingHistoryBytes, r.BEXTRead))
      return false;
    r.BEXT.Loaded = true;
  }
  if (FindChunk(s, base, kind, "cart", false, c)) {
    if (!ReadRecordChunk(s, c, &r.CART.CARTChunk, kCARTRecordSize, r.CART.TagTextBytes, r.CARTRead)) return false;
    r.CART.Loaded = true;
  }
  return true;
}

}  // namespace

// Walks the chunks once, up to the "data" chunk that follows "fmt ". The old values are reset
// first, so a failure does not leave those of another file.
int TWAVTag::ReadAttributes(TStream& s, int64_t Base) {
  Attributes = TWaveFmt{};
  PlayTime = 0;
  SampleCount = 0;
  BitRate = 0;
  const TRiffKind kind = ReadRiffKind(s, Base);
  if (kind == TRiffKind::None) return WAVTAGLIBRARY_ERROR;
  TChunkReader reader(s, kind);
  TChunk c;
  bool first = true, haveFmt = false;
  int64_t dataSize = 0;
  while (reader.Next(c)) {
    // "ds64" counts as the first chunk alone, the place where PlanRewrite demands it. The unsigned
    // count is limited so that it does not turn negative.
    if (first && kind == TRiffKind::RF64 && IsID(c.ID, "ds64"))
      SampleCount = static_cast<int64_t>(std::min<uint64_t>(reader.SampleCount(), INT64_MAX));
    first = false;
    if (!haveFmt && IsID(c.ID, "fmt ")) {
      // Only the chunk's own bytes: a short PCM record leaves the extension zero.
      char d[kFmtBytes] = {};
      s.Read(d, std::min(c.DataSize, kFmtBytes));
      Attributes.fmtSize = static_cast<uint32_t>(c.DataSize);
      ParseFmt(d, Attributes);
      haveFmt = true;
    } else if (haveFmt && IsID(c.ID, "data")) {
      dataSize = c.DataSize;
      break;
    }
    reader.Skip(c);
  }
  // Protects the divisions below, and also rejects a file without "fmt ", as both fields are then
  // zero.
  if (Attributes.BlockAlign == 0 || Attributes.SamplesPerSec == 0) return WAVTAGLIBRARY_ERROR;
  // RF64 has its count from "ds64". For RIFF, 352800 data bytes in blocks of 4 are 88200 samples,
  // which at 44100 per second play 2 seconds.
  if (kind == TRiffKind::RIFF) SampleCount = dataSize / Attributes.BlockAlign;
  PlayTime = static_cast<double>(SampleCount) / Attributes.SamplesPerSec;
  // Bytes per second times 8, divided by 1000, is a division by 125: 176400 gives 1411 kbit/s.
  BitRate = static_cast<int32_t>(Attributes.AvgBytesPerSec / 125);
  return WAVTAGLIBRARY_SUCCESS;
}

// Loads from the current position, which is restored on return. INFO, records and attributes are
// read in this order, and Loaded is set after all three have succeeded. The result starts as an
// error, so each failed step falls through to the common end.
int TWAVTag::LoadFromStream(TStream& TagStream) {
  const int64_t p0 = TagStream.Position();
  int result = WAVTAGLIBRARY_ERROR;
  try {
    Clear();
    BEXT.Loaded = false;
    CART.Loaded = false;
    // A leading ID3v2 tag moves the whole file, not only the INFO search.
    const int64_t base = p0 + LeadingID3v2Size(TagStream, p0);
    const TRiffKind kind = ReadRiffKind(TagStream, base);
    TChunk c;
    if (kind == TRiffKind::None) {
      result = WAVTAGLIBRARY_ERROR_NOT_SUPPORTED_FORMAT;
    } else if (!FindChunk(TagStream, base, kind, nullptr, true, c)) {
      // Without an INFO list the search ends here and "bext" and "cart" are not looked at; Rewrite
      // deals with such records when it saves.
      result = WAVTAGLIBRARY_ERROR_NO_TAG_FOUND;
    } else if (ReadInfoItems(TagStream, c, *this)) {
      TRecordsRead records;
      const bool read = ReadRecords(TagStream, base, kind, records);
      // Taken over even when ReadRecords failed, so the parts read up to then can be seen while
      // the tag's Loaded stays false.
      BEXT = records.BEXT;
      CART = records.CART;
      FBEXTRead = records.BEXTRead;
      FCARTRead = records.CARTRead;
      if (read && ReadAttributes(TagStream, base) == WAVTAGLIBRARY_SUCCESS) {
        Loaded = true;
        result = WAVTAGLIBRARY_SUCCESS;
      }
    }
  } catch (...) {
    result = WAVTAGLIBRARY_ERROR;
  }
  TagStream.SetPosition(p0);
  return result;
}

int TWAVTag::LoadFromFile(const QString& AFileName) {
  try {
    Clear();
    Loaded = false;
    if (!QFileInfo::exists(AFileName)) return WAVTAGLIBRARY_ERROR_OPENING_FILE;
    auto file = TFileStream::Open(AFileName, QIODevice::ReadOnly);
    // Our own writers hold an exclusive lock while they rewrite the file.
    if (!file || !TryLockFile(file->File().handle(), false)) return WAVTAGLIBRARY_ERROR_OPENING_FILE;
    // The file object lives until this call returns, which holds the lock during the whole load.
    return LoadFromOpenFile(AFileName, *file);
  } catch (...) {
    return WAVTAGLIBRARY_ERROR;
  }
}

int TWAVTag::LoadFromOpenFile(const QString& AFileName, TStream& File) {
  try {
    Clear();
    Loaded = false;
    File.SetPosition(0);
    const int result = LoadFromStream(File);
    // Set after loading, because LoadFromStream clears the tag and the name with it.
    if (result == WAVTAGLIBRARY_SUCCESS) FileName = AFileName;
    return result;
  } catch (...) {
    return WAVTAGLIBRARY_ERROR;
  }
}

// ------------------------------------------------------------ saving

namespace {

// A range in the source. Noting positions instead of bytes keeps the audio data out of the plan.
struct TKeptChunk {
  int64_t Offset;
  int64_t Length;  // header, data and pad byte
};

// Filled by PlanRewrite without writing anything. The positions refer to the source, which must
// not change until Rewrite has copied them.
struct TRewritePlan {
  TRiffKind Kind = TRiffKind::None;
  int64_t Base = 0;         // the RIFF header, after a leading ID3v2 tag
  QByteArray Ds64;          // RF64: the whole "ds64" chunk
  std::vector<TKeptChunk> Kept;
  int64_t TrailStart = 0;   // bytes after the last chunk
};

// Tests the chunk chain (every chunk ends within the file) and notes the
// chunks that survive the rewrite.
int PlanRewrite(TStream& s, bool dropBEXT, bool dropCART, TRewritePlan& plan) {
  plan.Base = LeadingID3v2Size(s, 0);
  plan.Kind = ReadRiffKind(s, plan.Base);
  if (plan.Kind == TRiffKind::None) return WAVTAGLIBRARY_ERROR_NOT_SUPPORTED_FORMAT;
  TChunkReader reader(s, plan.Kind);
  TChunk c;
  bool first = true;
  while (reader.Next(c)) {
    // Ends the save before anything is written. End includes the pad byte, so an odd last chunk
    // without one counts as broken.
    if (c.End() > s.Size()) return WAVTAGLIBRARY_ERROR_BROKEN_CHUNKS;
    if (first && plan.Kind == TRiffKind::RF64) {
      // Rewrite patches the 64-bit riffSize inside this chunk, so it must come first and hold at
      // least its three fields.
      if (!IsID(c.ID, "ds64") || c.DataSize < kDs64Fields) return WAVTAGLIBRARY_ERROR_NOT_SUPPORTED_FORMAT;
      s.SetPosition(c.Offset);
      plan.Ds64 = s.ReadBytes(c.End() - c.Offset);
    } else {
      // Looks at top-level chunks and, unlike FindChunk, does not enter a LIST: a list of another
      // type is kept whole. The INFO list is dropped in any case, so saving without frames removes
      // it.
      const bool drop = (dropBEXT && IsID(c.ID, "bext")) || (dropCART && IsID(c.ID, "cart")) ||
                        ListTypeIs(s, c, "INFO");
      if (!drop) plan.Kept.push_back({c.Offset, c.End() - c.Offset});
    }
    first = false;
    reader.Skip(c);
  }
  if (plan.Kind == TRiffKind::RF64 && plan.Ds64.isEmpty()) return WAVTAGLIBRARY_ERROR_NOT_SUPPORTED_FORMAT;
  // The walk stops with fewer than 8 bytes left, too few for a chunk header; they are copied to
  // the end of the new file.
  plan.TrailStart = s.Position();
  return WAVTAGLIBRARY_SUCCESS;
}

bool CopyRange(TStream& from, int64_t offset, int64_t length, TStream& to) {
  if (length <= 0) return true;  // CopyFrom reads as "everything" on 0
  from.SetPosition(offset);
  return to.CopyFrom(from, length);
}

}  // namespace

// Builds the complete new content in Target while reading ranges from Source, so the two must be
// different streams. Planning, the tag chunks and the size check come first; Target receives its
// first byte after they have succeeded.
int TWAVTag::Rewrite(TStream& Source, TStream& Target) {
  // Chunks this object did not load stay in the file unless it has new ones.
  // Once the file has an INFO list, the next load reads them and the next
  // save puts them with the tag chunks: with INFO they go there now, so that
  // saving again gives the same file.
  TRecordsRead file;
  if (!Frames.empty() && ((!BEXT.Loaded && !HaveBEXT()) || (!CART.Loaded && !HaveCART()))) {
    const int64_t base = LeadingID3v2Size(Source, 0);
    const TRiffKind kind = ReadRiffKind(Source, base);
    // If the records cannot be read, all are discarded: nothing is taken over, and the chunks stay
    // among the kept ones as they are.
    if (kind == TRiffKind::None || !ReadRecords(Source, base, kind, file)) file = TRecordsRead();
  }
  const bool takeBEXT = file.BEXT.Loaded && !BEXT.Loaded && !HaveBEXT();
  const bool takeCART = file.CART.Loaded && !CART.Loaded && !HaveCART();
  // The old chunk goes when this object has a replacement, takes the chunk over, or had loaded it.
  // The last case makes deletion work: a record loaded and since emptied is dropped here and gets
  // no new chunk.
  const bool dropBEXT = BEXT.Loaded || HaveBEXT() || takeBEXT;
  const bool dropCART = CART.Loaded || HaveCART() || takeCART;
  TRewritePlan plan;
  const int planned = PlanRewrite(Source, dropBEXT, dropCART, plan);
  if (planned != WAVTAGLIBRARY_SUCCESS) return planned;

  TMemoryStream tags;
  // A record taken over comes with its own raw chunk, so HoldsRecord finds it unchanged and it
  // moves byte for byte.
  const bool made = WriteTagChunks(tags, takeBEXT ? file.BEXT : BEXT, takeBEXT ? file.BEXTRead : FBEXTRead,
                                   takeCART ? file.CART : CART, takeCART ? file.CARTRead : FCARTRead);
  if (!made) return WAVTAGLIBRARY_ERROR;
  // The leading ID3v2 tag is not counted, as the size starts at the RIFF header. With 26 bytes of
  // tags, a "fmt " chunk of 24 and a "data" chunk of 1008, the total is 12 + 26 + 24 + 1008 = 1070
  // and the size field gets 1062.
  int64_t total = kHeaderSize + plan.Ds64.size() + tags.Size() + (Source.Size() - plan.TrailStart);
  for (const TKeptChunk& k : plan.Kept) total += k.Length;
  // The size field counts what is written, whatever the old header said.
  const int64_t riffSize = total - kChunkHeaderSize;
  // RF64 is exempt because its size goes into a 64-bit field.
  if (plan.Kind == TRiffKind::RIFF && riffSize > kUnknownSize32) return WAVTAGLIBRARY_ERROR_TOO_LARGE;

  QByteArray header;
  if (plan.Kind == TRiffKind::RIFF) {
    header = EmptyWave();
    PatchLE(header, 4, static_cast<uint64_t>(riffSize), 4);
  } else {
    Source.SetPosition(plan.Base);
    // Keeps the old 12 bytes, including their 32-bit size field, and puts "ds64" directly behind
    // them, where it has to stay. The patch at 12 + 8 = 20 hits riffSize; dataSize and sampleCount
    // remain right because the audio data is copied unchanged.
    header = Source.ReadBytes(kHeaderSize) + plan.Ds64;
    PatchLE(header, kHeaderSize + kChunkHeaderSize, static_cast<uint64_t>(riffSize), 8);
  }
  // The tags stand before the kept chunks, so the audio data moves when their size changes. After
  // a failure the remaining copies are skipped.
  bool ok = CopyRange(Source, 0, plan.Base, Target) && Target.WriteBuffer(header) && Target.WriteBuffer(tags.Data());
  for (const TKeptChunk& k : plan.Kept) ok = ok && CopyRange(Source, k.Offset, k.Length, Target);
  ok = ok && CopyRange(Source, plan.TrailStart, Source.Size() - plan.TrailStart, Target);
  return ok ? WAVTAGLIBRARY_SUCCESS : WAVTAGLIBRARY_ERROR;
}

int TWAVTag::SaveToFile(const QString& AFileName) {
  try {
    // Changes the object itself: indexes and pointers of frames obtained before the save may no
    // longer hold.
    RemoveEmptyFrames();
    const QString target = ResolveTarget(AFileName);
    std::unique_ptr<TFileStream> file;
    std::unique_ptr<TMemoryStream> fresh;
    if (QFileInfo::exists(target)) {
      file = TFileStream::Open(target, QIODevice::ReadWrite);
      // The exclusive lock shuts out LoadFromFile, which asks for a shared one. It is held until
      // the function returns, so the source cannot change under the plan by way of this class.
      if (!file || !TryLockFile(file->File().handle(), true)) return WAVTAGLIBRARY_ERROR_OPENING_FOR_WRITE;
    } else {
      fresh = std::make_unique<TMemoryStream>(EmptyWave());
    }
    TStream& source = file ? static_cast<TStream&>(*file) : *fresh;
    TReplaceFile replace(target);
    if (!replace.Open()) return WAVTAGLIBRARY_ERROR_CREATING_TEMP;
    const int result = Rewrite(source, replace.Stream());
    // Returns before Commit, so a failed rewrite does not replace the target.
    if (result != WAVTAGLIBRARY_SUCCESS) return result;
    return replace.Commit() ? WAVTAGLIBRARY_SUCCESS : WAVTAGLIBRARY_ERROR;
  } catch (...) {
    return WAVTAGLIBRARY_ERROR;
  }
}

// Treats the whole stream from offset 0 as the file, whatever the position, unlike LoadFromStream.
// The result is built in memory first because source and target are the same stream; a failed
// Rewrite leaves content and position as they were.
int TWAVTag::SaveToStream(TStream& AStream) {
  try {
    RemoveEmptyFrames();
    TMemoryStream work;
    TMemoryStream fresh(EmptyWave());
    TStream& source = AStream.Size() == 0 ? static_cast<TStream&>(fresh) : AStream;
    const int64_t p = AStream.Position();
    const int result = Rewrite(source, work);
    if (result != WAVTAGLIBRARY_SUCCESS) {
      AStream.SetPosition(p);
      return result;
    }
    AStream.SetPosition(0);
    // The size is set after writing to cut off the rest of the old content when the new one is
    // shorter.
    if (!AStream.WriteBuffer(work.Data()) || !AStream.SetSize(work.Size())) return WAVTAGLIBRARY_ERROR;
    AStream.SetPosition(0);
    return WAVTAGLIBRARY_SUCCESS;
  } catch (...) {
    return WAVTAGLIBRARY_ERROR;
  }
}
