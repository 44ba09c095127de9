/*
 * Packs the texts of a playlist entry into one reference-counted block and takes them out again.
 * SetText gathers the current texts with one replaced and hands them to SetUtf8Texts, which builds
 * a fresh block of end offsets followed by the joined bytes. Reading goes the other way: Utf8
 * finds a text's bounds through End and Bytes, and Text decodes them. FBlock, FCount and FWide
 * describe one layout together and must change together.
 */
#include "metadata/UnitTagTypes.h"

#include <QStringDecoder>
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {
constexpr uint32_t kNarrowLimit = 0xFFFF;  // bytes of texts that 16-bit ends can reach

// A byte-order mark at the start of a text is one of its characters;
// QString::fromUtf8 would drop it.
QString DecodeUtf8(QByteArrayView bytes) {
  if (!bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes);
  // The stateless decoder with ConvertInitialBom keeps the mark as U+FEFF, so such a text survives
  // being read and stored again.
  QStringDecoder decoder(QStringConverter::Utf8,
                         QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
  return decoder.decode(bytes);
}
}  // namespace

// The count starts at 1 for the object under construction; get() points just past it.
TPlayItem::TSharedBlock::TSharedBlock(size_t size) : FHead(static_cast<char*>(::operator new(kHead + size))) {
  new (FHead) std::atomic<uint32_t>(1);
}

// Relaxed order is enough, since other holds a reference during the copy and the count cannot
// reach zero meanwhile.
TPlayItem::TSharedBlock::TSharedBlock(const TSharedBlock& other) noexcept : FHead(other.FHead) {
  if (FHead) reinterpret_cast<std::atomic<uint32_t>*>(FHead)->fetch_add(1, std::memory_order_relaxed);
}

TPlayItem::TSharedBlock& TPlayItem::TSharedBlock::operator=(const TSharedBlock& other) noexcept {
  // Compares blocks, not objects, so two owners of one block also skip the work.
  if (FHead == other.FHead) return *this;
  TSharedBlock copy(other);
  return *this = std::move(copy);
}

TPlayItem::TSharedBlock& TPlayItem::TSharedBlock::operator=(TSharedBlock&& other) noexcept {
  if (this == &other) return *this;
  Release();
  FHead = std::exchange(other.FHead, nullptr);
  return *this;
}

void TPlayItem::TSharedBlock::Release() noexcept {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
  if (!FHead) return;
  // The last owner frees it, after every other owner's reads.
  if (reinterpret_cast<std::atomic<uint32_t>*>(FHead)->fetch_sub(1, std::memory_order_acq_rel) == 1)
    ::operator delete(FHead);
  FHead = nullptr;
}

TPlayItem::TPlayItem(const TPlayItem& other) { *this = other; }

TPlayItem& TPlayItem::operator=(const TPlayItem& other) {
  if (this == &other) return *this;
  PlayCount = other.PlayCount;
  Stars = other.Stars;
  StartPos = other.StartPos;
  Duration = other.Duration;
  EndPos = other.EndPos;
  FBlock = other.FBlock;
  FCount = other.FCount;
  FWide = other.FWide;
  return *this;
}

TPlayItem& TPlayItem::operator=(TPlayItem&& other) noexcept {
  PlayCount = other.PlayCount;
  Stars = other.Stars;
  StartPos = other.StartPos;
  Duration = other.Duration;
  EndPos = other.EndPos;
  FBlock = std::move(other.FBlock);
  // The count must drop to zero along with the block, or Utf8 on the moved-from entry would read
  // offsets through a null pointer.
  FCount = std::exchange(other.FCount, uint8_t(0));
  FWide = std::exchange(other.FWide, false);
  return *this;
}

// Gives the offset just past text i, counted from Bytes(). The caller keeps i below FCount; it is
// not checked here.
uint32_t TPlayItem::End(int i) const {
  if (FWide) {
    uint32_t end;
    std::memcpy(&end, FBlock.get() + 4 * i, 4);
    return end;
  }
  uint16_t end;
  std::memcpy(&end, FBlock.get() + 2 * i, 2);
  return end;
}

const char* TPlayItem::Bytes() const { return FBlock.get() + FCount * (FWide ? 4 : 2); }

// With "a.mp3" and "Bob" the ends are 5 and 9: field 1 starts at 5 + 1 = 6 and is 3 bytes long.
// Bounds come from the offsets, so a "|" inside a text does no harm. The view points into the
// block and must not outlive it.
QByteArrayView TPlayItem::Utf8(TText field) const {
  const int i = int(field);
  if (i >= FCount) return {};
  const uint32_t start = i == 0 ? 0 : End(i - 1) + 1;
  return QByteArrayView(Bytes() + start, End(i) - start);
}

QString TPlayItem::Text(TText field) const { return DecodeUtf8(Utf8(field)); }

void TPlayItem::SetText(TText field, const QString& text) {
  const int i = int(field);
  if (text.isEmpty() && i >= FCount) return;
  const QByteArray bytes = text.toUtf8();
  QByteArrayView texts[kTextCount];
  // Setting Title (3) on an entry with two texts gives a count of 4; Utf8 answers empty for the
  // gap at 2.
  const int count = std::max(FCount, uint8_t(i + 1));
  for (int k = 0; k < count; ++k) texts[k] = k == i ? QByteArrayView(bytes) : Utf8(TText(k));
  SetUtf8Texts(texts, count);
}

void TPlayItem::SetUtf8Texts(const QByteArrayView* texts, int count) {
  // Trailing empty texts take no room.
  while (count > 0 && texts[count - 1].isEmpty()) --count;
  uint32_t size = 0;
  for (int k = 0; k < count; ++k) size += uint32_t(texts[k].size()) + (k > 0 ? 1 : 0);
  // The last end offset equals size, separators included, so this one test covers them all: 65535
  // still fits 16 bits, 65536 does not.
  const bool wide = size > kNarrowLimit;
  const size_t table = size_t(count) * (wide ? 4 : 2);
  // Built aside first: the texts may be views into the old block.
  TSharedBlock block = count > 0 ? TSharedBlock(table + size) : TSharedBlock();
  char* out = block.get() + table;
  uint32_t at = 0;
  for (int k = 0; k < count; ++k) {
    if (k > 0) out[at++] = '|';
    if (!texts[k].isEmpty()) std::memcpy(out + at, texts[k].data(), size_t(texts[k].size()));
    at += uint32_t(texts[k].size());
    if (wide) {
      std::memcpy(block.get() + 4 * k, &at, 4);
    } else {
      const uint16_t end = uint16_t(at);
      std::memcpy(block.get() + 2 * k, &end, 2);
    }
  }
  // Views into the old block may dangle from here on, so texts must not be read after this line.
  FBlock = std::move(block);
  FCount = uint8_t(count);
  FWide = wide;
}
