/*
 * Turns the bytes of an ASF header into a list of raw objects plus one flat list of attributes,
 * lets callers look up, delete and add attributes, and writes a new header from both lists. Parse
 * has to succeed first, because it records the object positions, sizes and reserved bytes that
 * Build works from. The attribute list keeps derived entries in front and the stored ones grouped
 * by the object that holds them. It also keeps entries that callers are not shown, so public
 * indexes are translated by StoredIndex and ListedIndex. Build makes the attribute-holding objects
 * anew at their old positions, copies the others, and uses padding to keep the header's old size
 * where it can.
 */
#include "platform/wmf/AsfHeader.h"

#include <algorithm>
#include <cstring>

// ------------------------------------------------------------------ GUIDs

namespace AsfGuid {

QByteArray FromText(const char* text) {
  // Data1, Data2 and Data3 little-endian, then the last eight bytes in order.
  const QByteArray hex = QByteArray(text).replace("-", "");
  const QByteArray b = QByteArray::fromHex(hex);
  // Text that does not decode to exactly 16 bytes gives an empty array instead of a short GUID.
  if (b.size() != 16) return {};
  QByteArray out;
  // 75B22630-668E-11CF becomes 30 26 B2 75, 8E 66, CF 11: each of the three fields is reversed on
  // its own.
  for (int i : {3, 2, 1, 0, 5, 4, 7, 6}) out.append(b[i]);
  return out + b.mid(8);
}

const QByteArray Header = FromText("75B22630-668E-11CF-A6D9-00AA0062CE6C");
const QByteArray Data = FromText("75B22636-668E-11CF-A6D9-00AA0062CE6C");
const QByteArray FileProperties = FromText("8CABDCA1-A947-11CF-8EE4-00C00C205365");
const QByteArray StreamProperties = FromText("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
const QByteArray HeaderExtension = FromText("5FBF03B5-A92E-11CF-8EE3-00C00C205365");
const QByteArray ContentDescription = FromText("75B22633-668E-11CF-A6D9-00AA0062CE6C");
const QByteArray ExtendedContentDescription = FromText("D2D0A440-E307-11D2-97F0-00A0C95EA850");
const QByteArray Metadata = FromText("C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA");
const QByteArray MetadataLibrary = FromText("44231C94-9498-49D1-A141-1D134E457054");
const QByteArray Padding = FromText("1806D474-CADF-4509-A4BA-9AABCB96AAE8");
const QByteArray ContentEncryption = FromText("2211B3FB-BD23-11D2-B4B7-00A0C955FC6E");
const QByteArray ExtendedContentEncryption = FromText("298AE614-2622-4C17-B935-DAE07EE9289C");

}  // namespace AsfGuid

namespace {

// The 18 bytes between the object header and the data size, used when the header being written had
// no extension object. The explicit length 2 is needed because the WORD ends in a zero byte, which
// would otherwise end the literal early.
const QByteArray kExtensionReserved = AsfGuid::FromText("ABD3D211-A9BA-11CF-8EE6-00C00C205365") + QByteArray("\x06\0", 2);
const QByteArray kAudioMedia = AsfGuid::FromText("F8699E40-5B4D-11CF-A8FD-00805F5C442B");
const QByteArray kVideoMedia = AsfGuid::FromText("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B");
const QByteArray kCommandMedia = AsfGuid::FromText("59DACFC0-59E6-11D0-A3AC-00A0C90348F6");
const QByteArray kJFIFMedia = AsfGuid::FromText("B61BE100-5B4E-11CF-A8FD-00805F5C442B");
const QByteArray kDegradableJPEGMedia = AsfGuid::FromText("35907DE0-E415-11CF-A917-00805F5C442B");
const QByteArray kFileTransferMedia = AsfGuid::FromText("91BD222C-F21C-497A-8B6D-5AA86BFC0185");
const QByteArray kBinaryMedia = AsfGuid::FromText("3AFB65E2-47EF-40F2-AC2C-70A90D71D343");

constexpr qsizetype kObjectHeader = 24;  // GUID and 64-bit size
// Reaches just past the last field that Derive reads, four bytes at offset 100.
constexpr qsizetype kFilePropertiesSize = 104;
constexpr qsizetype kExtensionFixed = 46;  // header, reserved GUID and WORD, data size
// Three 4-byte links, a 4-byte data length and the type byte: 3 * 4 + 4 + 1 = 17.
constexpr qsizetype kPictureFixed = 17;    // packed picture before its strings
constexpr int kMaxRecords = 0xFFFF;        // every record count is a WORD
// Largest byte count that a WORD length field can state, for names and for values outside the
// Metadata objects.
constexpr qsizetype kMaxWordSized = 0xFFFF;
const QString kPicture = QStringLiteral("WM/Picture");

// Stored type codes.
enum : WORD { kDiskString = 0, kDiskBinary = 1, kDiskBool = 2, kDiskDword = 3, kDiskQword = 4, kDiskWord = 5, kDiskGuid = 6 };

// The order is that of the fields on disk: parsing, building and the insert position in Add all
// use the index into this table.
const char* const kContentDescriptionNames[5] = {"Title", "Author", "Copyright", "Description", "Rating"};

// What the editor derives from the header; callers cannot store these.
const char* const kReadOnlyNames[] = {
    "Duration", "Bitrate", "CurrentBitrate", "OptimalBitrate", "FileSize", "NumberOfFrames", "Signature_Name",
    "Seekable", "Stridable", "Broadcast", "Is_Protected", "Is_Trusted", "HasAudio", "HasImage", "HasScript",
    "HasVideo", "HasAttachedImages", "Can_Skip_Backward", "Can_Skip_Forward", "HasArbitraryDataStream",
    "HasFileTransferStream", "WM/ContainerFormat"};

// Reads n bytes, at most 8, from the highest down: 34 12 gives 0x12, then 0x1234. There is no
// bounds check here, so the caller must know that at + n lies within b.
uint64_t LE(const QByteArray& b, qsizetype at, int n) {
  uint64_t v = 0;
  // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and set all
  // the bits above it.
  for (int i = n; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Writes the low n bytes, lowest first, and drops anything higher without notice, so callers must
// make sure that v fits.
QByteArray LEBytes(uint64_t v, int n) {
  QByteArray out;
  for (int i = 0; i < n; ++i, v >>= 8) out.append(static_cast<char>(v & 0xFF));
  return out;
}

QByteArray Utf16Bytes(const QString& s) {
  QByteArray out;
  out.reserve(s.size() * 2);
  for (QChar c : s) out += LEBytes(c.unicode(), 2);
  return out;
}

// The terminator is part of the result, so an empty string gives two bytes, and the name lengths
// written from this count it too.
QByteArray Utf16z(const QString& s) { return Utf16Bytes(s) + QByteArray(2, '\0'); }

// UTF-16LE up to its first zero unit (an odd last byte is ignored).
QString FromUtf16(const QByteArray& b) {
  QString out;
  for (qsizetype i = 0; i + 1 < b.size(); i += 2) {
    const auto u = static_cast<char16_t>(LE(b, i, 2));
    if (u == 0) break;
    out.append(QChar(u));
  }
  return out;
}

// The size field counts the 24 header bytes as well: a body of 10 bytes is stored with size 34.
QByteArray ObjectBytes(const QByteArray& guid, const QByteArray& body) {
  return guid + LEBytes(static_cast<uint64_t>(kObjectHeader + body.size()), 8) + body;
}

// A cursor that never reads past its buffer.
class TReader {
 public:
  // Holds a reference and not a copy, so the buffer must outlive the reader.
  TReader(const QByteArray& b, qsizetype pos) : FB(b), FPos(pos) {}
  // Compares against what is left instead of adding n to the position, so a huge n cannot
  // overflow. A length that turned negative when cast is refused too.
  bool Has(qsizetype n) const { return n >= 0 && FB.size() - FPos >= n; }
  // Does not check the range itself: each call must be covered by an earlier Has.
  uint64_t Num(int n) {
    const uint64_t v = LE(FB, FPos, n);
    FPos += n;
    return v;
  }
  // mid() shortens the result at the end of the buffer, but the position still moves by n, so
  // check with Has first.
  QByteArray Take(qsizetype n) {
    const QByteArray out = FB.mid(FPos, n);
    FPos += n;
    return out;
  }
  // A zero-terminated UTF-16 text; false when no terminator is left.
  bool Text(QString& out) {
    out.clear();
    while (Has(2)) {
      const auto u = static_cast<char16_t>(Num(2));
      if (u == 0) return true;
      out.append(QChar(u));
    }
    return false;
  }
  qsizetype Left() const { return FB.size() - FPos; }

 private:
  const QByteArray& FB;
  qsizetype FPos;
};

// Stored picture: type, length, MIME, description, data.
bool DiskToPacked(const QByteArray& disk, QByteArray& packed) {
  TReader r(disk, 0);
  // The type byte and the 4-byte data length.
  if (!r.Has(5)) return false;
  const auto type = static_cast<char>(r.Num(1));
  const uint64_t length = r.Num(4);
  QString mime, description;
  // On failure packed is left untouched, so AddStored still has the raw bytes in the value. Bytes
  // after the picture data are tolerated and not carried over.
  if (!r.Text(mime) || !r.Text(description) || !r.Has(static_cast<qsizetype>(length))) return false;
  const QByteArray m = Utf16z(mime), d = Utf16z(description);
  // The links are offsets from the start of the packed block. With the MIME text "image/png" (20
  // bytes with its terminator) and an empty description (2 bytes), they are 17, 37 and 39.
  packed = LEBytes(kPictureFixed, 4) + type + LEBytes(kPictureFixed + m.size(), 4) + LEBytes(length, 4) +
           LEBytes(kPictureFixed + m.size() + d.size(), 4) + m + d + r.Take(static_cast<qsizetype>(length));
  return true;
}

// Packed picture: its link fields are never followed, the parts are read in order.
bool PackedToDisk(const QByteArray& packed, QByteArray& disk) {
  TReader r(packed, 0);
  if (!r.Has(kPictureFixed)) return false;
  r.Num(4);
  const auto type = static_cast<char>(r.Num(1));
  r.Num(4);
  const uint64_t length = r.Num(4);
  r.Num(4);
  QString mime, description;
  // Unlike the stored form, the data must end exactly at the end of the buffer; spare bytes make
  // the whole value invalid.
  if (!r.Text(mime) || !r.Text(description) || r.Left() != static_cast<qsizetype>(length)) return false;
  // The three links are not stored, so the disk form is 12 bytes shorter than the packed one.
  disk = QByteArray(1, type) + LEBytes(length, 4) + Utf16z(mime) + Utf16z(description) +
         r.Take(static_cast<qsizetype>(length));
  return true;
}

// The numeric order of the places is the order of the list; the sort in Parse and the insert
// position in Add both rest on it.
int Group(TAsfPlace p) { return static_cast<int>(p); }

// The comparison is exact, including case.
bool IsReadOnlyName(const QString& name) {
  return std::any_of(std::begin(kReadOnlyNames), std::end(kReadOnlyNames),
                     [&](const char* n) { return name == QLatin1String(n); });
}

int ContentDescriptionSlot(const QString& name) {
  for (int i = 0; i < 5; ++i)
    if (name == QLatin1String(kContentDescriptionNames[i])) return i;
  return -1;
}

// Listed booleans are four bytes wide, whatever width they have on disk.
QByteArray BoolValue(bool v) { return LEBytes(v ? 1 : 0, 4); }

}  // namespace

// ------------------------------------------------------------------ parsing

bool TAsfHeader::Parse(const QByteArray& h, int64_t FileSize) {
  *this = TAsfHeader{};
  // The object was just reset, so nothing from an earlier call survives, but a false return can
  // leave it partly filled.
  if (h.size() < kMinHeaderSize || h.left(16) != AsfGuid::Header) return false;
  // The buffer must be exactly the header object, no more and no less, as its own size field
  // states.
  if (LE(h, 16, 8) != static_cast<uint64_t>(h.size()) || h.size() > FileSize || h.size() > kMaxHeaderSize) return false;
  FOldHeaderSize = h.size();
  FFileSize = FileSize;
  FReserved = h.mid(28, 2);
  // The object count in the header is not consulted; the walk goes on until the buffer is used up
  // exactly.
  for (qsizetype p = kMinHeaderSize; p < h.size();) {
    if (h.size() - p < kObjectHeader) return false;
    const uint64_t size = LE(h, p + 16, 8);
    // A size below 24 would not cover the object's own header, and zero would keep the loop in
    // place for ever. The comparison is done unsigned in 64 bits, before the cast, so an enormous
    // size cannot wrap.
    if (size < kObjectHeader || size > static_cast<uint64_t>(h.size() - p)) return false;
    TObject o{h.mid(p, 16), h.mid(p, static_cast<qsizetype>(size))};
    // The object is parsed before it is appended, so the current list size is the index it is
    // about to get.
    if (!ParseObject(o, static_cast<int>(FObjects.size()))) return false;
    FObjects.push_back(std::move(o));
    p += static_cast<qsizetype>(size);
  }
  // Derive and Build need the File Properties; a header without them is refused.
  if (FFilePropertiesIndex < 0) return false;
  // Content Description, Extended Content, Metadata, then Library.
  std::stable_sort(FAttributes.begin(), FAttributes.end(),
                   [](const TAsfAttribute& a, const TAsfAttribute& b) { return Group(a.Place) < Group(b.Place); });
  // Runs after the stable sort, which keeps file order within a place. It searches the finished
  // list for pictures and then puts its own entries in front.
  Derive();
  return true;
}

// Only the first object of each kind supplies attributes. Later ones match no branch that parses
// them and stay in the object list as raw bytes, so Build writes them back unchanged.
bool TAsfHeader::ParseObject(const TObject& o, int index) {
  if (o.ID == AsfGuid::FileProperties) {
    // Holds for repeated File Properties as well; the fixed offsets read in Derive and
    // PatchFileProperties depend on it.
    if (o.Bytes.size() < kFilePropertiesSize) return false;
    if (FFilePropertiesIndex < 0) FFilePropertiesIndex = index;
  } else if (o.ID == AsfGuid::HeaderExtension && FExtensionIndex < 0) {
    FExtensionIndex = index;
    return ParseHeaderExtension(o);
  } else if (o.ID == AsfGuid::ContentDescription && FContentDescriptionIndex < 0) {
    FContentDescriptionIndex = index;
    return ParseContentDescription(o.Bytes);
  } else if (o.ID == AsfGuid::ExtendedContentDescription && FExtendedContentIndex < 0) {
    FExtendedContentIndex = index;
    return ParseExtendedContent(o.Bytes);
  }
  return true;
}

bool TAsfHeader::ParseHeaderExtension(const TObject& o) {
  const QByteArray& b = o.Bytes;
  // The data size at offset 42 must cover the rest exactly: an object of 146 bytes has to state
  // 100.
  if (b.size() < kExtensionFixed || LE(b, 42, 4) != static_cast<uint64_t>(b.size() - kExtensionFixed)) return false;
  // The reserved GUID and WORD are kept as found, for BuildHeaderExtension to write back.
  FExtensionReserved = b.mid(kObjectHeader, 18);
  for (qsizetype p = kExtensionFixed; p < b.size();) {
    if (b.size() - p < kObjectHeader) return false;
    const uint64_t size = LE(b, p + 16, 8);
    // Same limits as in Parse: the loop has to advance and stay inside the extension.
    if (size < kObjectHeader || size > static_cast<uint64_t>(b.size() - p)) return false;
    TObject inner{b.mid(p, 16), b.mid(p, static_cast<qsizetype>(size))};
    const int index = static_cast<int>(FExtensionObjects.size());
    if (inner.ID == AsfGuid::Metadata && FMetadataIndex < 0) {
      FMetadataIndex = index;
      if (!ParseRecords(inner.Bytes, TAsfPlace::Metadata)) return false;
    } else if (inner.ID == AsfGuid::MetadataLibrary && FLibraryIndex < 0) {
      FLibraryIndex = index;
      if (!ParseRecords(inner.Bytes, TAsfPlace::MetadataLibrary)) return false;
    }
    FExtensionObjects.push_back(std::move(inner));
    p += static_cast<qsizetype>(size);
  }
  return true;
}

bool TAsfHeader::ParseContentDescription(const QByteArray& b) {
  // Starts after the object header, which the caller has already proved to be there.
  TReader r(b, kObjectHeader);
  // Five WORD lengths come first, then the five strings in the same order without anything between
  // them.
  if (!r.Has(10)) return false;
  qsizetype lengths[5];
  for (qsizetype& n : lengths) n = static_cast<qsizetype>(r.Num(2));
  for (int i = 0; i < 5; ++i) {
    if (!r.Has(lengths[i])) return false;
    const QByteArray value = r.Take(lengths[i]);
    // A field that is empty or starts with a zero unit yields no attribute. Otherwise the bytes
    // are passed on whole, with any terminator.
    if (!FromUtf16(value).isEmpty()) AddStored(TAsfPlace::ContentDescription, kContentDescriptionNames[i], kDiskString, value, 0);
  }
  return true;
}

bool TAsfHeader::ParseExtendedContent(const QByteArray& b) {
  TReader r(b, kObjectHeader);
  if (!r.Has(2)) return false;
  const auto count = static_cast<int>(r.Num(2));
  for (int i = 0; i < count; ++i) {
    if (!r.Has(2)) return false;
    const auto nameLength = static_cast<qsizetype>(r.Num(2));
    // The extra 4 bytes are the type and value length WORDs that follow the name.
    if (!r.Has(nameLength + 4)) return false;
    const QString name = FromUtf16(r.Take(nameLength));
    const auto type = static_cast<WORD>(r.Num(2));
    const auto valueLength = static_cast<qsizetype>(r.Num(2));
    if (!r.Has(valueLength)) return false;
    // This object has no language field, so its attributes get language 0.
    AddStored(TAsfPlace::ExtendedContent, name, type, r.Take(valueLength), 0);
  }
  return true;
}

// Metadata and Metadata Library records share one layout: 12 fixed bytes, then the name, then the
// data.
bool TAsfHeader::ParseRecords(const QByteArray& b, TAsfPlace place) {
  TReader r(b, kObjectHeader);
  if (!r.Has(2)) return false;
  const auto count = static_cast<int>(r.Num(2));
  for (int i = 0; i < count; ++i) {
    // A copy of the cursor at the record's first byte, from which a record of another stream can
    // be taken whole after its fields have been read.
    const TReader start = r;
    if (!r.Has(12)) return false;
    const auto language = static_cast<WORD>(r.Num(2));
    const auto stream = static_cast<WORD>(r.Num(2));
    const auto nameLength = static_cast<qsizetype>(r.Num(2));
    const auto type = static_cast<WORD>(r.Num(2));
    const uint64_t dataLength = r.Num(4);
    // Has must come first: it keeps the subtraction from going negative, which as an unsigned
    // number would let any length pass.
    if (!r.Has(nameLength) || static_cast<uint64_t>(r.Left() - nameLength) < dataLength) return false;
    const QString name = FromUtf16(r.Take(nameLength));
    const QByteArray data = r.Take(static_cast<qsizetype>(dataLength));
    if (stream != 0) {
      // Other streams' records are not ours to edit: kept whole.
      const qsizetype length = 12 + nameLength + static_cast<qsizetype>(dataLength);
      TReader copy = start;
      FOtherRecords.push_back({place, copy.Take(length)});
      continue;
    }
    // Only Library records keep their first WORD as a language; for Metadata it becomes 0 and is
    // written back as 0.
    AddStored(place, name, type, data, place == TAsfPlace::MetadataLibrary ? language : 0);
  }
  return true;
}

void TAsfHeader::AddStored(TAsfPlace place, const QString& name, WORD diskType, const QByteArray& value,
                           WORD language) {
  TAsfAttribute a;
  a.Place = place;
  a.Name = name;
  a.Language = language;
  a.DiskType = diskType;
  a.DiskValue = value;
  a.Value = value;
  // DiskValue stays exactly as read and is what gets written back, while Value is brought into the
  // form callers see. An entry with Listed false is hidden from callers but still kept for Build.
  const qsizetype n = value.size();
  switch (diskType) {
    case kDiskString:
      a.Type = WMT_TYPE_STRING;
      // An odd last byte is dropped, then a missing terminator is added: 41 00 42 becomes 41 00
      // and then 41 00 00 00.
      if (n & 1) a.Value.chop(1);
      if (a.Value.size() < 2 || LE(a.Value, a.Value.size() - 2, 2) != 0) a.Value += QByteArray(2, '\0');
      break;
    case kDiskBinary:
      a.Type = WMT_TYPE_BINARY;
      // A picture that cannot be unpacked is hidden, and its stored bytes remain.
      if (name == kPicture) a.Listed = DiskToPacked(value, a.Value);
      break;
    case kDiskBool:
      // 32-bit in the Extended Content Description, 16-bit in the others.
      a.Type = WMT_TYPE_BOOL;
      a.Listed = n == 2 || n == 4;
      // Widens to four bytes, so 01 00 becomes 01 00 00 00.
      if (a.Listed) a.Value = LEBytes(LE(value, 0, static_cast<int>(n)), 4);
      break;
    // For the fixed-width types, a value of the wrong size is hidden so that callers never get too
    // few bytes for the type.
    case kDiskDword: a.Type = WMT_TYPE_DWORD; a.Listed = n == 4; break;
    case kDiskQword: a.Type = WMT_TYPE_QWORD; a.Listed = n == 8; break;
    case kDiskWord: a.Type = WMT_TYPE_WORD; a.Listed = n == 2; break;
    case kDiskGuid: a.Type = WMT_TYPE_GUID; a.Listed = n == 16; break;
    // An unknown type code has no type to show, yet the record is preserved.
    default: a.Listed = false; break;
  }
  FAttributes.push_back(std::move(a));
}

// Read-only attributes from the File and Stream Properties and the object list.
void TAsfHeader::Derive() {
  // The index is valid because Parse has already refused headers without File Properties.
  const QByteArray& fp = FObjects[static_cast<size_t>(FFilePropertiesIndex)].Bytes;
  const uint64_t play = LE(fp, 64, 8), preroll = LE(fp, 80, 8);
  const uint64_t flags = LE(fp, 88, 4);
  constexpr uint64_t kHundredNsPerMs = 10000;
  // Preroll is in milliseconds and play time in units of 100 ns, so 3000 becomes 30,000,000. A
  // product that would overflow is capped instead, which makes the duration 0.
  const uint64_t prerollUnits = preroll > UINT64_MAX / kHundredNsPerMs ? UINT64_MAX : preroll * kHundredNsPerMs;
  bool audio = false, video = false, image = false, script = false, transfer = false, binary = false, protect = false;
  for (const TObject& o : FObjects) {
    if (o.ID == AsfGuid::ContentEncryption || o.ID == AsfGuid::ExtendedContentEncryption) protect = true;
    // 40 bytes are the object header plus the stream type GUID read below. The encryption test
    // stands before this line because those objects are not Stream Properties and would be
    // skipped.
    if (o.ID != AsfGuid::StreamProperties || o.Bytes.size() < 40) continue;
    const QByteArray type = o.Bytes.mid(kObjectHeader, 16);
    audio |= type == kAudioMedia;
    video |= type == kVideoMedia;
    image |= type == kJFIFMedia || type == kDegradableJPEGMedia;
    script |= type == kCommandMedia;
    transfer |= type == kFileTransferMedia;
    binary |= type == kBinaryMedia;
  }
  // Goes by name and type only, so a picture that could not be unpacked counts as well.
  const bool pictures = std::any_of(FAttributes.begin(), FAttributes.end(), [](const TAsfAttribute& a) {
    return a.Name == kPicture && a.Type == WMT_TYPE_BINARY;
  });
  auto derived = [](const char* name, WMT_ATTR_DATATYPE type, const QByteArray& value) {
    TAsfAttribute a;
    a.Name = QLatin1String(name);
    a.Type = type;
    a.Value = value;
    return a;
  };
  // Duration is play time less preroll: 50,000,000 less 30,000,000 leaves 20,000,000, or two
  // seconds. If the preroll is longer, the result is 0 and not a wrapped number.
  const std::vector<TAsfAttribute> list = {
      derived("Duration", WMT_TYPE_QWORD, LEBytes(play > prerollUnits ? play - prerollUnits : 0, 8)),
      derived("Bitrate", WMT_TYPE_DWORD, fp.mid(100, 4)),
      derived("FileSize", WMT_TYPE_QWORD, fp.mid(40, 8)),
      derived("Seekable", WMT_TYPE_BOOL, BoolValue(flags & 2)),
      derived("Broadcast", WMT_TYPE_BOOL, BoolValue(flags & 1)),
      derived("HasAudio", WMT_TYPE_BOOL, BoolValue(audio)),
      derived("HasVideo", WMT_TYPE_BOOL, BoolValue(video)),
      derived("HasImage", WMT_TYPE_BOOL, BoolValue(image)),
      derived("HasScript", WMT_TYPE_BOOL, BoolValue(script)),
      derived("HasFileTransferStream", WMT_TYPE_BOOL, BoolValue(transfer)),
      derived("HasArbitraryDataStream", WMT_TYPE_BOOL, BoolValue(binary)),
      derived("HasAttachedImages", WMT_TYPE_BOOL, BoolValue(pictures)),
      derived("Is_Protected", WMT_TYPE_BOOL, BoolValue(protect)),
      derived("WM/ContainerFormat", WMT_TYPE_DWORD, LEBytes(1, 4)),  // ASF
  };
  FAttributes.insert(FAttributes.begin(), list.begin(), list.end());
}

// ------------------------------------------------------------------ list

int TAsfHeader::Count() const {
  return static_cast<int>(std::count_if(FAttributes.begin(), FAttributes.end(), [](const auto& a) { return a.Listed; }));
}

// Turns a caller's index into a position in the full list. If the entries are listed, hidden,
// listed, then index 1 gives position 2. The countdown happens only on listed entries, as the &&
// skips it for hidden ones.
int TAsfHeader::StoredIndex(int listedIndex) const {
  if (listedIndex < 0) return -1;
  for (size_t i = 0; i < FAttributes.size(); ++i)
    if (FAttributes[i].Listed && listedIndex-- == 0) return static_cast<int>(i);
  return -1;
}

// The reverse of StoredIndex: the number of listed entries before the position, so position 2 in
// that example gives 1.
int TAsfHeader::ListedIndex(int storedIndex) const {
  int n = 0;
  for (int i = 0; i < storedIndex; ++i) n += FAttributes[static_cast<size_t>(i)].Listed ? 1 : 0;
  return n;
}

// The pointer leads into the list itself, so do not keep it across Add, Delete or Parse, which can
// move or remove the entries. An index out of range gives null.
const TAsfAttribute* TAsfHeader::At(int Index) const {
  const int i = StoredIndex(Index);
  return i < 0 ? nullptr : &FAttributes[static_cast<size_t>(i)];
}

// Counts hidden entries too, since they are written and use up records like the others.
int TAsfHeader::CountIn(TAsfPlace place) const {
  return static_cast<int>(
      std::count_if(FAttributes.begin(), FAttributes.end(), [&](const auto& a) { return a.Place == place; }));
}

// Hidden entries match as well, so a new copy is not placed beside one that callers cannot see.
bool TAsfHeader::HasName(TAsfPlace place, const QString& name) const {
  return std::any_of(FAttributes.begin(), FAttributes.end(),
                     [&](const auto& a) { return a.Place == place && a.Name == name; });
}

HRESULT TAsfHeader::Delete(int Index) {
  const int i = StoredIndex(Index);
  if (i < 0) return E_INVALIDARG;
  if (FAttributes[static_cast<size_t>(i)].Derived()) return WMF_E_ATTRIBUTE_READ_ONLY;
  // Entries after this one move down, so indexes a caller holds beyond it are out of date.
  FAttributes.erase(FAttributes.begin() + i);
  FModified = true;
  return S_OK;
}

// Chooses the object for a new attribute and never picks Metadata, which only holds what was read
// there. A first picture of 50,000 bytes goes to the Extended Content and a second to the Library.
// If the first has 70,000 bytes it goes straight to the Library, and a small one added next
// follows it.
TAsfPlace TAsfHeader::Placement(const QString& name, WMT_ATTR_DATATYPE type, WORD language, qsizetype diskSize) const {
  if (language == 0 && type == WMT_TYPE_STRING && ContentDescriptionSlot(name) >= 0 && diskSize <= kMaxWordSized &&
      !HasName(TAsfPlace::ContentDescription, name))
    return TAsfPlace::ContentDescription;
  // Duplicates, GUIDs, other languages and large values only fit the Library.
  // Once a name has a copy there, later copies follow it: the objects are
  // read in a fixed order, and the copies (pictures above all) must come
  // back in the order they were added.
  if (language == 0 && type != WMT_TYPE_GUID && diskSize <= kMaxWordSized &&
      !HasName(TAsfPlace::ExtendedContent, name) && !HasName(TAsfPlace::MetadataLibrary, name) &&
      CountIn(TAsfPlace::ExtendedContent) < kMaxRecords)
    return TAsfPlace::ExtendedContent;
  return TAsfPlace::MetadataLibrary;
}

HRESULT TAsfHeader::Add(const QString& Name, WMT_ATTR_DATATYPE Type, WORD Language, const QByteArray& Value,
                        int* Index) {
  // The limit is in bytes with the terminator, so a name can have at most 32766 units: 32766 * 2 +
  // 2 = 65534.
  if (Name.isEmpty() || Utf16z(Name).size() > kMaxWordSized) return E_INVALIDARG;
  if (IsReadOnlyName(Name)) return WMF_E_ATTRIBUTE_READ_ONLY;
  static const int kWidth[] = {4, -1, -1, 4, 8, 2, 16};  // by WMT type
  // Indexed by WMT type like kWidth, where -1 stands for a variable length. The range check below
  // must precede both lookups.
  static const WORD kDisk[] = {kDiskDword, kDiskString, kDiskBinary, kDiskBool, kDiskQword, kDiskWord, kDiskGuid};
  if (Type < WMT_TYPE_DWORD || Type > WMT_TYPE_GUID) return E_INVALIDARG;
  if (kWidth[Type] >= 0 && Value.size() != kWidth[Type]) return E_INVALIDARG;
  TAsfAttribute a;
  a.Name = Name;
  a.Type = Type;
  a.Language = Language;
  a.DiskType = kDisk[Type];
  a.Value = Value;
  a.DiskValue = Value;
  if (Type == WMT_TYPE_STRING) {
    // Stricter than AddStored, which trims the odd byte: a caller's string has to consist of whole
    // units.
    if (Value.size() & 1) return E_INVALIDARG;
    if (Value.size() < 2 || LE(Value, Value.size() - 2, 2) != 0) a.Value += QByteArray(2, '\0');
    // The stored form includes the terminator, so the size given to Placement counts it.
    a.DiskValue = a.Value;
  } else if (Type == WMT_TYPE_BINARY && Name == kPicture) {
    // Converting there and back replaces the caller's link fields with offsets, so the value reads
    // the same now as after the header is written and parsed again.
    if (!PackedToDisk(Value, a.DiskValue) || !DiskToPacked(a.DiskValue, a.Value)) return E_INVALIDARG;
  }
  // Has to wait until DiskValue is complete, because the choice depends on its stored size.
  a.Place = Placement(Name, Type, Language, a.DiskValue.size());
  // The Library is the last resort, so when it is full there is nowhere else to go.
  if (a.Place == TAsfPlace::MetadataLibrary && CountIn(a.Place) >= kMaxRecords) return E_FAIL;
  // The place must be known first, since only the Extended Content stores booleans in 32 bits.
  // Testing for nonzero matters: simply cutting 0x00010000 to 16 bits would turn true into false.
  if (Type == WMT_TYPE_BOOL && a.Place != TAsfPlace::ExtendedContent)
    a.DiskValue = LEBytes(LE(Value, 0, 4) != 0 ? 1 : 0, 2);
  // At the end of its group, so the list keeps the order of what is written
  // (in the Content Description: the order of its fields).
  const bool description = a.Place == TAsfPlace::ContentDescription;
  // With Title and Rating present, a new Author goes in before Rating; in the other groups a new
  // entry goes after the existing ones.
  auto at = std::find_if(FAttributes.begin(), FAttributes.end(), [&](const TAsfAttribute& x) {
    return Group(x.Place) > Group(a.Place) ||
           (description && x.Place == a.Place && ContentDescriptionSlot(x.Name) > ContentDescriptionSlot(a.Name));
  });
  // The insert can move the whole list, so the position is taken from its result and not from the
  // iterator used before.
  at = FAttributes.insert(at, std::move(a));
  FModified = true;
  if (Index) *Index = ListedIndex(static_cast<int>(at - FAttributes.begin()));
  return S_OK;
}

// ------------------------------------------------------------------ building

// Objects the file had are written even when empty, so that a later copy
// of the same object never takes their place on the next read.
QByteArray TAsfHeader::BuildContentDescription(bool keepEmpty) const {
  QByteArray lengths, strings;
  for (const char* field : kContentDescriptionNames) {
    QByteArray value;
    for (const TAsfAttribute& a : FAttributes)
      if (a.Place == TAsfPlace::ContentDescription && a.Name == QLatin1String(field)) value = a.DiskValue;
    // Fits a WORD: a parsed value had a WORD length, and Placement admits nothing larger here.
    lengths += LEBytes(static_cast<uint64_t>(value.size()), 2);
    strings += value;
  }
  // With keepEmpty, an object without values is still 34 bytes: the header and five zero lengths.
  return strings.isEmpty() && !keepEmpty ? QByteArray() : ObjectBytes(AsfGuid::ContentDescription, lengths + strings);
}

QByteArray TAsfHeader::BuildExtendedContent(bool keepEmpty) const {
  QByteArray body;
  int count = 0;
  // Includes hidden entries, which go out with their original type code and bytes.
  for (const TAsfAttribute& a : FAttributes) {
    if (a.Place != TAsfPlace::ExtendedContent) continue;
    const QByteArray name = Utf16z(a.Name);
    body += LEBytes(static_cast<uint64_t>(name.size()), 2) + name + LEBytes(a.DiskType, 2) +
            LEBytes(static_cast<uint64_t>(a.DiskValue.size()), 2) + a.DiskValue;
    ++count;
  }
  return count == 0 && !keepEmpty ? QByteArray()
                                  : ObjectBytes(AsfGuid::ExtendedContentDescription, LEBytes(count, 2) + body);
}

QByteArray TAsfHeader::BuildRecords(TAsfPlace place, bool keepEmpty) const {
  QByteArray body;
  int count = 0;
  // Records of other streams go first, byte for byte as they were read, and count towards the
  // total.
  for (const TRecord& r : FOtherRecords) {
    if (r.Place != place) continue;
    body += r.Bytes;
    ++count;
  }
  for (const TAsfAttribute& a : FAttributes) {
    if (a.Place != place) continue;
    const QByteArray name = Utf16z(a.Name);
    // The zero WORD is the stream number: only records with stream 0 become attributes.
    body += LEBytes(a.Language, 2) + LEBytes(0, 2) + LEBytes(static_cast<uint64_t>(name.size()), 2) +
            LEBytes(a.DiskType, 2) + LEBytes(static_cast<uint64_t>(a.DiskValue.size()), 4) + name + a.DiskValue;
    ++count;
  }
  if (count == 0 && !keepEmpty) return {};
  const QByteArray& guid = place == TAsfPlace::Metadata ? AsfGuid::Metadata : AsfGuid::MetadataLibrary;
  return ObjectBytes(guid, LEBytes(count, 2) + body);
}

QByteArray TAsfHeader::BuildHeaderExtension() const {
  QByteArray inner;
  bool library = false;
  for (size_t i = 0; i < FExtensionObjects.size(); ++i) {
    if (static_cast<int>(i) == FMetadataIndex) {
      inner += BuildRecords(TAsfPlace::Metadata, true);
    } else if (static_cast<int>(i) == FLibraryIndex) {
      inner += BuildRecords(TAsfPlace::MetadataLibrary, true);
      library = true;
    } else {
      inner += FExtensionObjects[i].Bytes;
    }
  }
  // Adds a Library only if the file had none and there are records for it. Metadata needs no such
  // step, because Placement never adds to it.
  if (!library) inner += BuildRecords(TAsfPlace::MetadataLibrary, false);
  // FExtensionReserved is empty when the file had no extension object; the standard bytes then
  // take its place.
  const QByteArray reserved = FExtensionReserved.isEmpty() ? kExtensionReserved : FExtensionReserved;
  return ObjectBytes(AsfGuid::HeaderExtension, reserved + LEBytes(static_cast<uint64_t>(inner.size()), 4) + inner);
}

QByteArray TAsfHeader::PatchFileProperties(const QByteArray& object, int64_t fileSize) const {
  // Eight bytes replace eight, so the object keeps its length and the header size that Build has
  // added up stays right.
  QByteArray out = object;
  // A broadcast file's size field is not valid and stays as it is.
  if ((LE(out, 88, 4) & 1) == 0) out.replace(40, 8, LEBytes(static_cast<uint64_t>(fileSize), 8));
  return out;
}

QByteArray TAsfHeader::Build() const {
  std::vector<QByteArray> parts;
  int fileProperties = -1;
  for (size_t i = 0; i < FObjects.size(); ++i) {
    const int index = static_cast<int>(i);
    const TObject& o = FObjects[i];
    if (index == FExtensionIndex) {
      parts.push_back(BuildHeaderExtension());
    } else if (index == FContentDescriptionIndex) {
      parts.push_back(BuildContentDescription(true));
    } else if (index == FExtendedContentIndex) {
      parts.push_back(BuildExtendedContent(true));
    } else if (o.ID != AsfGuid::Padding) {
      // Padding is slack: a new one fills whatever room is left.
      if (index == FFilePropertiesIndex) fileProperties = static_cast<int>(parts.size());
      parts.push_back(o.Bytes);
    }
  }
  // Objects the file did not have go after the existing ones, and come back empty if they have
  // nothing to hold.
  if (FContentDescriptionIndex < 0) parts.push_back(BuildContentDescription(false));
  if (FExtendedContentIndex < 0) parts.push_back(BuildExtendedContent(false));
  if (FExtensionIndex < 0 && CountIn(TAsfPlace::MetadataLibrary) > 0) parts.push_back(BuildHeaderExtension());
  // Only the objects appended just above can be empty, so removing them does not shift the
  // position held in fileProperties.
  parts.erase(std::remove_if(parts.begin(), parts.end(), [](const QByteArray& p) { return p.isEmpty(); }),
              parts.end());
  int64_t size = kMinHeaderSize;
  for (const QByteArray& p : parts) size += p.size();
  // If the old header had 5000 bytes and the new parts need 4700, a padding object of 24 + 276
  // bytes brings it back to 5000, and what follows the header need not move. A gap under 24 bytes
  // cannot hold an object, so the header then gets shorter; with more content than before, it
  // grows.
  if (FOldHeaderSize - size >= kObjectHeader) {
    parts.push_back(ObjectBytes(AsfGuid::Padding, QByteArray(static_cast<qsizetype>(FOldHeaderSize - size - kObjectHeader), '\0')));
    size = FOldHeaderSize;
  }
  // Must wait until size is final: the new file size is the old one with the old header size
  // swapped for the new.
  if (fileProperties >= 0)
    parts[static_cast<size_t>(fileProperties)] =
        PatchFileProperties(parts[static_cast<size_t>(fileProperties)], FFileSize - FOldHeaderSize + size);
  // The object count is taken from parts, so it includes the padding.
  QByteArray out = AsfGuid::Header + LEBytes(static_cast<uint64_t>(size), 8) +
                   LEBytes(static_cast<uint64_t>(parts.size()), 4) + FReserved;
  for (const QByteArray& p : parts) out += p;
  return out;
}
