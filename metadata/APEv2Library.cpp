/*
 * Reads, edits and writes the APEv2 tag at the end of a stream. Loading finds the 32-byte footer,
 * which is either the last thing in the stream or stands just before a 128-byte "TAG" trailer, and
 * turns the items ahead of it into frames. Edits touch those frames in memory and nothing else.
 * Saving drops empty frames, checks the old tag, builds the new one whole and replaces the end of
 * the stream with it, trailer included. Text is UTF-8 with the ANSI codec as fallback, and a
 * picture is a binary value of description, zero byte and image data.
 */
#include "metadata/APEv2Library.h"

#include "metadata/TagBytes.h"
#include "metadata/TagFileTail.h"
#include "platform/core/AnsiCodec.h"
#include "platform/core/SafeFile.h"

#include <cmath>
#include <cstring>

// Examples: 1000 gives "1000 Byte", 1536 gives "1.50 KB" and 123456 gives "120.60 KB".
QString SizeToText(int64_t size) {
  if (size < 1024) return QString::number(size) + QStringLiteral(" Byte");
  static const char* const kUnits[] = {" KB", " MB", " GB", " TB", " PB", " EB", " ZB", " YB"};
  int unit = 0;
  long double scaled = static_cast<long double>(size) / 1024.0L;
  // The bound of 7 keeps unit inside the table of eight names.
  while (unit < 7 && scaled >= 1024.0L) {
    scaled /= 1024.0L;
    ++unit;
  }
  // Four significant digits, then shown with exactly two decimals.
  const int digits = static_cast<int>(std::floor(std::log10(static_cast<double>(scaled)))) + 1;
  // The step is the place of the fourth significant digit. For 120.5625 there are 3 digits before
  // the point, so the step is 0.1 and the value rounds to 120.6.
  const double step = std::pow(10.0, digits - 4);
  const double rounded = std::round(static_cast<double>(scaled) / step) * step;
  return QString::number(rounded, 'f', 2) + QLatin1String(kUnits[unit]);
}

// Moves the stream past the eight bytes, which is where ReadFooter has to start. A stream with
// fewer bytes left counts as having no tag.
bool CheckAPEv2ID(TStream& stream) {
  char id[8];
  if (!stream.ReadBuffer(id, 8)) return false;
  return QByteArray(id, 8) == "APETAGEX";
}

// ---------------------------------------------------------------- shared

namespace {

// Header and footer have the same size: 8 bytes of "APETAGEX" and the 24 that ReadFooter takes.
constexpr int kFooterSize = 32;
// The trailer is an ID3v1 tag, which has this fixed size and starts with "TAG".
constexpr int kTrailerSize = 128;
// Bit 31 of the flags: a header block stands before the first item.
constexpr uint32_t kHasHeader = 0x80000000u;
// Bits 1 to 30 of a footer's flags carry nothing.
constexpr uint32_t kInvalidFooterFlags = 0x7FFFFFFEu;

// The ANSI codec steps in when a text that is not empty yields no UTF-8 bytes; an empty text stays
// empty.
QByteArray EncodeText(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return utf8.isEmpty() && !text.isEmpty() ? AnsiEncode(text) : utf8;
}

// Bytes that are not valid UTF-8 are taken as ANSI. A lone E9 byte, for instance, fails the strict
// decoder and goes to AnsiDecode.
QString DecodeText(const QByteArray& bytes) {
  QString text;
  return Utf8DecodeStrict(bytes, &text) ? text : AnsiDecode(bytes);
}

// Works on UTF-8 bytes without harm to longer characters, because their bytes are all 0x80 or
// above and lie outside a to z. The length stays the same, which the size calculation relies on.
QByteArray AsciiUpper(QByteArray bytes) {
  for (char& c : bytes)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return bytes;
}

// Ignores case for ASCII letters alone: "title" equals "TITLE", but an accented letter differs
// from its capital.
bool SameName(const QString& a, const QString& b) {
  return AsciiUpper(a.toUtf8()) == AsciiUpper(b.toUtf8());
}

struct TSignature {
  TAPEv2PictureFormat Format;
  QByteArray Bytes;
};

// The picture starts at the first signature after the description; a test
// that matches k bytes and then fails moves the scan on by those k bytes.
bool FindPicture(const QByteArray& value, bool fullPNG, TAPEv2PictureFormat& format, qsizetype& description,
                 qsizetype& picture) {
  // "GIF8" is the common start of GIF87a and GIF89a. The lengths of the two binary signatures are
  // given outright because their bytes are not plain text.
  static const TSignature kTests[] = {
      {pfJPEG, QByteArray("\xFF\xD8", 2)},
      {pfPNG, QByteArray("\x89PNG\r\n\x1A\n", 8)},
      {pfGIF, QByteArray("GIF8")},
      {pfBMP, QByteArray("BM")},
  };
  // Without a zero byte the whole value counts as description, the scan has nothing to look at and
  // the result is false.
  const qsizetype zero = value.indexOf('\0');
  description = zero < 0 ? value.size() : zero;
  qsizetype at = zero < 0 ? value.size() : zero + 1;
  while (at < value.size()) {
    for (const TSignature& test : kTests) {
      // With fullPNG false the first 4 of the 8 PNG bytes are enough. IsCoverArt asks for all 8,
      // the functions that extract a picture for 4.
      const qsizetype length = test.Format == pfPNG && !fullPNG ? 4 : test.Bytes.size();
      qsizetype k = 0;
      while (k < length && at + k < value.size() && value[at + k] == test.Bytes[k]) ++k;
      if (k == length) {
        format = test.Format;
        picture = at;
        return true;
      }
      // The remaining tests of this pass go on from the moved position. In "GIFBM" after the zero,
      // the GIF test matches 3 bytes and fails, and the BMP test then matches 3 bytes further on.
      // The inner loop's size check covers the case where the move reaches the end.
      at += k;
    }
    ++at;
  }
  // picture is left unset here, so callers must look at the result before they use it.
  format = pfUnknown;
  return false;
}

struct TFooter {
  uint32_t Version = 0;
  // Counts the items and the footer but not the header, so the first item is at the footer's end
  // minus Size.
  uint32_t Size = 0;
  uint32_t Count = 0;
  uint32_t Flags = 0;
  // Required by LocateOldTag before a save; loading does not look at it.
  bool ReservedZero = true;
};

// The 24 bytes after "APETAGEX"; false when fewer could be read.
bool ReadFooter(TStream& stream, TFooter& footer) {
  uint8_t b[24];
  if (!stream.ReadBuffer(b, 24)) return false;
  footer.Version = ReadLE32(b);
  footer.Size = ReadLE32(b + 4);
  footer.Count = ReadLE32(b + 8);
  footer.Flags = ReadLE32(b + 12);
  footer.ReservedZero = ReadLE32(b + 16) == 0 && ReadLE32(b + 20) == 0;
  return true;
}

QByteArray ReadAt(TStream& stream, int64_t position, int64_t count) {
  stream.SetPosition(position);
  return stream.ReadBytes(count);
}

// Both versions can be read, and Serialise writes 2000.
bool VersionSupported(uint32_t version) { return version == 1000 || version == 2000; }

// Where the footer stands: before a trailer when there is one.
int64_t FooterPosition(TStream& stream, bool& trailer) {
  const int64_t size = stream.Size();
  char tag[3] = {};
  trailer = false;
  if (size >= kTrailerSize) {
    stream.SetPosition(size - kTrailerSize);
    trailer = stream.ReadBuffer(tag, 3) && std::memcmp(tag, "TAG", 3) == 0;
  }
  // In a stream of 1000 bytes the footer is expected at 968, or at 840 with a trailer. Streams
  // that are too short give a negative position, which callers must test for.
  return size - (trailer ? kTrailerSize : 0) - kFooterSize;
}

// Whether count items fill the bytes exactly.
bool ItemsFill(const QByteArray& items, uint32_t count) {
  TByteCursor in(items);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t size = 0, flags = 0;
    if (!in.ReadLE32(size) || !in.ReadLE32(flags)) return false;
    // The search starts behind the two 4-byte numbers, whose own zero bytes would otherwise pass
    // for the end of the key.
    const qsizetype zero = items.indexOf('\0', in.Position());
    if (zero < 0) return false;
    in.Seek(zero + 1);
    if (size > in.Remaining()) return false;
    in.Skip(size);
  }
  // Bytes left over mean that count and size disagree, which is as much a failure as running out
  // of bytes.
  return in.AtEnd();
}

}  // namespace

// ---------------------------------------------------------------- item

QString TAPEv2Frame::GetAsText() const {
  // A binary value is described, not decoded, as in "BINARY 1.50 KB". A frame of unknown format is
  // decoded like text.
  if (Format == ffBinary) return QStringLiteral("BINARY ") + SizeToText(Value().size());
  return Value().isEmpty() ? QString() : DecodeText(Value());
}

bool TAPEv2Frame::SetAsText(const QString& Text) {
  Stream.Data() = EncodeText(Text);
  // The bytes were replaced underneath the stream, so its old position no longer means anything.
  Stream.SetPosition(0);
  Format = ffApeText;
  return true;
}

// Reads the value as lines in pairs, name then value: "Mixer\r\nX\r\n" becomes "Mixer=X". Lines
// are cut before decoding, so the choice between UTF-8 and ANSI is made separately for each name
// and value.
bool TAPEv2Frame::GetAsList(QStringList& List) const {
  List.clear();
  if (Format != ffApeText) return false;
  QList<QByteArray> lines;
  QByteArray line;
  const QByteArray& v = Value();
  for (qsizetype i = 0; i < v.size(); ++i) {
    // A line ends at CR LF. A CR without LF is dropped, and an LF without CR stays in the line.
    if (v[i] != '\r') {
      line.append(v[i]);
    } else if (i + 1 < v.size() && v[i + 1] == '\n') {
      lines.append(line);
      line.clear();
      ++i;
    }
  }
  // The last line may lack its CR LF.
  if (!line.isEmpty()) lines.append(line);
  // A name without a following value line is left out.
  for (qsizetype i = 0; i + 1 < lines.size(); i += 2)
    List.append(DecodeText(lines[i]) + u'=' + DecodeText(lines[i + 1]));
  return !List.isEmpty();
}

bool TAPEv2Frame::SetAsList(const QStringList& List) {
  QByteArray value;
  for (const QString& entry : List) {
    // The split is at the first equals sign, so "a=b=c" gives "a" and "b=c". An entry without one
    // gets an empty value line, which keeps the pairs aligned; "Mixer" is read back as "Mixer=".
    const qsizetype eq = entry.indexOf(u'=');
    value += EncodeText(eq < 0 ? entry : entry.left(eq)) + "\r\n";
    value += EncodeText(eq < 0 ? QString() : entry.mid(eq + 1)) + "\r\n";
  }
  Stream.Data() = value;
  Stream.SetPosition(0);
  Format = ffApeText;
  return true;
}

bool TAPEv2Frame::IsCoverArt() const {
  if (Format != ffBinary) return false;
  // An item with this name counts as cover art whatever its bytes are; under other names the value
  // must hold a picture signature.
  if (Name.compare(QLatin1String("Cover Art (Front)"), Qt::CaseInsensitive) == 0) return true;
  TAPEv2PictureFormat format;
  qsizetype description, picture;
  return FindPicture(Value(), true, format, description, picture);
}

// Name, Index and the link to the tag stay as they are.
void TAPEv2Frame::Clear() {
  Format = ffUnknown;
  Stream.Data().clear();
  Stream.SetPosition(0);
}

// Copies format and bytes but not the name. A null source leaves this frame cleared.
bool TAPEv2Frame::Assign(const TAPEv2Frame* Source) {
  Clear();
  if (!Source) return false;
  Format = Source->Format;
  Stream.Data() = Source->Value();
  return true;
}

// ---------------------------------------------------------------- item list

TAPEv2Tag::TAPEv2Tag() = default;

// Restores the rule that a frame's Index equals its place in Frames, which erasing breaks for the
// frames behind the gap.
void TAPEv2Tag::Renumber() {
  for (int i = 0; i < Count(); ++i) Frames[i]->Index = i;
}

// Appends without looking for an existing item of that name. The returned pointer stays valid
// while further frames are added, until this one is deleted.
TAPEv2Frame* TAPEv2Tag::AddFrame(const QString& Name) {
  Frames.push_back(std::make_unique<TAPEv2Frame>(this));
  Frames.back()->Name = Name;
  Frames.back()->Index = Count() - 1;
  return Frames.back().get();
}

bool TAPEv2Tag::DeleteFrame(int FrameIndex) {
  // The test also catches the -1 that FirstMatch gives for an unknown name, on which
  // DeleteFrameByName depends.
  if (FrameIndex < 0 || FrameIndex >= Count()) return false;
  Frames.erase(Frames.begin() + FrameIndex);
  Renumber();
  return true;
}

bool TAPEv2Tag::DeleteFrameByName(const QString& Name) { return DeleteFrame(FirstMatch(Name)); }

void TAPEv2Tag::DeleteAllFrames() { Frames.clear(); }

// The upper-case setting for writing is not reset.
void TAPEv2Tag::Clear() {
  Frames.clear();
  FileName.clear();
  Loaded = false;
  Version = Flags = Size = 0;
}

void TAPEv2Tag::DeleteAllCoverArts() {
  // Runs backwards because a deletion moves the later frames down by one, and a forward loop would
  // step over the next one.
  for (int i = Count() - 1; i >= 0; --i)
    if (Frames[i]->IsCoverArt()) DeleteFrame(i);
}

int TAPEv2Tag::CoverArtCount() const {
  int count = 0;
  for (const auto& f : Frames) count += f->IsCoverArt() ? 1 : 0;
  return count;
}

int TAPEv2Tag::FirstMatch(const QString& Name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameName(Frames[i]->Name, Name)) return i;
  return -1;
}

// Compares names exactly, unlike FirstMatch: with an item "Title", asking for "title" gives -1
// here.
int TAPEv2Tag::FrameExists(const QString& Name) const {
  for (int i = 0; i < Count(); ++i)
    if (Frames[i]->Name == Name) return i;
  return -1;
}

int TAPEv2Tag::FrameTypeCount(const QString& Name) const {
  int count = 0;
  for (const auto& f : Frames) count += SameName(f->Name, Name) ? 1 : 0;
  return count;
}

int64_t TAPEv2Tag::CalculateTotalFramesSize() const {
  int64_t total = 0;
  // The 9 is 4 bytes of size, 4 of flags and the zero after the key. "Title" with the value "Song"
  // takes 9 + 5 + 4 = 18 bytes.
  for (const auto& f : Frames) total += 9 + EncodeText(f->Name).size() + f->Value().size();
  return total;
}

int TAPEv2Tag::AddTextFrame(const QString& Name, const QString& Text) {
  TAPEv2Frame* frame = AddFrame(Name);
  frame->SetAsText(Text);
  return frame->Index;
}

int TAPEv2Tag::AddBinaryFrame(const QString& Name, TStream& BinaryStream, int64_t Size) {
  TAPEv2Frame* frame = AddFrame(Name);
  const int64_t position = BinaryStream.Position();
  // A Size of 0 means the whole stream from its start; any other Size is read from the current
  // position. The caller's position is put back afterwards.
  if (Size == 0) BinaryStream.SetPosition(0);
  frame->Stream.Data() = BinaryStream.ReadBytes(Size == 0 ? BinaryStream.Size() : Size);
  BinaryStream.SetPosition(position);
  frame->Format = ffBinary;
  return frame->Index;
}

// Changes the first item of that name, the one the read functions find, and leaves later ones
// alone.
void TAPEv2Tag::SetTextFrameText(const QString& Name, const QString& Text) {
  const int index = FirstMatch(Name);
  if (index < 0) AddTextFrame(Name, Text);
  else Frames[index]->SetAsText(Text);
}

void TAPEv2Tag::SetListFrameText(const QString& Name, const QStringList& List) {
  const int index = FirstMatch(Name);
  (index < 0 ? AddFrame(Name) : Frames[index].get())->SetAsList(List);
}

QString TAPEv2Tag::ReadFrameByNameAsText(const QString& Name) const {
  const int index = FirstMatch(Name);
  // A first match that is binary gives an empty string, not the "BINARY" description of GetAsText.
  return index >= 0 && Frames[index]->Format == ffApeText ? Frames[index]->GetAsText() : QString();
}

bool TAPEv2Tag::ReadFrameByNameAsList(const QString& Name, QStringList& List) const {
  const int index = FirstMatch(Name);
  List.clear();
  return index >= 0 && Frames[index]->Format == ffApeText && Frames[index]->GetAsList(List);
}

// Both save functions call this, so saving also changes the list in memory and the indexes callers
// may hold.
void TAPEv2Tag::RemoveEmptyFrames() {
  for (int i = Count() - 1; i >= 0; --i)
    if (Frames[i]->Value().isEmpty()) DeleteFrame(i);
}

// ---------------------------------------------------------------- pictures

int TAPEv2Tag::AddCoverArtFrame(const QString& Name, TStream* PictureStream, const QString& Description) {
  TAPEv2Frame* frame = AddFrame(Name);
  // Set here because SetCoverArtFrame leaves the format alone, and a frame of another format would
  // not count as cover art.
  frame->Format = ffBinary;
  SetCoverArtFrame(frame->Index, PictureStream, Description);
  return frame->Index;
}

bool TAPEv2Tag::SetCoverArtFrame(int Index, TStream* PictureStream, const QString& Description) {
  if (Index < 0 || Index >= Count()) return false;
  QByteArray value = EncodeText(Description);
  // The zero is written even without a description, since FindPicture looks for the image after
  // it. With "front.jpg" as description the image starts at offset 10.
  value.append('\0');
  if (PictureStream) {
    PictureStream->SetPosition(0);
    value += PictureStream->ReadBytes(PictureStream->Size());
    // The caller's stream is left at its start, not at its earlier position.
    PictureStream->SetPosition(0);
  }
  Frames[Index]->Stream.Data() = value;
  Frames[Index]->Stream.SetPosition(0);
  return true;
}

bool TAPEv2Tag::GetCoverArtInfoPointer(int Index, TAPEv2PictureFormat& PictureFormat, const uint8_t*& Description,
                                       const uint8_t*& Data, int64_t& DataSize) const {
  PictureFormat = pfUnknown;
  if (Index < 0 || Index >= Count()) return false;
  const QByteArray& value = Frames[Index]->Value();
  qsizetype description, picture;
  if (!FindPicture(value, false, PictureFormat, description, picture)) return false;
  // Both addresses lie in the frame's own bytes and hold until the value is changed or the frame
  // deleted. The description needs no length because the zero byte ends it.
  Description = Bytes(value);
  Data = Bytes(value) + picture;
  DataSize = value.size() - picture;
  return true;
}

bool TAPEv2Tag::GetCoverArtInfo(int Index, TAPEv2PictureFormat& PictureFormat, QString& Description) const {
  Description.clear();
  PictureFormat = pfUnknown;
  if (Index < 0 || Index >= Count()) return false;
  const QByteArray& value = Frames[Index]->Value();
  qsizetype description, picture;
  if (!FindPicture(value, false, PictureFormat, description, picture)) return false;
  Description = DecodeText(value.left(description));
  return true;
}

bool TAPEv2Tag::GetCoverArtFromFrame(int Index, TStream& PictureStream, TAPEv2PictureFormat& PictureFormat,
                                     QString& Description) const {
  if (!GetCoverArtInfo(Index, PictureFormat, Description)) return false;
  const QByteArray& value = Frames[Index]->Value();
  TAPEv2PictureFormat format;
  qsizetype description, picture;
  // The result can be ignored: GetCoverArtInfo has just succeeded on the same value with the same
  // PNG rule.
  FindPicture(value, false, format, description, picture);
  // Written at the stream's position: callers pass an empty stream.
  if (!PictureStream.WriteBuffer(value.constData() + picture, value.size() - picture)) return false;
  PictureStream.SetPosition(0);
  return true;
}

bool TAPEv2Tag::Assign(const TAPEv2Tag& Source) {
  Clear();
  FileName = Source.FileName;
  Loaded = Source.Loaded;
  Version = Source.Version;
  Flags = Source.Flags;
  Size = Source.Size;
  for (const auto& f : Source.Frames) {
    if (f->Format == ffApeText) {
      // Text goes through the name lookup, so source items whose names differ in ASCII case alone
      // end up as one with the last text. It is also decoded and encoded anew, which turns ANSI
      // bytes into UTF-8.
      SetTextFrameText(f->Name, f->GetAsText());
    } else if (f->Format == ffBinary) {
      TMemoryStream value(f->Value());
      AddBinaryFrame(f->Name, value, 0);
    }
  }
  return true;
}

// ---------------------------------------------------------------- loading

int TAPEv2Tag::LoadFromFile(const QString& FileName) {
  // Cleared before the file is opened, so a failed open leaves an empty tag and not the previous
  // file's items.
  Clear();
  auto file = OpenDenyWriters(FileName);
  if (!file) return APEV2LIBRARY_ERROR_OPENING_FILE;
  return LoadFromOpenFile(FileName, *file);
}

int TAPEv2Tag::LoadFromOpenFile(const QString& FileName, TStream& File) {
  Clear();
  File.SetPosition(0);
  const int result = LoadFromStream(File);
  // Set after the load because LoadFromStream clears the name. An unsupported version still
  // records the file, as its version, flags and size have been read.
  if (result == APEV2LIBRARY_SUCCESS || result == APEV2LIBRARY_ERROR_NOT_SUPPORTED_VERSION)
    this->FileName = FileName;
  return result;
}

int TAPEv2Tag::LoadFromStream(TStream& TagStream) {
  Clear();
  // The search works from the end of the stream, and the caller's position is restored whatever
  // the result.
  const int64_t start = TagStream.Position();
  bool trailer = false;
  const int64_t footerAt = FooterPosition(TagStream, trailer);
  TFooter footer;
  int result = APEV2LIBRARY_ERROR_NO_TAG_FOUND;
  TagStream.SetPosition(footerAt);
  if (footerAt >= 0 && CheckAPEv2ID(TagStream)) {
    if (!ReadFooter(TagStream, footer)) {
      result = APEV2LIBRARY_ERROR_FOOTER;
    } else {
      // Stored before the checks, so they can be inspected after a refusal. ReadItems also
      // compares item sizes with Size, so that must be set by then.
      Version = footer.Version;
      Flags = footer.Flags;
      Size = footer.Size;
      const int64_t end = footerAt + kFooterSize;
      if (!VersionSupported(footer.Version)) result = APEV2LIBRARY_ERROR_NOT_SUPPORTED_VERSION;
      else if (footer.Flags & kInvalidFooterFlags) result = APEV2LIBRARY_ERROR_CORRUPT;
      else if (footer.Count == 0) result = APEV2LIBRARY_SUCCESS;
      else if (footer.Size < kFooterSize || footer.Size > end) result = APEV2LIBRARY_ERROR;
      else result = ReadItems(ReadAt(TagStream, end - footer.Size, footer.Size), footer.Count);
    }
  }
  TagStream.SetPosition(start);
  return result;
}

// Items from the bytes between the first item and the footer's end.
int TAPEv2Tag::ReadItems(const QByteArray& items, uint32_t count) {
  TByteCursor in(items);
  // A flaw noted here does not stop the reading; it changes the code returned if a later item
  // cannot be read. Otherwise the load still succeeds.
  bool corrupt = false;
  const int readError = APEV2LIBRARY_ERROR;
  for (uint32_t i = 0; i < count; ++i) {
    // Frames read before an error, here or below, stay in the list.
    if (i == APEV2_MAX_ITEMS) return APEV2LIBRARY_ERROR_CORRUPT;
    uint32_t size = 0, flags = 0;
    if (!in.ReadLE32(size) || !in.ReadLE32(flags)) return corrupt ? APEV2LIBRARY_ERROR_CORRUPT : readError;
    // Bits 0 to 2 are the ones in use; the kind is in bits 1 and 2.
    if (flags & ~7u) corrupt = true;
    if (size > Size) return APEV2LIBRARY_ERROR_CORRUPT;
    const qsizetype zero = items.indexOf('\0', in.Position());
    if (zero < 0) return corrupt ? APEV2LIBRARY_ERROR_CORRUPT : readError;
    const QString name = DecodeText(items.mid(in.Position(), zero - in.Position()));
    in.Seek(zero + 1);
    // Flags 0 give kind 0, text; 2 gives 1, binary; 4 gives 2, a link; 6 gives 3, reserved.
    const uint32_t kind = (flags >> 1) & 3;
    if (kind <= 1) {
      if (size > in.Remaining()) return corrupt ? APEV2LIBRARY_ERROR_CORRUPT : readError;
      TAPEv2Frame* frame = AddFrame(name);
      frame->Stream.Data() = in.Take(size);
      frame->Format = kind == 0 ? ffApeText : ffBinary;
    } else {
      in.Skip(size);  // links and reserved kinds are passed over
      if (kind == 3) corrupt = true;
    }
    // Set as soon as one item has been passed, even a skipped link, and kept if a later item
    // fails.
    Loaded = true;
  }
  return APEV2LIBRARY_SUCCESS;
}

// ---------------------------------------------------------------- writing

QByteArray TAPEv2Tag::Serialise() const {
  // Header and footer differ in their flags alone. The fields add up to 8 + 4 * 4 + 8 = 32 bytes.
  auto block = [this](uint32_t flags) {
    QByteArray b("APETAGEX");
    AppendLE32(b, 2000);
    AppendLE32(b, static_cast<uint32_t>(CalculateTagSize()));
    AppendLE32(b, static_cast<uint32_t>(Count()));
    AppendLE32(b, flags);
    return b + QByteArray(8, '\0');
  };
  // Bit 31 says that there is a header and bit 29 that this block is it. Bit 29 is among the
  // invalid footer flags, so a header found in the footer's place is refused.
  QByteArray out = block(0xA0000000u);
  for (const auto& f : Frames) {
    AppendLE32(out, static_cast<uint32_t>(f->Value().size()));
    // An item of unknown kind keeps its bytes as they are: binary.
    AppendLE32(out, f->Format == ffApeText ? 0 : 2);
    const QByteArray key = EncodeText(f->Name);
    out += (UpperCaseFieldNamesToWrite ? AsciiUpper(key) : key) + QByteArray(1, '\0') + f->Value();
  }
  return out + block(kHasHeader);
}

// Checks an existing tag before anything is cut: its size within the file,
// its header where the flags say, its items ending at the footer.  writeAt
// is where the new tag goes.
int TAPEv2Tag::LocateOldTag(TStream& stream, int64_t footerAt, int64_t& writeAt) const {
  TFooter footer;
  // The stream must stand just behind the footer's "APETAGEX", where SaveToStream's check leaves
  // it.
  if (!ReadFooter(stream, footer) || !footer.ReservedZero) return APEV2LIBRARY_ERROR_FOOTER;
  if (!VersionSupported(footer.Version)) return APEV2LIBRARY_ERROR_NOT_SUPPORTED_VERSION;
  if (footer.Flags & kInvalidFooterFlags) return APEV2LIBRARY_ERROR_CORRUPT;
  const int64_t end = footerAt + kFooterSize;
  if (footer.Size < kFooterSize || footer.Size > end) return APEV2LIBRARY_ERROR_FOOTER;
  const int64_t first = end - footer.Size;
  writeAt = first;
  if (footer.Flags & kHasHeader) {
    // The header is not counted in Size. With the footer ending at 1000 and a Size of 132, the
    // items start at 868 and the header, where the new tag will go, at 836.
    writeAt = first - kFooterSize;
    stream.SetPosition(writeAt);
    if (writeAt < 0 || !CheckAPEv2ID(stream)) return APEV2LIBRARY_ERROR_FOOTER;
  }
  // The header check has moved the stream. Taking the footer off Size leaves just the items, 100
  // bytes in that example, which must match the count exactly; loading is less strict.
  stream.SetPosition(first);
  if (!ItemsFill(stream.ReadBytes(footer.Size - kFooterSize), footer.Count)) return APEV2LIBRARY_ERROR_CORRUPT;
  return APEV2LIBRARY_SUCCESS;
}

int TAPEv2Tag::SaveToStream(TStream& Stream) {
  RemoveEmptyFrames();
  if (Count() == 0) return APEV2LIBRARY_ERROR_EMPTY_TAG;
  if (CalculateTotalFramesSize() == 0) return APEV2LIBRARY_ERROR_EMPTY_FRAMES;
  bool trailer = false;
  const int64_t footerAt = FooterPosition(Stream, trailer);
  const int64_t size = Stream.Size();
  // Where the tag goes if there is no old one: before the trailer, or at the very end.
  int64_t writeAt = trailer ? size - kTrailerSize : size;
  Stream.SetPosition(footerAt);
  if (footerAt >= 0 && CheckAPEv2ID(Stream)) {
    const int checked = LocateOldTag(Stream, footerAt, writeAt);
    // Nothing has been written yet, so a refused old tag leaves the stream's contents as they
    // were.
    if (checked != APEV2LIBRARY_SUCCESS) return checked;
  }
  QByteArray tail = Serialise();
  // The trailer lies in the part about to be replaced, so it is read first and put back behind the
  // new tag.
  if (trailer) {
    Stream.SetPosition(size - kTrailerSize);
    tail += Stream.ReadBytes(kTrailerSize);
  }
  const bool written = ReplaceTail(Stream, writeAt, tail);
  Stream.SetPosition(0);
  return written ? APEV2LIBRARY_SUCCESS : APEV2LIBRARY_ERROR;
}

int TAPEv2Tag::SaveToFile(const QString& FileName) {
  // SaveToStream repeats these checks; made here as well, they keep an empty tag from opening the
  // file for writing.
  RemoveEmptyFrames();
  if (Count() == 0) return APEV2LIBRARY_ERROR_EMPTY_TAG;
  if (CalculateTotalFramesSize() == 0) return APEV2LIBRARY_ERROR_EMPTY_FRAMES;
  auto file = OpenDenyWriters(FileName, QIODevice::ReadWrite);
  if (!file) return APEV2LIBRARY_ERROR;
  return SaveToStream(*file);
}
