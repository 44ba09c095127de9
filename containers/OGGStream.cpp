#include "containers/OGGStream.h"

#include <algorithm>
#include <array>
#include <cstring>

// ---------------------------------------------------------------- checksum
namespace {
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 24;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
    table[i] = r;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

constexpr int64_t kChecksumOffset = 22;
constexpr int64_t kPageNumberOffset = 18;

uint32_t GetLE32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutLE32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = char((v >> (8 * i)) & 0xFF);
}

// Stores number and checksum into a whole page held in memory.
void RestampPage(QByteArray& page, uint32_t number) {
  PutLE32(page.data() + kPageNumberOffset, number);
  PutLE32(page.data() + kChecksumOffset, OggPageChecksum(page));
}

void SetLacing(TOggHeader& h, int first, int64_t bytes) {
  // bytes div 255 values of 255, then one of bytes mod 255.
  const int64_t full = bytes / 255;
  for (int64_t i = 0; i < full; ++i) h.LacingValues[first + i] = 255;
  h.LacingValues[first + full] = uint8_t(bytes % 255);
  h.Segments = uint8_t(first + full + 1);
}

void SetFullLacing(TOggHeader& h, int first, int64_t count) {
  for (int64_t i = 0; i < count; ++i) h.LacingValues[first + i] = 255;
  h.Segments = uint8_t(first + count);
}
}  // namespace

uint32_t OggCrcUpdate(uint32_t crc, const char* data, int64_t count) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  for (int64_t i = 0; i < count; ++i) crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ p[i]) & 0xFF];
  return crc;
}

uint32_t OggPageChecksum(const QByteArray& page) {
  if (page.size() < kOggBaseHeaderSize) return OggCrcUpdate(0, page.constData(), page.size());
  static const char kZero[4] = {0, 0, 0, 0};
  uint32_t crc = OggCrcUpdate(0, page.constData(), kChecksumOffset);
  crc = OggCrcUpdate(crc, kZero, 4);
  return OggCrcUpdate(crc, page.constData() + kChecksumOffset + 4, page.size() - kChecksumOffset - 4);
}

bool SetPageChecksum(TStream& Page, TOggHeader& Header) {
  Page.SetPosition(0);
  const QByteArray bytes = Page.ReadBytes(Page.Size());
  Header.Checksum = OggPageChecksum(bytes);
  char le[4];
  PutLE32(le, Header.Checksum);
  Page.SetPosition(kChecksumOffset);
  Page.WriteBuffer(le, 4);
  return true;
}

// ------------------------------------------------------------------ header
TOggHeader TOggHeader::FromBytes(const char* data, int64_t count) {
  unsigned char raw[kOggHeaderRecordSize] = {};
  std::memcpy(raw, data, size_t(std::clamp<int64_t>(count, 0, kOggHeaderRecordSize)));
  TOggHeader h;
  std::memcpy(h.ID, raw, 4);
  h.StreamVersion = raw[4];
  h.TypeFlag = raw[5];
  h.AbsolutePosition = int64_t(uint64_t(GetLE32(raw + 6)) | uint64_t(GetLE32(raw + 10)) << 32);
  h.Serial = GetLE32(raw + 14);
  h.PageNumber = GetLE32(raw + 18);
  h.Checksum = GetLE32(raw + 22);
  h.Segments = raw[26];
  std::memcpy(h.LacingValues, raw + 27, kOggMaxSegments);
  return h;
}

QByteArray TOggHeader::ToBytes() const {
  QByteArray out(kOggBaseHeaderSize + Segments, '\0');
  char* p = out.data();
  std::memcpy(p, ID, 4);
  p[4] = char(StreamVersion);
  p[5] = char(TypeFlag);
  PutLE32(p + 6, uint32_t(uint64_t(AbsolutePosition) & 0xFFFFFFFFu));
  PutLE32(p + 10, uint32_t(uint64_t(AbsolutePosition) >> 32));
  PutLE32(p + 14, Serial);
  PutLE32(p + 18, PageNumber);
  PutLE32(p + 22, Checksum);
  p[26] = char(Segments);
  std::memcpy(p + 27, LacingValues, Segments);
  return out;
}

bool TOggHeader::HasCapturePattern() const { return std::memcmp(ID, "OggS", 4) == 0; }

int64_t OggPageDataSize(const TOggHeader& header) {
  int64_t size = 0;
  for (int i = 0; i < header.Segments; ++i) size += header.LacingValues[i];
  return size;
}

int64_t OggPageHeaderSize(const TOggHeader& header) { return kOggBaseHeaderSize + header.Segments; }

int64_t OggPageSize(const TOggHeader& header) { return OggPageHeaderSize(header) + OggPageDataSize(header); }

// ------------------------------------------------------------------ reading
TOGGStream::TOGGStream(TStream* SourceStream) : FStream(SourceStream) {
  if (!FStream) return;
  const int64_t pos = FStream->Position();
  char raw[kOggHeaderRecordSize];
  const int64_t got = FStream->Read(raw, kOggHeaderRecordSize);
  FirstOGGHeader = TOggHeader::FromBytes(raw, got);
  FStream->SetPosition(pos);
}

// Reads the 27 header bytes and the lacing values at start; a header cut
// short by the end stays zero-filled.  True when it was complete.
bool TOGGStream::ReadHeaderAt(int64_t start, TOggHeader& header) {
  char raw[kOggHeaderRecordSize] = {};
  FStream->SetPosition(start);
  int64_t got = FStream->Read(raw, kOggBaseHeaderSize);
  const int64_t segments = got == kOggBaseHeaderSize ? static_cast<unsigned char>(raw[26]) : 0;
  const int64_t lacing = FStream->Read(raw + kOggBaseHeaderSize, segments);
  header = TOggHeader::FromBytes(raw, got + lacing);
  FLastHeader = header;
  return got == kOggBaseHeaderSize && lacing == segments;
}

// A page header stands at start: "OggS", version 0, all its lacing values.
bool TOGGStream::ReadPageAt(int64_t start, TOggHeader& header) {
  return ReadHeaderAt(start, header) && header.HasCapturePattern() && header.StreamVersion == 0;
}

// A whole page stands at start and its checksum is right.
bool TOGGStream::IsCheckedPageAt(int64_t start, TOggHeader& header) {
  if (!ReadPageAt(start, header) || OggPageSize(header) > FStream->Size() - start) return false;
  FStream->SetPosition(start);
  const QByteArray page = FStream->ReadBytes(OggPageSize(header));
  return page.size() == OggPageSize(header) && OggPageChecksum(page) == header.Checksum;
}

// Where the next page starts: at start when a page header stands there;
// otherwise bytes that are no page follow, which players pass over, and the
// next page is the first "OggS" after them that begins a whole page with a
// right checksum ("OggS" may stand in any bytes).  -1 when there is none
// within the bytes a search may read.
int64_t TOGGStream::FindPageFrom(int64_t start, TOggHeader& header) {
  if (ReadPageAt(start, header)) return start;
  constexpr int64_t kScanBlock = 65536;
  // Bytes searched and bytes of candidate pages checked: a file full of
  // false starts must not make every page read cost the whole file.
  constexpr int64_t kScanLimit = int64_t(16) << 20;
  int64_t checked = 0;
  const int64_t size = FStream->Size();
  for (int64_t at = start + 1; at + kOggBaseHeaderSize <= size && at - start < kScanLimit;) {
    FStream->SetPosition(at);
    const QByteArray block = FStream->ReadBytes(std::min(kScanBlock, size - at));
    if (block.size() < 4) return -1;
    for (qsizetype hit = block.indexOf("OggS"); hit >= 0; hit = block.indexOf("OggS", hit + 1)) {
      if (IsCheckedPageAt(at + hit, header)) return at + hit;
      if (header.HasCapturePattern()) checked += OggPageSize(header);
      if (checked > kScanLimit) return -1;
    }
    at += block.size() - 3;  // a pattern cut by the block's end is found in the next
  }
  return -1;
}

bool TOGGStream::CopyPage(TCopyForm form, TStream& target) {
  TOggHeader h;
  const int64_t start = FindPageFrom(FStream->Position(), h);
  if (start < 0) return false;
  FLastHeader = h;
  int64_t count = OggPageDataSize(h);
  FStream->SetPosition(start + OggPageHeaderSize(h));
  if (form == TCopyForm::WholePage) {
    FStream->SetPosition(start);
    count = OggPageSize(h);
  }
  if (count == 0) return true;  // a page without data adds nothing
  return target.CopyFrom(*FStream, count);
}

bool TOGGStream::GetNextPage(TStream& Stream) {
  if (!FStream || !CopyPage(TCopyForm::WholePage, Stream)) return false;
  ++LastPageQueried;
  return true;
}

bool TOGGStream::GetNextPageData(TStream& Stream) {
  if (!FStream || !CopyPage(TCopyForm::DataOnly, Stream)) return false;
  ++LastPageQueried;
  return true;
}

bool TOGGStream::GetNextPageHeader(TOggHeader& OggHeader, TStream* Stream) {
  if (!FStream) return false;
  const int64_t start = FStream->Position();
  ReadHeaderAt(start, OggHeader);
  if (!OggHeader.HasCapturePattern()) {
    FStream->SetPosition(start);
    return false;
  }
  FStream->SetPosition(start);
  if (Stream) {
    if (!Stream->CopyFrom(*FStream, OggPageSize(OggHeader))) return false;
  } else {
    FStream->SetPosition(start + OggPageSize(OggHeader));
  }
  ++LastPageQueried;
  return true;
}

bool TOGGStream::GetNextPageHeader(TOggHeader& Header) {
  if (!FStream) return false;
  const int64_t start = FStream->Position();
  ReadHeaderAt(start, Header);
  FStream->SetPosition(start + OggPageSize(Header));
  ++LastPageQueried;
  return true;
}

bool TOGGStream::FindPage(int64_t PageNumber, TCopyForm form, TStream& Stream) {
  LastPageQueried = PageNumber;
  if (!FStream) return false;
  const int64_t size = FStream->Size();
  int64_t start = 0;
  // Every page moves the walk on by at least its 27 header bytes.
  for (int64_t count = 1; start < size; ++count) {
    TOggHeader h;
    start = FindPageFrom(start, h);
    if (start < 0) {
      start = size;
      break;
    }
    if (count == PageNumber) {
      FStream->SetPosition(start);
      return CopyPage(form, Stream);
    }
    start += OggPageSize(h);
  }
  FStream->SetPosition(start);
  return false;
}

bool TOGGStream::GetPage(int64_t PageNumber, TStream& Stream) {
  return FindPage(PageNumber, TCopyForm::WholePage, Stream);
}

bool TOGGStream::GetPageData(int64_t PageNumber, TStream& Stream) {
  return FindPage(PageNumber, TCopyForm::DataOnly, Stream);
}

// ------------------------------------------------------------------ writing
bool TOGGStream::AppendPage(TOggHeader& header, TStream& data, int64_t dataSize, TStream& output) {
  // A page made from a template of another stream's header is a version 0
  // page, the only one the format has and the page walk reads.
  header.StreamVersion = 0;
  header.Checksum = 0;
  QByteArray page = header.ToBytes();
  const int64_t headerSize = page.size();
  page.resize(headerSize + dataSize);
  if (!data.ReadBuffer(page.data() + headerSize, dataSize)) return false;
  header.Checksum = OggPageChecksum(page);
  PutLE32(page.data() + kChecksumOffset, header.Checksum);
  return output.WriteBuffer(page);
}

namespace {
// Lacing of a page of a single packet with left bytes to go: a full page
// while more than one page's worth is left, else the packet's last page.
int64_t LaceOnePacket(TOggHeader& h, int64_t left) {
  if (left > kOggFullPageData) {
    SetFullLacing(h, 0, kOggFullPageSegments);
    return kOggFullPageData;
  }
  SetLacing(h, 0, left);
  return left;
}

// Lacing of the page that ends the first packet (t bytes of it left): it
// also carries as much of the second packet (r bytes) as 255 lacing values
// allow; the rest goes on on further pages.
int64_t LaceEndOfFirstPacket(TOggHeader& h, int64_t t, int64_t r) {
  SetLacing(h, 0, t);
  if (r <= 0) return t;
  const int first = h.Segments;
  if (first + r / 255 + 1 <= kOggMaxSegments) {
    SetLacing(h, first, r);
    return t + r;
  }
  SetFullLacing(h, first, kOggMaxSegments - first);
  return t + int64_t(kOggMaxSegments - first) * 255;
}
}  // namespace

int32_t TOGGStream::CreateTagStream(TStream& TagStream, TStream& OutputOGGStream, uint32_t StartPageNumber) {
  TOggHeader h = FirstOGGHeader;
  h.TypeFlag = 0;
  h.AbsolutePosition = 0;
  h.PageNumber = StartPageNumber;
  int32_t pages = 0;
  const int64_t size = TagStream.Size();
  while (TagStream.Position() < size) {
    std::memset(h.LacingValues, 0, sizeof h.LacingValues);
    const int64_t n = LaceOnePacket(h, size - TagStream.Position());
    if (!AppendPage(h, TagStream, n, OutputOGGStream)) return 0;
    ++pages;
    h.TypeFlag = kOggContinued;
    ++h.PageNumber;
  }
  return pages;
}

int32_t TOGGStream::CreateTagStream(TStream& TagStream, TStream& OutputOGGStream) {
  return CreateTagStream(TagStream, OutputOGGStream, 1);
}

int32_t TOGGStream::CreateTagStreamVorbis(int64_t TagSize, TStream& TagStream, TStream& OutputOGGStream) {
  TOggHeader h = FirstOGGHeader;
  h.TypeFlag = 0;
  h.AbsolutePosition = 0;
  const int64_t size = TagStream.Size();
  int64_t t = std::clamp<int64_t>(TagSize, 0, size - TagStream.Position());
  int32_t pages = 0;
  while (TagStream.Position() < size) {
    const int64_t left = size - TagStream.Position();
    std::memset(h.LacingValues, 0, sizeof h.LacingValues);
    int64_t n = 0;
    if (t > kOggFullPageData) {
      n = LaceOnePacket(h, t);
      t -= n;
    } else if (t > 0) {
      n = LaceEndOfFirstPacket(h, t, left - t);
      t = 0;
    } else {
      n = LaceOnePacket(h, left);
    }
    if (!AppendPage(h, TagStream, n, OutputOGGStream)) return 0;
    ++pages;
    h.TypeFlag = kOggContinued;
    ++h.PageNumber;
  }
  return pages;
}

// ------------------------------------------------------------- page sizes
int64_t TOGGStream::CalculateWrappedStreamSize(int64_t InputDataSize) const {
  int64_t total = 0;
  for (int64_t n = InputDataSize; n > 0;) {
    if (n > kOggFullPageData) {
      total += kOggBaseHeaderSize + kOggFullPageSegments + kOggFullPageData;
      n -= kOggFullPageData;
    } else {
      total += kOggBaseHeaderSize + n / 255 + 1 + n;
      n = 0;
    }
  }
  return total;
}

int64_t TOGGStream::CalculateWrappedStreamSizeVorbis(int64_t TagSize, int64_t InputDataSize) const {
  int64_t total = 0;
  int64_t n = InputDataSize;
  int64_t t = std::clamp<int64_t>(TagSize, 0, std::max<int64_t>(n, 0));
  while (n > 0) {
    if (t > kOggFullPageData) {
      total += kOggBaseHeaderSize + kOggFullPageSegments + kOggFullPageData;
      t -= kOggFullPageData;
      n -= kOggFullPageData;
    } else if (t > 0) {
      int64_t segments = t / 255 + 1;
      int64_t data = t;
      const int64_t r = n - t;
      if (r > 0 && segments + r / 255 + 1 <= kOggMaxSegments) {
        segments += r / 255 + 1;
        data += r;
      } else if (r > 0) {
        data += (kOggMaxSegments - segments) * 255;
        segments = kOggMaxSegments;
      }
      total += kOggBaseHeaderSize + segments + data;
      n -= data;
      t = 0;
    } else {
      return total + CalculateWrappedStreamSize(n);
    }
  }
  return total;
}

int64_t TOGGStream::CalculateWrappedStreamSizeEx(int64_t InputDataSize, int64_t MustFitSize,
                                                 int64_t& PaddingNeeded) const {
  int64_t total = 0;
  for (int64_t count = InputDataSize + MustFitSize; count > 0;) {
    if (count > kOggFullPageData || count < MustFitSize) {
      total += kOggBaseHeaderSize + kOggFullPageSegments + kOggFullPageData;
      // A setup packet longer than a page leaves no room: never negative.
      if (count < MustFitSize) PaddingNeeded = std::max<int64_t>(0, kOggFullPageData - MustFitSize);
      count -= kOggFullPageData;
    } else {
      total += kOggBaseHeaderSize + count / 255 + 1 + count;
      count = 0;
    }
  }
  return total;
}

// ------------------------------------------------------------- renumbering
// Copies the pages from the position to the end.  Only pages of
// FirstOGGHeader's serial are changed, so other logical streams (chained or
// multiplexed) keep their numbering.  A tail that is no whole page, such as
// a recording cut off mid-page, is copied as it stands.
bool TOGGStream::RenumberLoop(int64_t number, bool shift, TStream& Destination) {
  if (!FStream) return false;
  const int64_t size = FStream->Size();
  const uint32_t serial = FirstOGGHeader.Serial;
  uint32_t next = uint32_t(number);
  while (FStream->Position() < size) {
    const int64_t at = FStream->Position();
    TOggHeader h;
    const int64_t start = FindPageFrom(at, h);
    const int64_t pageSize = OggPageSize(h);
    FStream->SetPosition(at);
    if (start < 0 || pageSize > size - start) return Destination.CopyFrom(*FStream, size - at);
    if (start > at && !Destination.CopyFrom(*FStream, start - at)) return false;
    QByteArray page = FStream->ReadBytes(pageSize);
    if (page.size() != pageSize) return false;
    if (h.Serial == serial) RestampPage(page, shift ? h.PageNumber + uint32_t(number) : next++);
    if (!Destination.WriteBuffer(page)) return false;
  }
  return true;
}

bool TOGGStream::ReNumberPages(int64_t PageNumberStartsFrom, TStream& /*Source*/, TStream& Destination) {
  return RenumberLoop(PageNumberStartsFrom, false, Destination);
}

bool TOGGStream::ReNumberPagesTheora(int64_t PageNumberStartsFrom, TStream& /*Source*/, TStream& Destination) {
  return RenumberLoop(PageNumberStartsFrom, true, Destination);
}

bool TOGGStream::ReNumberPages(int64_t StartPageNumber, int64_t EndingPageNumber, TStream& Destination) {
  if (!FStream) return false;
  int64_t i = StartPageNumber;
  while (Destination.Position() < Destination.Size() || FStream->Position() < FStream->Size()) {
    const int64_t at = Destination.Position();
    const int64_t start = FStream->Position();
    TOggHeader h;
    if (!ReadPageAt(start, h)) return false;  // no page to renumber here
    FStream->SetPosition(start);
    QByteArray page = FStream->ReadBytes(OggPageSize(h));
    if (page.size() != OggPageSize(h)) return false;
    RestampPage(page, uint32_t(i));
    Destination.SetPosition(at);
    if (!Destination.WriteBuffer(page)) return false;
    ++i;
    if (EndingPageNumber != -1 && i > EndingPageNumber) break;
  }
  return true;
}

// ---------------------------------------------------------- page data reader
TOggPageData::TOggPageData(TMemoryStream& Collected, TOGGStream& Pages)
    : FCollected(Collected), FPages(Pages), FFile(*Pages.Stream()), FFileSize(FFile.Size()) {}

bool TOggPageData::AppendPage() {
  if (FFile.Position() >= FFileSize) return false;
  const int64_t pos = FCollected.Position();
  FCollected.SetPosition(FCollected.Size());
  const bool ok = FPages.GetNextPageData(FCollected);
  FCollected.SetPosition(pos);
  return ok;
}

bool TOggPageData::Ensure(int64_t count) {
  if (count - FCollected.Remaining() > FFileSize - FFile.Position()) return false;
  while (FCollected.Remaining() < count)
    if (!AppendPage()) return false;
  return true;
}

bool TOggPageData::ReadBytes(int64_t count, QByteArray& bytes) {
  if (!Ensure(count)) return false;
  bytes = FCollected.ReadBytes(count);
  return bytes.size() == count;
}

bool TOggPageData::ReadLE32(uint32_t& value) {
  char b[4];
  if (!Ensure(4) || !FCollected.ReadBuffer(b, 4)) return false;
  value = GetLE32(reinterpret_cast<const unsigned char*>(b));
  return true;
}

bool TOggPageData::Skip(int64_t count) {
  if (!Ensure(count)) return false;
  FCollected.Seek(count, soCurrent);
  return true;
}
