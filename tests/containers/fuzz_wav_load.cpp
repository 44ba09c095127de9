// WAV reader on arbitrary bytes: every accessor of what was loaded.
#include "containers/WAVTagLibrary.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream stream(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  TWAVTag tag;
  // The result is ignored on purpose of coverage: the accessors below also run on a tag whose load
  // failed.
  tag.LoadFromStream(stream);
  QStringList list;
  for (const auto& f : tag.Frames) {
    f->GetAsText();
    // The same list is passed for each frame, so it may still hold the previous frame's entries on
    // entry.
    f->GetAsList(list);
    tag.ReadFrameByNameAsText(f->Name);
  }
  tag.BEXT.Description();
  tag.BEXT.UMID();
  tag.BEXT.CodingHistory();
  tag.CART.TagText();
  TCART_TIMER timer;
  // A CART chunk has eight post timers, numbered 0 to 7.
  for (int i = 0; i < 8; ++i) tag.CART.GetPostTimer(i, timer);
  tag.CalculateTagSize();
  return 0;
}
