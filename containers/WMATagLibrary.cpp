/*
 * Keeps the attributes of a Windows Media file in memory as a list of typed frames, and moves them
 * to and from the file through the metadata editor of the Windows Media runtime. Loading copies
 * the file-level attributes into frames; the property getters then look frames up by name, and the
 * setters change memory alone. Saving deletes the file's attributes, adds the frames anew with the
 * pictures last, and flushes. A frame's Index must equal its place in the list, so deletion
 * renumbers those behind it. The editor and its header object are released before new ones are
 * made.
 */
#include "containers/WMATagLibrary.h"

#include "platform/core/TextUtils.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace {

// Stream number 0 addresses the attributes of the file as a whole, while 0xFFFF makes an index
// search cover every stream.
constexpr WORD kFileLevel = 0;
constexpr WORD kAnyStream = 0xFFFF;
constexpr WORD kLanguage = 0;
// The layout is a 4-byte link at 0, the type byte at 4, a link at 5, the data length at 9 and a
// link at 13, which makes 17.
constexpr qsizetype kPictureFixed = 17;  // link fields, type and length before the strings
constexpr char16_t kListSeparator = 0x0A0D;  // the bytes 0D 0A read as one unit

// The runtime module stays loaded for the program's life.
struct TRuntimeModule {
  HMODULE Handle = WMFLoadLibrary(u"WMVCORE.DLL");
  ~TRuntimeModule() {
    if (Handle) WMFFreeLibrary(Handle);
  }
};

// The static is built on the first call, so the library is loaded when first needed. A failed load
// is remembered as a null handle and not tried again.
HMODULE RuntimeModule() {
  static const TRuntimeModule module;
  return module.Handle;
}

// Places past the end read as 0, so a value shorter than its type still gives a number. The bytes
// 2C 01 read with n = 4 give 0x012C, which is 300. The start must not be negative.
uint64_t LE(const QByteArray& b, qsizetype at, int n) {
  uint64_t v = 0;
  for (int i = n; i-- > 0;) v = (v << 8) | (at + i < b.size() ? static_cast<unsigned char>(b[at + i]) : 0u);
  return v;
}

QByteArray LEBytes(uint64_t v, int n) {
  QByteArray out;
  for (int i = 0; i < n; ++i, v >>= 8) out.append(static_cast<char>(v & 0xFF));
  return out;
}

// Adds no terminator; callers whose format needs one append two zero bytes.
QByteArray Utf16Bytes(const QString& s) {
  QByteArray out;
  out.reserve(s.size() * 2);
  for (QChar c : s) out += LEBytes(c.unicode(), 2);
  return out;
}

// Changes a to z alone and leaves other letters as they are, unlike the QString::toUpper used by
// FirstMatch.
QString AsciiUpper(QString s) {
  for (QChar& c : s)
    if (c >= QChar('a') && c <= QChar('z')) c = QChar(c.unicode() - 'a' + 'A');
  return s;
}

// Rewinds after replacing the bytes, so the next reader of the stream starts at the beginning of
// the new value.
void SetBytes(TMemoryStream& s, const QByteArray& bytes) {
  s.Data() = bytes;
  s.SetPosition(0);
}

// Also serves as the test for integer types: 0 means that the value has no integer form. A BOOL
// takes four bytes here, not one.
int IntegerWidth(WMT_ATTR_DATATYPE t) {
  switch (t) {
    case WMT_TYPE_DWORD:
    case WMT_TYPE_BOOL: return 4;
    case WMT_TYPE_QWORD: return 8;
    case WMT_TYPE_WORD: return 2;
    default: return 0;
  }
}

// A range test, so it depends on the order of the runtime's enumeration. WriteAttributes uses it
// to hold back frames of other types.
bool IsRuntimeType(WMT_ATTR_DATATYPE t) { return t >= WMT_TYPE_DWORD && t <= WMT_TYPE_GUID; }

// The parts of a packed picture value, found by reading it in order; every
// read is bounded by the value's size.
struct TPictureParts {
  uint8_t Type = 0;
  QString MIMEType, Description;
  // Byte offsets from the start of the value, so they stay right when the value is copied.
  qsizetype MIMEAt = 0, DescriptionAt = 0, DataAt = 0;
  uint32_t DataSize = 0;
};

// On success pos stands just behind the terminator, ready for the next part. Text that runs to the
// end without one fails, with the characters read so far left in out.
bool ReadText(const QByteArray& b, qsizetype& pos, QString& out) {
  out.clear();
  for (; pos + 1 < b.size(); pos += 2) {
    const auto u = static_cast<char16_t>(LE(b, pos, 2));
    if (u == 0) {
      pos += 2;
      return true;
    }
    out.append(QChar(u));
  }
  return false;
}

// The link fields are not consulted: the strings are found by walking from the fixed part, so
// stale links in a value do no harm.
bool ParsePicture(const QByteArray& b, TPictureParts& p) {
  if (b.size() < kPictureFixed) return false;
  p.Type = static_cast<uint8_t>(b[4]);
  p.DataSize = static_cast<uint32_t>(LE(b, 9, 4));
  qsizetype pos = kPictureFixed;
  p.MIMEAt = pos;
  if (!ReadText(b, pos, p.MIMEType)) return false;
  p.DescriptionAt = pos;
  if (!ReadText(b, pos, p.Description)) return false;
  p.DataAt = pos;
  // ReadText leaves pos at or before the end, so the difference is not negative and the cast keeps
  // its value. Bytes beyond DataSize are tolerated; ValidatePictureFrame drops them.
  return static_cast<uint64_t>(b.size() - pos) >= p.DataSize;
}

}  // namespace

// ------------------------------------------------------------------ frame

QString TWMATagFrame::GetAsText() const {
  // Types without an integer form, such as binary and GUID, come out as "0".
  if (Format != WMT_TYPE_STRING) return QString::number(GetAsInteger());
  const QByteArray& b = Stream.Data();
  QString out;
  for (qsizetype i = 0; i + 1 < b.size(); i += 2) {
    const auto u = static_cast<char16_t>(LE(b, i, 2));
    if (u != 0) out.append(QChar(u));  // every zero, not only the last
  }
  return out;
}

bool TWMATagFrame::SetAsText(const QString& Text) {
  SetBytes(Stream, Utf16Bytes(Text) + QByteArray(2, '\0'));
  Format = WMT_TYPE_STRING;
  return true;
}

// The bytes are extended with zeros, not with a sign: a DWORD of FFFFFFFF gives 4294967295.
// Callers that want a signed 32-bit number narrow it themselves.
int64_t TWMATagFrame::GetAsInteger() const {
  const int width = IntegerWidth(Format);
  return width == 0 ? 0 : static_cast<int64_t>(LE(Stream.Data(), 0, width));
}

bool TWMATagFrame::SetAsInteger(int64_t Value, WMT_ATTR_DATATYPE AFormat) {
  SetBytes(Stream, {});
  const int width = IntegerWidth(AFormat);
  // By now the old value is gone, but Format still has its former type.
  if (width == 0) return false;
  SetBytes(Stream, LEBytes(static_cast<uint64_t>(Value), width));
  Format = AFormat;
  return true;
}

// The value alternates names and values, each ended by the separator: "a", separator, "b",
// separator gives the entry "a=b". The result is false when no complete pair is found, not just
// for a wrong type.
bool TWMATagFrame::GetAsList(QStringList& List) const {
  List.clear();
  if (Format != WMT_TYPE_STRING) return false;
  const QByteArray& b = Stream.Data();
  qsizetype pos = 0;
  auto line = [&] {
    QString out;
    for (; pos + 1 < b.size(); pos += 2) {
      const auto u = static_cast<char16_t>(LE(b, pos, 2));
      if (u == kListSeparator) {
        pos += 2;
        break;
      }
      out.append(QChar(u));
    }
    return out;
  };
  // Two separate statements fix the order of the reads, since each call moves pos on. A pair with
  // a blank half is still consumed, which keeps the following names and values in step.
  while (pos + 1 < b.size()) {
    const QString name = line();
    const QString value = line();
    if (!Trim(name).isEmpty() && !Trim(value).isEmpty()) List.append(name + '=' + value);
  }
  return !List.isEmpty();
}

// An entry is split at its first '=', so the value part may contain more of them. Without '=' the
// value is empty, and GetAsList will leave that pair out.
bool TWMATagFrame::SetAsList(const QStringList& List) {
  const QByteArray separator = LEBytes(kListSeparator, 2);
  QByteArray out;
  for (const QString& entry : List) {
    const qsizetype eq = entry.indexOf('=');
    out += Utf16Bytes(eq < 0 ? entry : entry.left(eq)) + separator;
    out += Utf16Bytes(eq < 0 ? QString() : entry.mid(eq + 1)) + separator;
  }
  SetBytes(Stream, out);
  Format = WMT_TYPE_STRING;
  return true;
}

bool TWMATagFrame::IsCoverArt() const { return Name == WMAPicture; }

void TWMATagFrame::Clear() {
  Format = WMT_TYPE_UNKNOWN;
  SetBytes(Stream, {});
}

void TWMATagFrame::Delete() {
  // DeleteFrame destroys this very object, so nothing here may touch a member afterwards, and the
  // caller's pointer is dead. A frame without a parent is left alone.
  if (Parent) Parent->DeleteFrame(Index);
}

// Index and Parent are not copied, since they describe this frame's place in its own list. A null
// source leaves the frame without a value but with its name.
bool TWMATagFrame::Assign(const TWMATagFrame* WMATagFrame) {
  Clear();
  if (WMATagFrame) {
    Name = WMATagFrame->Name;
    Format = WMATagFrame->Format;
    SetBytes(Stream, WMATagFrame->Stream.Data());
  }
  return true;
}

// ------------------------------------------------------------------ frames

TWMATag::~TWMATag() {
  ReleaseRuntime();
  Clear();
}

// The header object was obtained from the editor and is let go first; Close comes before the last
// step, while the editor still exists. A repeated call finds null pointers and does nothing.
void TWMATag::ReleaseRuntime() {
  ppHeaderInfo3.reset();
  if (ppEditor) ppEditor->Close();
  ppEditor.reset();
}

TWMATagFrame* TWMATag::AddFrame(const QString& Name) {
  auto frame = std::make_unique<TWMATagFrame>();
  frame->Name = Name;
  // The count before the insertion is the new frame's position. Names are not checked, so
  // duplicates can arise here.
  frame->Index = Count();
  frame->Parent = this;
  Frames.push_back(std::move(frame));
  // The list holds pointers to frames, so this address survives later growth of the list and ends
  // with the frame's deletion.
  return Frames.back().get();
}

bool TWMATag::DeleteFrame(int Index) {
  // Lookups return -1 for a missing name, and callers pass that straight in; it must stay a
  // harmless false.
  if (Index < 0 || Index >= Count()) return false;
  Frames.erase(Frames.begin() + Index);
  // The frames behind the gap have moved down by one, and their stored positions must follow.
  for (int i = Index; i < Count(); ++i) Frames[static_cast<size_t>(i)]->Index = i;
  return true;
}

bool TWMATag::DeleteFrameByName(const QString& Name) { return DeleteFrame(FrameExists(Name)); }
void TWMATag::DeleteAllFrames() { Frames.clear(); }

void TWMATag::Clear() {
  DeleteAllFrames();
  FileName.clear();
  Loaded = false;
}

int TWMATag::FrameExists(const QString& Name) const {
  const QString want = AsciiUpper(Name);
  for (const auto& f : Frames)
    if (AsciiUpper(f->Name) == want) return f->Index;
  return -1;
}

// Upper-cases the full Unicode range, so names that differ in the case of an accented letter match
// here but not in FrameExists. With duplicates, the first one counts.
int TWMATag::FirstMatch(const QString& Name) const {
  const QString want = Name.toUpper();
  for (const auto& f : Frames)
    if (f->Name.toUpper() == want) return f->Index;
  return -1;
}

QString TWMATag::ReadFrameByNameAsText(const QString& Name) const {
  const int i = FirstMatch(Name);
  return i < 0 ? QString() : Frames[static_cast<size_t>(i)]->GetAsText();
}

bool TWMATag::ReadFrameByNameAsList(const QString& Name, QStringList& List) const {
  const int i = FirstMatch(Name);
  // A missing or non-string frame leaves List as the caller passed it, whereas GetAsList clears it
  // first.
  if (i < 0 || Frames[static_cast<size_t>(i)]->Format != WMT_TYPE_STRING) return false;
  return Frames[static_cast<size_t>(i)]->GetAsList(List);
}

int64_t TWMATag::ReadAsInteger(const QString& Name) const {
  const int i = FirstMatch(Name);
  return i < 0 ? 0 : Frames[static_cast<size_t>(i)]->GetAsInteger();
}

void TWMATag::DeleteLaterCopies(int First, const QString& Name) {
  if (First < 0) return;
  const QString want = Name.toUpper();
  // Going backwards, a deletion moves only frames already checked, and First keeps its position.
  for (int i = Count() - 1; i > First; --i)
    if (Frames[static_cast<size_t>(i)]->Name.toUpper() == want) DeleteFrame(i);
}

void TWMATag::SetTextFrameText(const QString& Name, const QString& Text) {
  const int i = FirstMatch(Name);
  DeleteLaterCopies(i, Name);
  // Empty text means removal. If the frame was not found, i is -1 and DeleteFrame does nothing.
  if (Text.isEmpty()) {
    DeleteFrame(i);
    return;
  }
  (i >= 0 ? Frames[static_cast<size_t>(i)].get() : AddFrame(Name))->SetAsText(Text);
}

// Unlike empty text, an empty list keeps the frame with an empty value, which WriteAttributes then
// skips.
void TWMATag::SetListFrameText(const QString& Name, const QStringList& List) {
  const int i = FirstMatch(Name);
  DeleteLaterCopies(i, Name);
  (i >= 0 ? Frames[static_cast<size_t>(i)].get() : AddFrame(Name))->SetAsList(List);
}

bool TWMATag::SetAsInteger(const QString& Name, int64_t Value, WMT_ATTR_DATATYPE Format) {
  const int i = FirstMatch(Name);
  DeleteLaterCopies(i, Name);
  (i >= 0 ? Frames[static_cast<size_t>(i)].get() : AddFrame(Name))->SetAsInteger(Value, Format);
  return true;
}

int TWMATag::CalculateTagSize() const {
  int64_t size = 0;
  // Names count two bytes per UTF-16 unit. The sum is kept in 64 bits and capped at the end, so a
  // very large tag cannot turn negative.
  for (const auto& f : Frames) size += f->Stream.Size() + 2 * f->Name.size() + 7;
  return static_cast<int>(std::min<int64_t>(size, INT32_MAX));
}

bool TWMATag::Assign(const TWMATag* Source) {
  Clear();
  if (!Source) return true;
  FileName = Source->FileName;
  Loaded = Source->Loaded;
  // Adding in source order gives the copies the same positions, while AddFrame sets their Parent
  // to this tag.
  for (const auto& f : Source->Frames) AddFrame(f->Name)->Assign(f.get());
  return true;
}

// ------------------------------------------------------------------ pictures

int TWMATag::CoverArtCount() const {
  return static_cast<int>(std::count_if(Frames.begin(), Frames.end(), [](const auto& f) { return f->IsCoverArt(); }));
}

void TWMATag::DeleteAllCoverArts() {
  for (int i = Count() - 1; i >= 0; --i)
    if (Frames[static_cast<size_t>(i)]->IsCoverArt()) DeleteFrame(i);
}

// Tests the index and the binary type but not the name; whether the bytes are a picture is left to
// ParsePicture.
const TWMATagFrame* TWMATag::Picture(int Index) const {
  if (Index < 0 || Index >= Count() || Frames[static_cast<size_t>(Index)]->Format != WMT_TYPE_BINARY) return nullptr;
  return Frames[static_cast<size_t>(Index)].get();
}

bool TWMATag::GetCoverArtFromFrame(int Index, TStream& PictureStream, QString& MIMEType, uint8_t& PictureType,
                                   QString& Description) {
  MIMEType.clear();
  Description.clear();
  const TWMATagFrame* frame = Picture(Index);
  TPictureParts p;
  if (!frame || !ParsePicture(frame->Stream.Data(), p)) return false;
  // Writing starts at the stream's current position, and the stream is rewound only after success.
  // PictureType is set last, so a failure leaves it unchanged.
  if (!PictureStream.WriteBuffer(frame->Stream.Data().constData() + p.DataAt, p.DataSize)) return false;
  PictureStream.SetPosition(0);
  Frames[static_cast<size_t>(Index)]->Stream.SetPosition(0);
  MIMEType = p.MIMEType;
  Description = p.Description;
  PictureType = p.Type;
  return true;
}

bool TWMATag::GetCoverArtInfo(int Index, QString& MIMEType, uint8_t& PictureType, QString& Description,
                              uint32_t& CoverArtSize) {
  MIMEType.clear();
  Description.clear();
  const TWMATagFrame* frame = Picture(Index);
  TPictureParts p;
  if (!frame || !ParsePicture(frame->Stream.Data(), p)) return false;
  MIMEType = p.MIMEType;
  Description = p.Description;
  PictureType = p.Type;
  CoverArtSize = p.DataSize;
  return true;
}

// Nothing is copied: the pointers lead into the frame's own bytes and hold until its value is
// changed or the frame is deleted. Both strings are zero-terminated UTF-16, despite the char type.
bool TWMATag::GetCoverArtInfoPointer(int Index, uint8_t& PictureType, const char*& Data, uint32_t& DataSize,
                                     const char*& Description, const char*& MIMEType) {
  const TWMATagFrame* frame = Picture(Index);
  TPictureParts p;
  if (!frame || !ParsePicture(frame->Stream.Data(), p)) return false;
  const char* base = frame->Stream.Data().constData();
  PictureType = p.Type;
  MIMEType = base + p.MIMEAt;
  Description = base + p.DescriptionAt;
  Data = base + p.DataAt;
  DataSize = p.DataSize;
  return true;
}

namespace {

// The picture value in the packed layout.  The link fields carry offsets
// within the value, not addresses: the value moves with every copy, and
// addresses do not fit 32 bits anyway.
QByteArray PackPicture(const QByteArray& data, const QString& mimeType, uint8_t type, const QString& description) {
  const QByteArray mime = Utf16Bytes(mimeType) + QByteArray(2, '\0');
  const QByteArray desc = Utf16Bytes(description) + QByteArray(2, '\0');
  // With "image/png" and no description, the MIME type starts at 17 and takes 20 bytes with its
  // terminator, the description starts at 37 and takes 2, and the data starts at 39.
  return LEBytes(kPictureFixed, 4) + static_cast<char>(type) + LEBytes(kPictureFixed + mime.size(), 4) +
         LEBytes(static_cast<uint64_t>(data.size()), 4) + LEBytes(kPictureFixed + mime.size() + desc.size(), 4) +
         mime + desc + data;
}

}  // namespace

bool TWMATag::SetCoverArtFrame(int Index, TStream* PictureStream, const QString& MIMEType, uint8_t PictureType,
                               const QString& Description) {
  if (Index < 0 || Index >= Count()) return false;
  QByteArray data;
  if (PictureStream) {
    // The packed length field has 32 bits, so a larger picture cannot be described.
    if (PictureStream->Size() > UINT32_MAX) return false;
    PictureStream->SetPosition(0);
    data = PictureStream->ReadBytes(PictureStream->Size());
    // A short read is refused before the frame is touched, so its old value survives. A null
    // stream is accepted and gives a picture without data.
    if (data.size() != PictureStream->Size()) return false;
  }
  TWMATagFrame& frame = *Frames[static_cast<size_t>(Index)];
  frame.Format = WMT_TYPE_BINARY;
  SetBytes(frame.Stream, PackPicture(data, MIMEType, PictureType, Description));
  return true;
}

int TWMATag::AddCoverArtFrame(TStream* PictureStream, const QString& MIMEType, uint8_t PictureType,
                              const QString& Description) {
  const int index = AddFrame(WMAPicture)->Index;
  if (SetCoverArtFrame(index, PictureStream, MIMEType, PictureType, Description)) return index;
  // The new frame is the last one, so removing it after a failure restores the list exactly.
  DeleteFrame(index);
  return -1;
}

// Read back and written anew, so the value holds exactly its parts.
bool TWMATag::ValidatePictureFrame(int Index) {
  const TWMATagFrame* frame = Picture(Index);
  TPictureParts p;
  if (!frame || !ParsePicture(frame->Stream.Data(), p)) return false;
  const QByteArray data = frame->Stream.Data().mid(p.DataAt, p.DataSize);
  // The data and both strings are copies by now, so replacing the stream's bytes cannot pull them
  // away. Repacking also computes the link fields afresh.
  SetBytes(Frames[static_cast<size_t>(Index)]->Stream, PackPicture(data, p.MIMEType, p.Type, p.Description));
  return true;
}

int TWMATag::GetAttribIndex(const QString& Attrib) const {
  // The search needs a live header object and reports -1 without one.
  if (!ppHeaderInfo3) return -1;
  const QString name = Attrib;
  WORD count = 0;
  const auto* wname = reinterpret_cast<const char16_t*>(name.utf16());
  // The first call passes no buffer and asks just for the number of matches; the second fills an
  // array of that size.
  if (FAILED(ppHeaderInfo3->GetAttributeIndices(kAnyStream, wname, nullptr, nullptr, &count)) || count == 0)
    return -1;
  std::vector<WORD> indices(count);
  if (FAILED(ppHeaderInfo3->GetAttributeIndices(kAnyStream, wname, nullptr, indices.data(), &count)) || count == 0)
    return -1;
  return indices[0];
}

// ------------------------------------------------------------------ properties

int64_t TWMATag::Duration() const { return ReadAsInteger("Duration"); }
// Divides by 1024, not 1000: 128000 gives 125. The halves 62.5 and 187.5, from 64000 and 192000,
// become 62 and 188.
int TWMATag::BitRate() const {
  // Halves round to even (the default rounding mode).
  return static_cast<int>(std::nearbyint(static_cast<double>(ReadAsInteger("Bitrate")) / 1024.0));
}
// The low 32 bits are taken as a signed number, so a stored FFFFFFFF reads as -1 although
// GetAsInteger does not extend the sign.
int TWMATag::CurrentBitrate() const { return static_cast<int32_t>(static_cast<uint32_t>(ReadAsInteger("CurrentBitrate"))); }
int TWMATag::OptimalBitrate() const { return static_cast<int32_t>(static_cast<uint32_t>(ReadAsInteger("OptimalBitrate"))); }
int64_t TWMATag::FileSize() const { return ReadAsInteger("FileSize"); }
int64_t TWMATag::NumberOfFrames() const { return ReadAsInteger("NumberOfFrames"); }
QString TWMATag::SignatureName() const { return ReadFrameByNameAsText("Signature_Name"); }
// For this and the flags below, a missing attribute, or one without an integer form, reads as
// false.
bool TWMATag::Seekable() const { return ReadAsInteger("Seekable") != 0; }
bool TWMATag::Stridable() const { return ReadAsInteger("Stridable") != 0; }
bool TWMATag::Broadcast() const { return ReadAsInteger("Broadcast") != 0; }
bool TWMATag::IsProtected() const { return ReadAsInteger("Is_Protected") != 0; }
bool TWMATag::IsTrusted() const { return ReadAsInteger("Is_Trusted") != 0; }
bool TWMATag::HasAudio() const { return ReadAsInteger("HasAudio") != 0; }
bool TWMATag::HasImage() const { return ReadAsInteger("HasImage") != 0; }
bool TWMATag::HasScript() const { return ReadAsInteger("HasScript") != 0; }
bool TWMATag::HasVideo() const { return ReadAsInteger("HasVideo") != 0; }
bool TWMATag::HasAttachedImages() const { return ReadAsInteger("HasAttachedImages") != 0; }
bool TWMATag::CanSkipBackward() const { return ReadAsInteger("Can_Skip_Backward") != 0; }
bool TWMATag::CanSkipForward() const { return ReadAsInteger("Can_Skip_Forward") != 0; }
bool TWMATag::HasArbitraryDataStream() const { return ReadAsInteger("HasArbitraryDataStream") != 0; }
bool TWMATag::HasFileTransferStream() const { return ReadAsInteger("HasFileTransferStream") != 0; }
bool TWMATag::ContainerFormat() const { return ReadAsInteger("WM/ContainerFormat") != 0; }

// ------------------------------------------------------------------ load and save

int TWMATag::LoadFromFile(const QString& AFileName) {
  try {
    Loaded = false;
    FileName = AFileName;
    // Checked before LoadTags, which clears the frames: with a missing file the ones in memory
    // stay.
    if (!QFileInfo::exists(AFileName)) return WMATAGLIBRARY_ERROR_FILE_NOT_FOUND;
    return LoadTags(AFileName);
  } catch (...) {
    ReleaseRuntime();
    return WMATAGLIBRARY_ERROR;
  }
}

namespace {

// Looks up and calls the entry point; false when either fails.
bool CreateEditor(HMODULE module, std::shared_ptr<IWMMetadataEditor>& editor) {
  const auto create = reinterpret_cast<TWMCreateEditor>(WMFGetProcAddress(module, "WMCreateEditor"));
  return create && SUCCEEDED(create(&editor)) && editor;
}

bool QueryHeaderInfo(IWMMetadataEditor& editor, std::shared_ptr<IWMHeaderInfo3>& info) {
  std::shared_ptr<void> object;
  if (FAILED(editor.QueryInterface(IID_IWMHeaderInfo3, object)) || !object) return false;
  // A static cast from void does no checking or adjusting, so the object handed out must already
  // point to the IWMHeaderInfo3 interface.
  info = std::static_pointer_cast<IWMHeaderInfo3>(object);
  return true;
}

}  // namespace

int TWMATag::ReadAttributes() {
  WORD count = 0;
  if (FAILED(ppHeaderInfo3->GetAttributeCountEx(kFileLevel, &count))) return WMATAGLIBRARY_ERROR_ATTRIBUTE_COUNT;
  // Follows the count the runtime reports, not the frames made below. A file without attributes
  // loads with success, but Loaded stays false.
  Loaded = count > 0;
  for (WORD i = 0; i < count; ++i) {
    WORD nameLength = 0, language = 0;
    DWORD valueLength = 0;
    WMT_ATTR_DATATYPE type = WMT_TYPE_UNKNOWN;
    // Null buffers ask for the lengths; the second call below fetches the name and value into
    // buffers of those sizes.
    if (FAILED(ppHeaderInfo3->GetAttributeByIndexEx(kFileLevel, i, nullptr, &nameLength, &type, &language, nullptr,
                                                    &valueLength)) ||
        valueLength == 0)
      continue;  // an empty value is no attribute for us
    // At least one unit, so that back() below has an element even when the reported length is 0.
    std::vector<char16_t> name(std::max<WORD>(nameLength, 1));
    QByteArray value(static_cast<qsizetype>(valueLength), '\0');
    if (FAILED(ppHeaderInfo3->GetAttributeByIndexEx(kFileLevel, i, name.data(), &nameLength, &type, &language,
                                                    reinterpret_cast<BYTE*>(value.data()), &valueLength)))
      continue;
    // fromUtf16 reads up to a zero unit, so one is forced at the end of the buffer.
    name.back() = 0;
    TWMATagFrame* frame = AddFrame(QString::fromUtf16(name.data()));
    frame->Format = type;
    // The second call may report a different length; cutting to it keeps unused filler out of the
    // value.
    SetBytes(frame->Stream, value.left(static_cast<qsizetype>(valueLength)));
  }
  return WMATAGLIBRARY_SUCCESS;
}

int TWMATag::LoadTags(const QString& AFileName) {
  ReleaseRuntime();
  const HMODULE module = RuntimeModule();
  // Tested before Clear, so a machine without the runtime does not lose the frames already in
  // memory.
  if (!module) return WMATAGLIBRARY_ERROR_NO_RUNTIME;
  Clear();
  int result = WMATAGLIBRARY_ERROR;
  try {
    if (!QFileInfo::exists(AFileName)) {
      result = WMATAGLIBRARY_ERROR_FILE_NOT_FOUND;
    } else if (!CreateEditor(module, ppEditor)) {
      result = WMATAGLIBRARY_ERROR_NO_EDITOR;
    } else {
      // The result of Open is not looked at: a file the editor cannot read
      // fails the attribute count below.
      ppEditor->Open(reinterpret_cast<const char16_t*>(AFileName.utf16()));
      result = QueryHeaderInfo(*ppEditor, ppHeaderInfo3) ? ReadAttributes() : WMATAGLIBRARY_ERROR_NO_HEADER_INFO;
    }
  } catch (...) {
    result = WMATAGLIBRARY_ERROR;
  }
  // Success, error codes and exceptions from the block above meet here, so the file is closed on
  // each of these paths.
  ReleaseRuntime();
  return result;
}

int TWMATag::WriteAttributes() {
  WORD count = 0;
  if (FAILED(ppHeaderInfo3->GetAttributeCountEx(kFileLevel, &count))) return WMATAGLIBRARY_ERROR;
  // Deleting from the end keeps the remaining lower indices valid. Read-only attributes refuse
  // deletion and simply stay in the file.
  for (int i = count - 1; i >= 0; --i) {
    const HRESULT hr = ppHeaderInfo3->DeleteAttribute(kFileLevel, static_cast<WORD>(i));
    if (FAILED(hr) && hr != WMF_E_ATTRIBUTE_READ_ONLY) return WMATAGLIBRARY_ERROR;
  }
  auto add = [&](const TWMATagFrame& f, WMT_ATTR_DATATYPE type, const QByteArray& value) {
    const QString name = f.Name;
    const HRESULT hr = ppHeaderInfo3->AddAttribute(kFileLevel, reinterpret_cast<const char16_t*>(name.utf16()),
                                                   nullptr, type, kLanguage,
                                                   reinterpret_cast<const BYTE*>(value.constData()),
                                                   static_cast<DWORD>(value.size()));
    // The attributes the runtime derives itself are refused, as expected.
    return SUCCEEDED(hr) || hr == WMF_E_ATTRIBUTE_READ_ONLY;
  };
  for (const auto& f : Frames) {
    // Pictures wait for the second pass, which checks and repacks them before they are added.
    if (f->IsCoverArt()) continue;
    // GetAsText drops the zeros, so strings are handed over without a terminator, whether they
    // were loaded or set in memory.
    const QByteArray value = f->Format == WMT_TYPE_STRING ? Utf16Bytes(f->GetAsText()) : f->Stream.Data();
    if (value.isEmpty() || !IsRuntimeType(f->Format)) continue;
    if (!add(*f, f->Format, value)) return WMATAGLIBRARY_ERROR;
  }
  for (int i = 0; i < Count(); ++i) {
    const TWMATagFrame& f = *Frames[static_cast<size_t>(i)];
    // A picture that cannot be read is not handed on.
    if (!f.IsCoverArt() || !ValidatePictureFrame(i) || f.Stream.Size() == 0) continue;
    if (!add(f, WMT_TYPE_BINARY, f.Stream.Data())) return WMATAGLIBRARY_ERROR;
  }
  // The deletions and additions reach the file with this call, so it must follow the last of them.
  return SUCCEEDED(ppEditor->Flush()) ? WMATAGLIBRARY_SUCCESS : WMATAGLIBRARY_ERROR;
}

int TWMATag::SaveToFile(const QString& AFileName) {
  ReleaseRuntime();
  try {
    // Saving edits an existing file and does not create one.
    if (!QFileInfo::exists(AFileName)) return WMATAGLIBRARY_ERROR_FILE_NOT_FOUND;
    const HMODULE module = RuntimeModule();
    if (!module) return WMATAGLIBRARY_ERROR_NO_RUNTIME;
    if (!CreateEditor(module, ppEditor)) {
      // Drops whatever a failed creation left behind without calling Close on it.
      ppEditor.reset();
      return WMATAGLIBRARY_ERROR_NO_EDITOR;
    }
    if (!QueryHeaderInfo(*ppEditor, ppHeaderInfo3)) return WMATAGLIBRARY_ERROR_NO_HEADER_INFO;
    int result = WMATAGLIBRARY_ERROR;
    // Unflushed edits die with Close: a failed save leaves the file as it was.
    if (SUCCEEDED(ppEditor->Open(reinterpret_cast<const char16_t*>(AFileName.utf16())))) result = WriteAttributes();
    ReleaseRuntime();
    return result;
  } catch (...) {
    ReleaseRuntime();
    return WMATAGLIBRARY_ERROR;
  }
}
