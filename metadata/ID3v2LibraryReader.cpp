// The ID3v2 read path: header, extended header, frames of each version,
// version 2.2 identifiers, and the plain form of a loaded tag.
#include "metadata/ID3v2Library.h"

#include "metadata/TagBytes.h"
#include "platform/core/AnsiCodec.h"
#include "platform/core/SafeFile.h"

#include <cstring>

namespace {
// A tag of 256 MiB of ten-byte frames would otherwise cost gigabytes.
constexpr int kMaxFrames = 1 << 16;

// Stops at 0 where plain unsigned subtraction would wrap: 3 less 4 gives 0, not 4294967295. The
// frame readers rely on this when a declared size is smaller than the extra fields it should
// cover.
uint32_t SaturatingLess(uint32_t value, uint32_t less) { return value > less ? value - less : 0; }

// Both arrays have room for the closing zero, but only three characters of From are compared and
// four of To copied.
struct TV22Name {
  char From[4];
  char To[5];
};

// First match wins; "PIC" also rewrites the body.
constexpr TV22Name kV22Names[] = {
    {"PIC", "APIC"}, {"TYE", "TYER"}, {"TCO", "TCON"}, {"BUF", "RBUF"}, {"CNT", "PCNT"}, {"COM", "COMM"},
    {"CRA", "ENCR"}, {"CRM", "AENC"}, {"ETC", "ETCO"}, {"EQU", "EQUA"}, {"GEO", "GEOB"}, {"IPL", "TIPL"},
    {"LNK", "LINK"}, {"MCI", "MCDI"}, {"MLL", "MLLT"}, {"POP", "POPM"}, {"REV", "RVRB"}, {"RVA", "RVAD"},
    {"SLT", "SYLT"}, {"STC", "SYTC"}, {"TAL", "TALB"}, {"TBP", "TBPM"}, {"TCM", "TCOM"}, {"TCR", "TCOP"},
    {"TDA", "TDAT"}, {"TDY", "TDLY"}, {"TEN", "TENC"}, {"TFT", "TFLT"}, {"TIM", "TIME"}, {"TKE", "TKEY"},
    {"TLA", "TLAN"}, {"TLE", "TLEN"}, {"TMT", "TMED"}, {"TOA", "TOPE"}, {"TOF", "TOFN"}, {"TOL", "TOLY"},
    {"TOR", "TORY"}, {"TOT", "TOAL"}, {"TDR", "TRDA"}, {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"},
    {"TP4", "TPE4"}, {"TPA", "TPOS"}, {"TPB", "TPUB"}, {"TRC", "TSRC"}, {"TRD", "TRDA"}, {"TRK", "TRCK"},
    {"TSI", "TSIZ"}, {"TSS", "TSSE"}, {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TXT", "TEXT"},
    {"TXX", "TXXX"}, {"UFI", "UFID"}, {"ULT", "USLT"}, {"WAF", "WOAF"}, {"WAR", "WOAR"}, {"WAS", "WOAS"},
    {"WCM", "WCOM"}, {"WCP", "WCOP"}, {"WPB", "WPUB"}, {"WXX", "WXXX"},
};

// A description of a version 2.2 picture, by its encoding byte.
QString ReadPICDescription(TByteCursor& in, uint8_t encoding) {
  QString text;
  if (encoding == ID3V2_ENCODING_ANSI || encoding == ID3V2_ENCODING_UTF8) {
    QByteArray bytes;
    uint8_t b;
    while (in.ReadU8(b) && b != 0) bytes.append(static_cast<char>(b));
    // ANSI text is taken as Latin-1 here, not passed through AnsiDecode as in the APIC reader.
    return encoding == ID3V2_ENCODING_UTF8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
  }
  // Nothing is consumed for an unknown encoding, so the caller treats all remaining bytes as the
  // image.
  if (encoding != ID3V2_ENCODING_UTF16_BOM && encoding != ID3V2_ENCODING_UTF16BE) return text;
  bool bigEndian = encoding == ID3V2_ENCODING_UTF16BE;
  uint8_t u[2];
  // Only the first unit of marked UTF-16 can be a byte-order mark. If it is not one, it counts as
  // little-endian text, or as the terminator when it is zero.
  bool first = encoding == ID3V2_ENCODING_UTF16_BOM;
  while (in.Read(u, 2)) {
    const char16_t unit = bigEndian ? char16_t(u[0] << 8 | u[1]) : char16_t(u[1] << 8 | u[0]);
    if (first) {
      first = false;
      if (u[0] == 0xFE && u[1] == 0xFF) { bigEndian = true; continue; }
      if (u[0] == 0xFF && u[1] == 0xFE) { bigEndian = false; continue; }
    }
    if (unit == 0) break;
    text.append(QChar(unit));
  }
  return text;
}
}  // namespace

// ---------------------------------------------------------------- loading

int TID3v2Tag::LoadFromFile(const QString& FileName) {
  // Clearing comes before opening, so a failed open does not leave the previous tag in the object.
  Clear();
  auto file = OpenDenyWriters(FileName);
  if (!file) return ID3V2LIBRARY_ERROR_OPENING_FILE;
  return LoadFromOpenFile(FileName, *file);
}

int TID3v2Tag::LoadFromOpenFile(const QString& FileName, TStream& File) {
  File.SetPosition(0);
  const int result = LoadFromStream(File);
  // The name is kept only for result codes that sort below ID3V2LIBRARY_ERROR_OPENING_FILE, so the
  // numeric order of the codes matters here.
  if (result < ID3V2LIBRARY_ERROR_OPENING_FILE) this->FileName = FileName;
  return result;
}

// There is no length argument: the size is worked out from the data at the address, so the caller
// must guarantee that the whole tag is readable there.
int TID3v2Tag::LoadFromMemory(const void* MemoryAddress) {
  Clear();
  const uint32_t size = ID3v2SizeInMemory(MemoryAddress);
  if (size == 0) return ID3V2LIBRARY_ERROR_NO_TAG_FOUND;
  TMemoryStream stream(QByteArray(static_cast<const char*>(MemoryAddress), static_cast<qsizetype>(size)));
  return LoadFromStream(stream);
}

int TID3v2Tag::LoadFromStream(TStream& TagStream) {
  Clear();
  // The tag may begin anywhere in the stream; start + Size is then the first byte after it, where
  // the audio check begins.
  const int64_t start = TagStream.Position();
  bool inContainer = false;
  const int result = LoadTag(TagStream, start, inContainer);
  // Audio after a tag inside a container is the container's, not MPEG.
  if (!inContainer) CheckMPEGAudio(TagStream, start + Size);
  return result;
}

// 0 when the stream stands at a tag inside a container, 1 when a container
// matched without one, -1 when no container matched.
int TID3v2Tag::ProbeContainers(TStream& stream, int64_t start) {
  uint32_t found = 0;
  // The position is set back before each signature test, because the previous test has read from
  // the stream.
  stream.SetPosition(start);
  if (HasRIFFSignature(stream)) {
    FSourceFileType = sftWAVE;
    if (ParseAudioAttributes) ParseWAVEFormat(stream, start);
    // Locating the tag must be the last step that moves the stream: LoadTag reads the header from
    // wherever this call leaves it. The same holds for the other containers.
    found = LocateRIFFID3Chunk(stream);
    return found > 0 ? 0 : 1;
  }
  stream.SetPosition(start);
  if (HasRF64Signature(stream)) {
    FSourceFileType = sftRF64;
    if (ParseAudioAttributes) ParseWAVEFormat(stream, start);
    found = LocateRF64ID3Chunk(stream);
    return found > 0 ? 0 : 1;
  }
  stream.SetPosition(start);
  if (HasFORMSignature(stream)) {
    FSourceFileType = sftAIFF;
    if (ParseAudioAttributes) ParseAIFFCommon(stream, start);
    found = LocateAIFFID3Chunk(stream);
    return found > 0 ? 0 : 1;
  }
  stream.SetPosition(start);
  if (HasDSFSignature(stream)) {
    FSourceFileType = sftDSF;
    if (ParseAudioAttributes) ParseDSFFormat(stream, start);
    found = LocateDSFID3Tag(stream);
    return found > 0 ? 0 : 1;
  }
  return -1;
}

int TID3v2Tag::LoadTag(TStream& stream, int64_t start, bool& inContainer) {
  stream.SetPosition(start);
  QByteArray header = stream.ReadBytes(10);
  // A bare tag at the start wins; containers are probed only when it is absent.
  if (!header.startsWith("ID3")) {
    const int probe = ProbeContainers(stream, start);
    if (probe < 0) return ID3V2LIBRARY_ERROR_NO_TAG_FOUND;
    // Set even when the container holds no tag, so that LoadFromStream does not look for MPEG
    // audio in it.
    inContainer = true;
    header = stream.ReadBytes(10);
    if (probe > 0 || !header.startsWith("ID3")) return ID3V2LIBRARY_ERROR_NO_TAG_FOUND;
  }
  const uint8_t* h = Bytes(header);
  // The version is judged as soon as its two bytes are there, so a short header of an unsupported
  // version is reported as such and not as a general error.
  if (header.size() < 5) return ID3V2LIBRARY_ERROR;
  MajorVersion = h[3];
  MinorVersion = h[4];
  if (MajorVersion < 2 || MajorVersion > 4) return ID3V2LIBRARY_ERROR_NOT_SUPPORTED_VERSION;
  if (header.size() < 10) return ID3V2LIBRARY_ERROR;
  Flags = h[5];
  // Must run before the choice of walk below, which depends on the decoded flags.
  DecodeTagFlags();
  CodedSize = ReadBE32(h + 6);
  // Each size byte carries seven bits: 00 00 02 01 gives 2 * 128 + 1 = 257, and Size becomes 267
  // with the ten header bytes. CodedSize keeps the same bytes as a plain number, 513.
  Size = SyncSafeToInt(h + 6, 4) + 10;
  FPosition = stream.Position() - 10;
  // Only a tag whose frames can be walked where they stand: a whole-tag
  // unsynchronisation, a compressed 2.2 tag or an extended header is read
  // whole.
  const bool walk = !ReadPictures && !Unsynchronised && !ExtendedHeader && !(MajorVersion == 2 && Compressed);
  QByteArray body = walk ? ReadBodyWithoutPictures(stream, Size - 10) : stream.ReadBytes(Size - 10);
  // Versions 2.2 and 2.3 unsynchronise the whole tag after its header.
  if (Unsynchronised && MajorVersion < 4) {
    body = RemoveUnsynchronisationFromBytes(body);
    // Cleared before the frames are read, as each frame copies this flag and MakeFramesPlain would
    // otherwise undo the scheme a second time. In version 2.4 it stays set until then.
    Unsynchronised = false;
    Flags &= ~0x80;
  }
  ReadTagBody(body);
  // Needs the complete frame list, and runs before Loaded is set, so users of a loaded tag see
  // plain frames.
  MakeFramesPlain();
  Loaded = true;
  return ID3V2LIBRARY_SUCCESS;
}

// The body as ReadTagBody would take it, but each picture frame's size set
// to 0 and its bytes skipped.  At the first header that is not a plain frame
// of this version (padding, a three-character identifier, a size past the
// end) the rest is copied as it stands, so the frames parse as from the
// whole body.
QByteArray TID3v2Tag::ReadBodyWithoutPictures(TStream& stream, uint32_t size) const {
  // A tag that claims more bytes than the stream holds is cut at the end of the stream.
  const int64_t end = std::min<int64_t>(stream.Position() + size, stream.Size());
  // A 2.2 frame header: 3 bytes of identifier, 3 of size; later ones 4, 4
  // and 2 of flags.
  const int idSize = MajorVersion == 2 ? 3 : 4;
  const int header = MajorVersion == 2 ? 6 : 10;
  QByteArray body;
  while (end - stream.Position() >= header) {
    QByteArray head = stream.ReadBytes(header);
    if (head.size() < header) break;
    const auto* h = reinterpret_cast<const uint8_t*>(head.constData());
    // Zero-filled, so the fourth character of a version 2.2 identifier stays 0.
    TFrameID id{};
    std::memcpy(id.data(), h, idSize);
    const bool plain = MajorVersion == 2 ? ValidFrameID3(id) : ValidFrameID(id);
    const uint32_t length = MajorVersion == 2   ? ReadBE24(h + 3)
                            : MajorVersion == 3 ? ReadBE32(h + 4)
                                                : SyncSafeToInt(h + 4, 4);
    // The position is already past the header here, so the length is compared with the bytes left
    // for the frame body alone. A length of 0 also ends the walk.
    if (!plain || length == 0 || length > end - stream.Position()) {
      body += head;
      break;
    }
    const bool picture = std::memcmp(h, MajorVersion == 2 ? "PIC" : "APIC", idSize) == 0;
    // The size field is as wide as the identifier, 3 and 3 or 4 and 4 bytes, so idSize serves as
    // both offset and count. The flags stay. A 50000-byte APIC frame of version 2.3 thus shrinks
    // to its 10 header bytes and later loads with an empty body.
    if (picture) std::memset(head.data() + idSize, 0, idSize);
    body += head;
    if (picture)
      stream.Seek(length, soCurrent);
    else
      body += stream.ReadBytes(length);
  }
  // Picks up what follows an early break, or a tail too short for another header.
  if (stream.Position() < end) body += stream.ReadBytes(end - stream.Position());
  return body;
}

void TID3v2Tag::DecodeTagFlags() {
  Unsynchronised = Flags & 0x80;
  // Bit 0x40 means compression in version 2.2 but an extended header in later versions, hence the
  // early return.
  if (MajorVersion == 2) {
    Compressed = Flags & 0x40;
    return;
  }
  ExtendedHeader = Flags & 0x40;
  Experimental = Flags & 0x20;
  FooterPresent = Flags & 0x10;
}

void TID3v2Tag::ReadTagBody(const QByteArray& body) {
  TByteCursor in(body);
  if (ExtendedHeader) ReadExtendedHeader(in);
  // Ends at the first bytes that are no frame identifier, normally the padding, at the end of the
  // body, or at the frame limit.
  while (ReadFrame(in) && !in.AtEnd() && FrameCount() < kMaxFrames) {
  }
}

void TID3v2Tag::ReadExtendedHeader(TByteCursor& in) {
  TFrameID probe{};
  // Four bytes are only peeked at; the cursor returns here whichever way the test goes.
  const int64_t at = in.Position();
  const bool isFrame = in.Read(probe.data(), 4) && ValidFrameID(probe);
  in.Seek(at);
  if (isFrame) {
    // The flag was set, yet a frame stands where the header would.
    ExtendedHeader = false;
    return;
  }
  if (MajorVersion == 3) {
    auto& ext = *ExtendedHeader3;
    uint8_t flags[2];
    if (!in.ReadBE32(ext.CodedSize)) return;
    ext.DecodeExtendedHeaderSize();
    if (!in.Read(flags, 2)) return;
    ext.Flags = ReadBE16(flags);
    ext.DecodeExtendedHeaderFlags();
    // The two flag bytes just read count towards ext.Size, so a size of 6 leaves 4 bytes to take.
    ext.Data.Data() = in.Take(SaturatingLess(ext.Size, 2));
    return;
  }
  auto& ext = *ExtendedHeader4;
  if (!in.ReadBE32(ext.CodedSize)) return;
  ext.DecodeExtendedHeaderSize();
  if (!in.ReadU8(ext.FlagBytes) || !in.ReadU8(ext.Flags)) return;
  ext.DecodeExtendedHeaderFlags();
  // Works out how many bytes the Take below needs, so it has to follow the decoding of the flags.
  ext.CalculateExtendedFlagsDataSize();
  ext.ExtendedFlagsData = in.Take(ext.ExtendedFlagsDataSize);
}

bool TID3v2Tag::ReadFrame(TByteCursor& in) {
  TFrameID id{};
  bool valid = false;
  if (MajorVersion == 2) {
    valid = in.Read(id.data(), 3) && ValidFrameID3(id);
  } else {
    // Remembered so that the same bytes can be tried again as a three-character identifier.
    const int64_t at = in.Position();
    valid = in.Read(id.data(), 4) && ValidFrameID(id);
    if (!valid) {
      // Some writers put three-character identifiers into 2.3/2.4 tags.
      id = TFrameID{};
      in.Seek(at);
      valid = in.Read(id.data(), 3) && ValidFrameID3(id);
      // Stays set for the frames that follow, and ReadFrameData then ignores the version. It is
      // also set when the retry fails, as it does at padding.
      FStrangeTag = true;
    }
  }
  // A last try with four characters from where the failed read left the cursor.
  if (!valid) valid = in.Read(id.data(), 4) && ValidFrameID(id);
  if (!valid) return false;
  // The frame is added before its data are read, so one that is cut short remains in the list with
  // an empty body.
  ReadFrameData(in, *Frames[AddFrame(id)]);
  return true;
}

void TID3v2Tag::ReadFrameData(TByteCursor& in, TID3v2Frame& frame) {
  // Tested first because this layout overrides the one the version number implies.
  if (FStrangeTag)
    ReadFrameDataStrange(in, frame);
  else if (MajorVersion == 2)
    ReadFrameData22(in, frame);
  else if (MajorVersion == 3)
    ReadFrameData23(in, frame);
  else
    ReadFrameData24(in, frame);
}

// Sizes of 0 or above the whole tag leave the body empty; no copy reaches
// beyond the bytes left.
void TID3v2Tag::CopyFrameBody(TByteCursor& in, TID3v2Frame& frame, uint32_t size) {
  frame.Size = size;
  frame.SetBody(in.Take(size));
}

void TID3v2Tag::ReadFrameDataStrange(TByteCursor& in, TID3v2Frame& frame) {
  // Either way the size begins at the eighth byte of a ten-byte header: 3 + 4 or 4 + 3 bytes come
  // before it.
  in.Skip(frame.ID[3] == 0 ? 4 : 3);
  uint32_t size = 0;
  // Low byte first, unlike the regular layouts: 05 01 00 means 261.
  if (!in.ReadLE24(size)) return;
  frame.Unsynchronised = Unsynchronised;
  if (size > 0 && size <= Size) CopyFrameBody(in, frame, size);
  // The frame being read is the last in the list. Conversion has to follow the body copy, because
  // a PIC body is rewritten as well as renamed.
  ConvertV22FrameID(FrameCount() - 1);
}

void TID3v2Tag::ReadFrameData22(TByteCursor& in, TID3v2Frame& frame) {
  uint32_t size = 0;
  if (!in.ReadBE24(size)) return;
  frame.Unsynchronised = Unsynchronised;
  if (size > 0 && size <= Size) CopyFrameBody(in, frame, size);
  // Renamed at once, so the rest of the class can look for four-character identifiers whatever
  // version was loaded.
  ConvertV22FrameID(FrameCount() - 1);
}

void TID3v2Tag::ReadFrameData23(TByteCursor& in, TID3v2Frame& frame) {
  uint32_t size = 0;
  uint8_t flags[2];
  if (!in.ReadBE32(size) || !in.Read(flags, 2)) return;
  frame.Flags = ReadBE16(flags);
  frame.DecodeFlags3();
  frame.Unsynchronised = Unsynchronised;
  if (size == 0 || size > Size) return;
  // Version 2.3 stores the decompressed size as a plain 32-bit number.
  if (frame.Compressed && in.ReadBE32(frame.DataLengthIndicatorValue)) {
    frame.DataLengthIndicator = true;
    size = SaturatingLess(size, 4);
  }
  if (frame.Encrypted && in.ReadU8(frame.EncryptionMethod)) size = SaturatingLess(size, 1);
  if (frame.GroupingIdentity && in.ReadU8(frame.GroupIdentifier)) size = SaturatingLess(size, 1);
  CopyFrameBody(in, frame, size);
}

void TID3v2Tag::ReadFrameData24(TByteCursor& in, TID3v2Frame& frame) {
  uint8_t sizeBytes[4];
  uint8_t flags[2];
  if (!in.Read(sizeBytes, 4) || !in.Read(flags, 2)) return;
  // Seven bits per byte here, so 00 00 01 00 is 128, where version 2.3 would read 256.
  uint32_t size = SyncSafeToInt(sizeBytes, 4);
  frame.Flags = ReadBE16(flags);
  // Set before DecodeFlags4, so that what it derives from the frame's own flags has the last word;
  // version 2.3 does it the other way round.
  frame.Unsynchronised = Unsynchronised;
  frame.DecodeFlags4();
  if (size == 0 || size > Size) return;
  // Version 2.4 orders the fields as group, encryption method, data length. With all three, a size
  // of 50 leaves 50 - 1 - 1 - 4 = 44 body bytes.
  if (frame.GroupingIdentity && in.ReadU8(frame.GroupIdentifier)) size = SaturatingLess(size, 1);
  if (frame.Encrypted && in.ReadU8(frame.EncryptionMethod)) size = SaturatingLess(size, 1);
  uint8_t dli[4];
  if (frame.DataLengthIndicator && in.Read(dli, 4)) {
    frame.DataLengthIndicatorValue = SyncSafeToInt(dli, 4);
    size = SaturatingLess(size, 4);
  }
  CopyFrameBody(in, frame, size);
}

// Undoes per-frame unsynchronisation and inflates compressed frames, so the
// accessors read the real bytes and a save writes plain frames.  Encrypted
// frames stay as they are.
void TID3v2Tag::MakeFramesPlain() {
  for (auto& frame : Frames) {
    // Comes before inflating, since unsynchronisation was applied on top of the compressed bytes
    // and would corrupt the input of DeCompress.
    if (frame->Unsynchronised) {
      frame->RemoveUnsynchronisation();
      frame->Flags &= ~0x0002;
    }
    // The flag bits are cleared only if inflating succeeds, so a frame that fails is still marked
    // as compressed. Version 2.3 uses 0x0080; 2.4 uses 0x0008 together with the data length bit
    // 0x0001.
    if (frame->Compressed && !frame->Encrypted && frame->DeCompress())
      frame->Flags &= MajorVersion == 3 ? ~0x0080 : ~0x0009;
  }
  // The tag must not claim a scheme its frames no longer use. This matters for version 2.4, where
  // the flag was still set up to here.
  Unsynchronised = false;
  Flags &= ~0x80;
}

// ---------------------------------------------------------------- version 2.2 identifiers

void TID3v2Tag::ConvertV22FrameID(int FrameIndex) {
  if (!ValidIndex(FrameIndex)) return;
  TFrameID& id = Frames[FrameIndex]->ID;
  for (const auto& name : kV22Names) {
    // Compares three characters and then writes four, so "TT2" becomes "TIT2". Identifiers that
    // are not in the table stay unchanged.
    if (std::memcmp(id.data(), name.From, 3) != 0) continue;
    std::memcpy(id.data(), name.To, 4);
    // Checks the table entry because id already reads "APIC" by now.
    if (std::memcmp(name.From, "PIC", 3) == 0) ConvertPICToAPIC(FrameIndex);
    return;
  }
}

void TID3v2Tag::ConvertPICToAPIC(int FrameIndex) {
  if (!ValidIndex(FrameIndex) || Frames[FrameIndex]->Body().isEmpty()) return;
  // Held as a separate value, since the setter at the end replaces the frame's body.
  const QByteArray body = Frames[FrameIndex]->Body();
  TByteCursor in(body);
  uint8_t encoding = 0;
  // Version 2.2 has a fixed three-character format where APIC has a zero-terminated MIME type.
  uint8_t format[3];
  uint8_t pictureType = 0;
  if (!in.ReadU8(encoding) || !in.Read(format, 3) || !in.ReadU8(pictureType)) return;
  QString imageFormat;
  for (uint8_t b : format)
    if (b != 0) imageFormat.append(QChar(b));
  const QString description = ReadPICDescription(in, encoding);
  imageFormat = imageFormat.toUpper();
  // An unlisted format is passed on in upper case as the MIME type; "jpg" matches after toUpper
  // and becomes image/jpeg.
  QString mime = imageFormat;
  if (imageFormat == QLatin1String("JPG")) mime = QStringLiteral("image/jpeg");
  else if (imageFormat == QLatin1String("PNG")) mime = QStringLiteral("image/png");
  else if (imageFormat == QLatin1String("GIF")) mime = QStringLiteral("image/gif");
  else if (imageFormat == QLatin1String("BMP")) mime = QStringLiteral("image/bmp");
  // After the description all that remains is the image, copied into a stream because the setter
  // takes one.
  TMemoryStream picture(in.Take(in.Remaining()));
  // Rebuilds the body in the APIC layout, with the description as UTF-16 whatever its encoding was
  // before.
  SetUnicodeCoverPictureFromStream(FrameIndex, description, picture, mime, pictureType);
}
