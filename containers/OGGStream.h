#pragma once
// Ogg pages (RFC 3533) over a seekable stream: reading, cutting packets into
// pages, checksums and renumbering.  Knows nothing of what the packets mean.

#include "platform/core/Stream.h"

#include <QByteArray>
#include <cstdint>

constexpr int64_t kOggBaseHeaderSize = 27;
constexpr int kOggMaxSegments = 255;
constexpr int64_t kOggHeaderRecordSize = kOggBaseHeaderSize + kOggMaxSegments;  // 282
constexpr int64_t kOggFullPageSegments = 17;
constexpr int64_t kOggFullPageData = kOggFullPageSegments * 255;  // 4,335
constexpr int64_t kOggMaxPageSize = kOggHeaderRecordSize + 255 * 255;

// Header type flags.
constexpr uint8_t kOggContinued = 1;
constexpr uint8_t kOggFirstPage = 2;
constexpr uint8_t kOggLastPage = 4;

// The page header as stored, followed by room for every lacing value.
struct TOggHeader {
  char ID[4] = {0, 0, 0, 0};
  uint8_t StreamVersion = 0;
  uint8_t TypeFlag = 0;
  int64_t AbsolutePosition = 0;  // granule position
  uint32_t Serial = 0;
  uint32_t PageNumber = 0;
  uint32_t Checksum = 0;
  uint8_t Segments = 0;
  uint8_t LacingValues[kOggMaxSegments] = {};

  // Missing bytes (count below 282) stay 0.
  static TOggHeader FromBytes(const char* data, int64_t count);
  // The 27 header bytes and the Segments lacing values.
  QByteArray ToBytes() const;
  bool HasCapturePattern() const;
  // The page's last packet goes on on the next page.
  bool EndsInsidePacket() const { return Segments > 0 && LacingValues[Segments - 1] == 255; }
};

int64_t OggPageDataSize(const TOggHeader& header);
int64_t OggPageHeaderSize(const TOggHeader& header);
int64_t OggPageSize(const TOggHeader& header);
// The Ogg CRC-32 (polynomial 0x04C11DB7, MSB first, no reflection, no final xor).
uint32_t OggCrcUpdate(uint32_t crc, const char* data, int64_t count);
// Page holds exactly one page whose checksum bytes are 0; stores the checksum
// at byte 22 (low byte first) and in Header.  Position ends at byte 26.
bool SetPageChecksum(TStream& Page, TOggHeader& Header);
// The checksum of a whole page in memory, computed with bytes 22..25 as zero.
uint32_t OggPageChecksum(const QByteArray& page);

class TOGGStream {
 public:
  // Keeps SourceStream (not owned; may be null for size calculations only)
  // and reads the 282 bytes at its position into FirstOGGHeader.
  explicit TOGGStream(TStream* SourceStream);

  bool GetPage(int64_t PageNumber, TStream& Stream);
  bool GetPageData(int64_t PageNumber, TStream& Stream);
  // The page at the position; where bytes that are no page stand there, the
  // next page after them (see FindPageFrom).
  bool GetNextPage(TStream& Stream);
  bool GetNextPageData(TStream& Stream);
  // False (position restored) when the page does not begin with "OggS";
  // copies the page into Stream, or skips it when Stream is null.
  bool GetNextPageHeader(TOggHeader& OggHeader, TStream* Stream);
  // Reads the header at the position and skips the page.
  bool GetNextPageHeader(TOggHeader& Header);

  // Wraps TagStream from its position to its end as one packet; the number
  // of pages appended to OutputOGGStream, 0 after an error.
  int32_t CreateTagStream(TStream& TagStream, TStream& OutputOGGStream, uint32_t StartPageNumber);
  int32_t CreateTagStream(TStream& TagStream, TStream& OutputOGGStream);
  // Two packets: the first TagSize bytes, then the rest of TagStream.
  int32_t CreateTagStreamVorbis(int64_t TagSize, TStream& TagStream, TStream& OutputOGGStream);

  int64_t CalculateWrappedStreamSize(int64_t InputDataSize) const;
  int64_t CalculateWrappedStreamSizeVorbis(int64_t TagSize, int64_t InputDataSize) const;
  int64_t CalculateWrappedStreamSizeEx(int64_t InputDataSize, int64_t MustFitSize,
                                       int64_t& PaddingNeeded) const;

  // Copies every page from the object's stream position to Destination with
  // new sequence numbers from PageNumberStartsFrom; bytes between pages are
  // copied as they stand.
  bool ReNumberPages(int64_t PageNumberStartsFrom, TStream& Source, TStream& Destination);
  // Shifts the page numbers of FirstOGGHeader's logical stream only.
  bool ReNumberPagesTheora(int64_t PageNumberStartsFrom, TStream& Source, TStream& Destination);
  // Renumbers pages in place, StartPageNumber up to EndingPageNumber (-1: all).
  bool ReNumberPages(int64_t StartPageNumber, int64_t EndingPageNumber, TStream& Destination);

  // The header of the page read last.
  const TOggHeader& LastHeader() const { return FLastHeader; }
  TStream* Stream() const { return FStream; }

  int64_t LastPageQueried = 0;
  TOggHeader FirstOGGHeader;

 private:
  enum class TCopyForm { WholePage, DataOnly };
  bool ReadHeaderAt(int64_t start, TOggHeader& header);
  bool ReadPageAt(int64_t start, TOggHeader& header);
  bool IsCheckedPageAt(int64_t start, TOggHeader& header);
  int64_t FindPageFrom(int64_t start, TOggHeader& header);
  bool CopyPage(TCopyForm form, TStream& target);
  bool FindPage(int64_t PageNumber, TCopyForm form, TStream& Stream);
  bool AppendPage(TOggHeader& header, TStream& data, int64_t dataSize, TStream& output);
  bool RenumberLoop(int64_t number, bool shift, TStream& Destination);

  TStream* FStream;
  TOggHeader FLastHeader;
};

// The data of consecutive pages read as one byte sequence (a packet that
// spans pages): the next page's data is appended to Collected whenever a
// read needs more than has been collected.  A count beyond what the file
// still holds is refused before anything is read.
class TOggPageData {
 public:
  TOggPageData(TMemoryStream& Collected, TOGGStream& Pages);
  bool AppendPage();
  bool Ensure(int64_t count);
  bool ReadBytes(int64_t count, QByteArray& bytes);
  bool ReadLE32(uint32_t& value);
  bool Skip(int64_t count);

 private:
  TMemoryStream& FCollected;
  TOGGStream& FPages;
  TStream& FFile;
  const int64_t FFileSize;
};
