#pragma once
// How a save changes a file, worked out before anything is written: either
// the new tag overwrites the old one's room in place, or the file is rebuilt
// from pieces (new bytes, ranges of the old file, the tag) into a new file.
// The container rules (RIFF/WAVE, RF64, AIFF/AIFC, DSF) only plan; the
// writer carries the plan out.

#include "metadata/ID3v2Library.h"

#include <QByteArray>
#include <cstdint>
#include <vector>

struct TSavePiece {
  enum TKind { Literal, Copy, Tag } Kind = Literal;
  QByteArray Bytes;     // Literal
  int64_t From = 0;     // Copy: range of the old file
  int64_t Count = 0;    // Copy
  int64_t Padding = 0;  // Tag: zero bytes after the frames
};

struct TSavePlan {
  int Result = ID3V2LIBRARY_SUCCESS;  // not 0: the save is refused with it
  bool InPlace = false;
  bool Rebuild = false;
  bool MPEG = false;
  int64_t Offset = 0;   // in place: where the old tag starts
  int64_t Padding = 0;  // in place
  std::vector<TSavePiece> Pieces;
};

// The old tag's total size at the stream's position (0 when no "ID3"
// stands there), a version 2.4 footer included; the position is kept.
int64_t ExistingTagSize(TStream& stream);

// Chunk structure: every chunk ends inside the stream.
bool CheckWAVEStructure(TStream& stream);
bool CheckRF64Structure(TStream& stream);
bool CheckAIFFStructure(TStream& stream);
bool CheckDSFLength(TStream& stream);

// TagSize is the new tag without padding; OldTagSize the tag now in the
// chunk, bounded by the chunk.  Each answers a save result and fills plan.
int AddRIFFID3Chunk(TStream& stream, int64_t TagSize, int64_t Padding, TSavePlan& plan);
int GrowRIFFID3Chunk(TStream& stream, int64_t TagSize, int64_t Padding, int64_t OldTagSize, TSavePlan& plan);
int AddRF64ID3Chunk(TStream& stream, int64_t TagSize, int64_t Padding, TSavePlan& plan);
int GrowRF64ID3Chunk(TStream& stream, int64_t TagSize, int64_t Padding, int64_t OldTagSize, TSavePlan& plan);
int AddAIFFID3Chunk(TStream& stream, int64_t TagSize, int64_t Padding, TSavePlan& plan);
int GrowAIFFID3Chunk(TStream& stream, int64_t TagSize, int64_t Padding, int64_t OldTagSize, TSavePlan& plan);
int SaveDSFTag(TStream& stream, int64_t TagSize, TSavePlan& plan);

// The whole decision for a stream from its first bytes.
TSavePlan PlanTagSave(TStream& stream, int64_t TagSize, int64_t PaddingToWrite);
