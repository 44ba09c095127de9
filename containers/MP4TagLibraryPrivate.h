#pragma once
// Helpers shared by the sources of MP4TagLibrary; not for other units.

#include "containers/MP4TagLibrary.h"

#include <QByteArray>
#include <cstdint>

namespace MP4Bytes {
inline uint16_t BE16(const uint8_t* b) { return static_cast<uint16_t>((b[0] << 8) | b[1]); }
inline uint32_t BE32(const uint8_t* b) {
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}
inline uint64_t BE64(const uint8_t* b) { return (uint64_t(BE32(b)) << 32) | BE32(b + 4); }
// Bytes kept as they stand in the file, in memory order.
inline uint32_t LE32(const uint8_t* b) {
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
inline void PutBE16(QByteArray& out, uint16_t v) {
  out.append(char(v >> 8));
  out.append(char(v));
}
inline void PutBE32(QByteArray& out, uint32_t v) {
  PutBE16(out, uint16_t(v >> 16));
  PutBE16(out, uint16_t(v));
}
inline void PutBE64(QByteArray& out, uint64_t v) {
  PutBE32(out, uint32_t(v >> 32));
  PutBE32(out, uint32_t(v));
}
inline void PutLE32(QByteArray& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out.append(char(v >> (8 * k)));
}
inline void PutName(QByteArray& out, const TAtomName& name) {
  out.append(reinterpret_cast<const char*>(name.data()), 4);
}
inline bool NameIs(const TAtomName& Name, const char* Four) {
  return Name[0] == uint8_t(Four[0]) && Name[1] == uint8_t(Four[1]) && Name[2] == uint8_t(Four[2]) &&
         Name[3] == uint8_t(Four[3]);
}
// 8-byte header, or the 16-byte form when Size does not fit in 32 bits.
inline QByteArray AtomHeader(const TAtomName& Name, uint64_t Size) {
  QByteArray out;
  if (Size > 0xFFFFFFFFu) {
    PutBE32(out, 1);
    PutName(out, Name);
    PutBE64(out, Size);
  } else {
    PutBE32(out, uint32_t(Size));
    PutName(out, Name);
  }
  return out;
}
}  // namespace MP4Bytes

namespace MP4Walk {
struct THeader {
  TAtomName Name{};
  uint64_t Size = 0;
  bool Is64Bit = false;
  int64_t Start = 0;  // offset of the header
  int64_t HeaderSize() const { return Is64Bit ? 16 : 8; }
};

enum TFind { fFound, fNotFound, fCorrupt };

// Skips the rest of an atom whose header was just read.
void SkipBody(TStream& Stream, const THeader& Header);
void SeekForward(TStream& Stream, uint64_t Count);
// Reads headers (size-checked) from the position until one is named Wanted;
// with StopWhenSkipReachesEnd, also gives up once an atom just skipped
// reaches the stream's end.
TFind FindNext(TStream& Stream, const char* Wanted, bool StopWhenSkipReachesEnd, THeader& Header);
}  // namespace MP4Walk
