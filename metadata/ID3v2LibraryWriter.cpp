// The ID3v2 writer: the tag's bytes (header, frames of version 2.3 or 2.4,
// padding), and carrying out a save plan on a file or a stream.
#include "metadata/ID3v2LibrarySave.h"

#include "metadata/TagBytes.h"
#include "platform/core/SafeFile.h"

#include <QFileInfo>
#include <zlib.h>

namespace {

// A syncsafe number keeps seven bits in each byte with the top bit clear, so 257 (2 * 128 + 1)
// becomes 00 00 02 01.
void AppendSyncSafe(QByteArray& out, uint32_t value) {
  uint8_t b[4];
  IntToSyncSafe(value, b, 4);
  out.append(reinterpret_cast<const char*>(b), 4);
}

void AppendFlags(QByteArray& out, uint16_t flags) {
  // The first flag byte is the high half.
  out.append(static_cast<char>(flags >> 8));
  out.append(static_cast<char>(flags & 0xFF));
}

// A version 2.4 data length is the body's size once unsynchronisation and
// compression are undone.  Only a compressed or encrypted body keeps the
// stored value; any other body may have been edited since it was read.
uint32_t DataLength24(const TID3v2Frame& f) {
  if (f.Compressed || f.Encrypted) return f.DataLengthIndicatorValue;
  const QByteArray& body = f.Body();
  // An unsynchronised body of FF 00 E0 counts as 2, since the inserted zero byte is not part of
  // the data.
  return static_cast<uint32_t>(f.Unsynchronised ? RemoveUnsynchronisationFromBytes(body).size() : body.size());
}

// Another of our openers keeps the file from being replaced.
bool MayReplace(const QString& FileName) {
  QFile probe(FileName);
  if (!probe.open(QIODevice::ReadWrite)) return false;
  // The probe's handle closes on return, so the answer holds only for this moment and leaves
  // nothing open.
  return TryLockFile(probe.handle(), true);
}

}  // namespace

// ---------------------------------------------------------------- sizes

bool TID3v2Tag::WrittenFrame(const TID3v2Frame& frame) const {
  // Sizing and writing both ask this, which keeps the size in the tag header equal to the bytes
  // that follow it.
  return ValidFrameID(frame.ID) && !frame.Body().isEmpty();
}

// The size a frame's header states: the body plus the extra bytes between header and body, without
// the 10 header bytes. A version 2.3 frame that is compressed and grouped, with a 100-byte body,
// gives 105.
uint32_t TID3v2Tag::FullFrameSize(uint32_t FrameIndex) const {
  if (FrameIndex >= uint32_t(FrameCount())) return 0;
  const TID3v2Frame& f = *Frames[FrameIndex];
  uint32_t size = static_cast<uint32_t>(f.Body().size());
  if (MajorVersion == 3) {
    // Version 2.3 announces the decompressed size only by the compression flag.
    size += (f.Compressed ? 4 : 0) + (f.GroupingIdentity ? 1 : 0) + (f.Encrypted ? 1 : 0);
  } else if (MajorVersion == 4) {
    // Here the four length bytes depend on their own flag, not on compression.
    size += (f.Encrypted ? 1 : 0) + (f.GroupingIdentity ? 1 : 0) + (f.DataLengthIndicator ? 4 : 0);
  }
  return size;
}

// Counts the 10-byte tag header, the padding, and 10 bytes plus FullFrameSize for each written
// frame. One plain 20-byte body with 100 bytes of padding gives 10 + 100 + 10 + 20 = 140.
int64_t TID3v2Tag::CalculateTagSize(int64_t PaddingSize) const {
  int64_t size = 10 + PaddingSize;
  // Version 2 frames are not counted, so PrepareSave and BuildTag raise the version to 3 before a
  // size is asked for.
  if (MajorVersion == 2) return size;
  for (int i = 0; i < FrameCount(); ++i)
    if (WrittenFrame(*Frames[i])) size += 10 + FullFrameSize(uint32_t(i));
  return size;
}

// Adds up bodies alone, with no headers or extra bytes. PrepareSave needs it only to tell whether
// there is anything to write.
int64_t TID3v2Tag::CalculateTotalFramesSize() const {
  int64_t size = 0;
  for (const auto& f : Frames)
    if (ValidFrameID(f->ID)) size += f->Body().size();
  return size;
}

// ---------------------------------------------------------------- tag bytes

void TID3v2Tag::EncodeTagSize() {
  uint8_t b[4];
  // The stated size leaves out the tag header's own 10 bytes. A 140-byte tag states 130, coded 00
  // 00 01 02; reading that back as big-endian lets WriteTagHeader append CodedSize unchanged.
  IntToSyncSafe(static_cast<uint32_t>(CalculateTagSize(PaddingSize) - 10), b, 4);
  CodedSize = ReadBE32(b);
}

// The flags are built afresh from these two members, so any other bit read from an old tag is
// dropped. No extended header is written, so its bit must stay clear.
void TID3v2Tag::EncodeTagFlags() { Flags = (Unsynchronised ? 0x80 : 0) | (Experimental ? 0x20 : 0); }

void TID3v2Tag::WriteTagHeader(QByteArray& out) const {
  out.append("ID3", 3);
  out.append(static_cast<char>(MajorVersion));
  out.append(static_cast<char>(MinorVersion));
  out.append(static_cast<char>(Flags));
  AppendBE32(out, CodedSize);
}

// Besides appending to out, this updates each written frame's coded size and flags, so the frames
// in memory match the bytes produced.
void TID3v2Tag::WriteAllFrames(QByteArray& out) {
  for (int i = 0; i < FrameCount(); ++i) {
    TID3v2Frame& f = *Frames[i];
    if (!WrittenFrame(f)) continue;
    const uint32_t size = FullFrameSize(uint32_t(i));
    f.CodedSize = size;
    out.append(reinterpret_cast<const char*>(f.ID.data()), 4);
    if (MajorVersion == 3) {
      f.EncodeFlags3();
      // Version 2.3 frame sizes are plain big-endian while 2.4 uses syncsafe ones: 300 is 00 00 01
      // 2C here and 00 00 02 2C there.
      AppendBE32(out, size);
      AppendFlags(out, f.Flags);
      if (f.Compressed) AppendBE32(out, f.DataLengthIndicatorValue);
      if (f.Encrypted) out.append(static_cast<char>(f.EncryptionMethod));
      if (f.GroupingIdentity) out.append(static_cast<char>(f.GroupIdentifier));
    } else {
      f.EncodeFlags4();
      AppendSyncSafe(out, size);
      AppendFlags(out, f.Flags);
      // In version 2.4 the group byte comes before the encryption method and the data length comes
      // last, unlike the 2.3 order above.
      if (f.GroupingIdentity) out.append(static_cast<char>(f.GroupIdentifier));
      if (f.Encrypted) out.append(static_cast<char>(f.EncryptionMethod));
      if (f.DataLengthIndicator) {
        f.DataLengthIndicatorValue = DataLength24(f);
        AppendSyncSafe(out, f.DataLengthIndicatorValue);
      }
    }
    out.append(f.Body());
  }
}

// The whole tag in memory, so that it reaches a file in one write.
int TID3v2Tag::BuildTag(int64_t padding, QByteArray& out) {
  if (MajorVersion == 2) MajorVersion = 3;
  if (MajorVersion != 3 && MajorVersion != 4) return ID3V2LIBRARY_ERROR_NOT_SUPPORTED_VERSION;
  // Four syncsafe bytes cannot describe a larger tag.
  if (padding < 0 || CalculateTagSize(padding) > ID3V2_MAX_TAG_SIZE) return ID3V2LIBRARY_ERROR_WRITING_FILE;
  // EncodeTagSize reads this member, so it has to be set first.
  PaddingSize = static_cast<uint32_t>(padding);
  EncodeTagSize();
  EncodeTagFlags();
  out.resize(0);  // keeps the capacity
  out.reserve(static_cast<qsizetype>(CalculateTagSize(padding)));
  WriteTagHeader(out);
  WriteAllFrames(out);
  out.append(QByteArray(static_cast<qsizetype>(padding), '\0'));
  return ID3V2LIBRARY_SUCCESS;
}

int TID3v2Tag::SaveTagToStream(TStream& TagStream, int64_t PaddingSizeToWrite) {
  // Errors are told from success by being non-zero. When building fails, nothing has reached the
  // stream yet.
  if (const int result = BuildTag(PaddingSizeToWrite, FTagBytes)) return result;
  return TagStream.WriteBuffer(FTagBytes) ? ID3V2LIBRARY_SUCCESS : ID3V2LIBRARY_ERROR_WRITING_FILE;
}

uint32_t TID3v2Tag::CalculateTagCRC32() {
  const bool wasUnsynchronised = Unsynchronised;
  // The checksum covers the frames as they are without unsynchronisation, so it is undone first
  // and applied again once the bytes are collected. The tag header and padding are left out.
  if (wasUnsynchronised) RemoveUnsynchronisationOnAllFrames();
  QByteArray frames;
  WriteAllFrames(frames);
  if (wasUnsynchronised) ApplyUnsynchronisationOnAllFrames();
  if (frames.isEmpty()) return 0;
  return static_cast<uint32_t>(crc32(0L, Bytes(frames), static_cast<uInt>(frames.size())));
}

// ---------------------------------------------------------------- saving

// The checks before any file is touched: frames to write, a version to
// write them in.
int TID3v2Tag::PrepareSave() {
  if (Frames.empty()) return ID3V2LIBRARY_ERROR_EMPTY_TAG;
  if (MajorVersion == 2) MajorVersion = 3;
  // Frames exist, but none has both a valid ID and a body; a tag with no frames at all gets the
  // other error.
  if (CalculateTotalFramesSize() == 0) return ID3V2LIBRARY_ERROR_EMPTY_FRAMES;
  if (MajorVersion != 3 && MajorVersion != 4) return ID3V2LIBRARY_ERROR_NOT_SUPPORTED_VERSION;
  return ID3V2LIBRARY_SUCCESS;
}

// Nothing behind the tag is moved, so the plan's padding must make the tag end where the following
// content already starts.
int TID3v2Tag::WriteTagAt(TStream& stream, int64_t offset, int64_t padding) {
  stream.SetPosition(offset);
  return SaveTagToStream(stream, padding);
}

// Joins the plan's pieces in order into a replacement, reading kept parts from the still open
// source. The named file keeps its old content until Commit.
int TID3v2Tag::RebuildFile(const QString& FileName, TStream& source, const TSavePlan& plan) {
  TReplaceFile replace(FileName);
  if (!replace.Open()) return ID3V2LIBRARY_ERROR_WRITING_FILE;
  TStream& out = replace.Stream();
  for (const auto& piece : plan.Pieces) {
    int result = ID3V2LIBRARY_SUCCESS;
    if (piece.Kind == TSavePiece::Tag) {
      result = SaveTagToStream(out, piece.Padding);
    } else if (piece.Kind == TSavePiece::Literal) {
      if (!out.WriteBuffer(piece.Bytes)) result = ID3V2LIBRARY_ERROR_WRITING_FILE;
    } else {
      // Each copied piece seeks for itself, so it doesn't depend on where the previous one left
      // the source.
      source.SetPosition(piece.From);
      if (!out.CopyFrom(source, piece.Count)) result = ID3V2LIBRARY_ERROR_WRITING_FILE;
    }
    if (result != ID3V2LIBRARY_SUCCESS) return result;  // the temporary file goes with replace
  }
  return replace.Commit() ? ID3V2LIBRARY_SUCCESS : ID3V2LIBRARY_ERROR_WRITING_FILE;
}

int TID3v2Tag::SaveToFile(const QString& FileName) {
  if (const int result = PrepareSave()) return result;
  bool mayRebuild = true;
  std::unique_ptr<TFileStream> file;
  // Stands in, empty, for a file that does not exist, so planning and rebuilding need no separate
  // path for a new file.
  TMemoryStream missing;
  if (QFileInfo::exists(FileName)) {
    // Asked before this method opens its own handle, which could otherwise count as another
    // opener.
    mayRebuild = MayReplace(FileName);
    file = OpenDenyWriters(FileName, QIODevice::ReadWrite);
    if (!file) return ID3V2LIBRARY_ERROR_OPENING_FILE;
  }
  TStream& stream = file ? static_cast<TStream&>(*file) : missing;
  // The size is given without padding, because the plan decides how much padding the tag gets.
  const TSavePlan plan = PlanTagSave(stream, CalculateTagSize(0), PaddingToWrite);
  if (plan.Result != ID3V2LIBRARY_SUCCESS) return plan.Result;
  // Writing in place uses the handle already held, so it works even when the file may not be
  // replaced.
  if (plan.InPlace) return WriteTagAt(stream, plan.Offset, plan.Padding);
  if (plan.MPEG && !mayRebuild) return ID3V2LIBRARY_ERROR_NEED_EXCLUSIVE_ACCESS;
  return RebuildFile(FileName, stream, plan);
}

// A stream cannot be renamed over: the new content is made in memory and
// replaces the old, which is written back when that fails.
int TID3v2Tag::RebuildStream(TStream& stream, const TSavePlan& plan) {
  TMemoryStream out;
  for (const auto& piece : plan.Pieces) {
    if (piece.Kind == TSavePiece::Tag) {
      if (const int result = SaveTagToStream(out, piece.Padding)) return result;
    } else if (piece.Kind == TSavePiece::Literal) {
      if (!out.WriteBuffer(piece.Bytes)) return ID3V2LIBRARY_ERROR_WRITING_FILE;
    } else {
      stream.SetPosition(piece.From);
      if (!out.CopyFrom(stream, piece.Count)) return ID3V2LIBRARY_ERROR_WRITING_FILE;
    }
  }
  // The old content is read only after the new is complete, so any failure up to here leaves the
  // stream's bytes unchanged. Both copies are in memory at once.
  stream.SetPosition(0);
  const QByteArray old = stream.ReadBytes(stream.Size());
  // A short read would leave nothing complete to restore from, so the save stops before
  // overwriting.
  if (old.size() != stream.Size()) return ID3V2LIBRARY_ERROR_WRITING_FILE;
  auto replaceWith = [&stream](const QByteArray& bytes) {
    stream.SetPosition(0);
    // The size is set after the write to cut off what remains of longer old content: going from
    // 1000 bytes to 900, the last 100 must go.
    return stream.WriteBuffer(bytes) && stream.SetSize(bytes.size());
  };
  if (replaceWith(out.Data())) return ID3V2LIBRARY_SUCCESS;
  replaceWith(old);
  return ID3V2LIBRARY_ERROR_WRITING_FILE;
}

int TID3v2Tag::SaveToStream(TStream& Stream) {
  int result = PrepareSave();
  if (result == ID3V2LIBRARY_SUCCESS) {
    const TSavePlan plan = PlanTagSave(Stream, CalculateTagSize(0), PaddingToWrite);
    result = plan.Result;
    if (result == ID3V2LIBRARY_SUCCESS)
      result = plan.InPlace ? WriteTagAt(Stream, plan.Offset, plan.Padding) : RebuildStream(Stream, plan);
  }
  // The caller gets the stream back at its start on success and on failure alike, even when
  // PrepareSave refused the tag.
  Stream.SetPosition(0);
  return result;
}
