// ASF header parser: a header that parses is edited and rebuilt, and the
// rebuilt header must parse to the same attribute list.
#include "platform/wmf/AsfHeader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  // A whole file as input: its header is what the editor would read.
  if (bytes.size() >= 24) {
    uint64_t declared = 0;
    for (int i = 8; i-- > 0;) declared = (declared << 8) | static_cast<unsigned char>(bytes[16 + i]);
    if (declared < static_cast<uint64_t>(bytes.size())) bytes.truncate(static_cast<qsizetype>(declared));
  }
  TAsfHeader h;
  if (!h.Parse(bytes, bytes.size() + 100)) return 0;
  if (h.Count() > 14) h.Delete(h.Count() - 1);
  h.Add(QStringLiteral("Title"), WMT_TYPE_STRING, 0, QByteArray("a\0b\0", 4), nullptr);
  h.Add(QStringLiteral("WM/Flag"), WMT_TYPE_BOOL, 0, QByteArray("\1\0\0\0", 4), nullptr);
  h.Add(QStringLiteral("WM/Flag"), WMT_TYPE_BOOL, 3, QByteArray("\1\0\0\0", 4), nullptr);
  const QByteArray built = h.Build();
  TAsfHeader back;
  if (!back.Parse(built, h.NewFileSize(built)) || back.Count() != h.Count()) std::abort();
  for (int i = 0; i < back.Count(); ++i) {
    const TAsfAttribute* a = back.At(i);
    const TAsfAttribute* b = h.At(i);
    // Derived values follow the header (its size, its pictures).
    if (a->Name != b->Name || a->Type != b->Type || (!a->Derived() && a->Value != b->Value)) std::abort();
  }
  return 0;
}
