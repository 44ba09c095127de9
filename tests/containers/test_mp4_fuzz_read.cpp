// Fuzz target: any bytes through the item list reader and every view.
#include "containers/MP4TagLibrary.h"

#include <cstddef>
#include <cstdint>

// Feeds arbitrary bytes to LoadFromStream, then calls the text, number, list and size readers on
// whatever was parsed. Their results are ignored, because a crash or sanitizer report is the
// signal; returning 0 tells libFuzzer the input was handled.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMP4Tag tag;
  TMemoryStream stream(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
  tag.LoadFromStream(stream);
  for (const auto& atom : tag.Atoms) {
    QString name, mean;
    atom->GetAsCommonText(name, mean);
    uint32_t low = 0, high = 0;
    atom->GetAsInteger48(low);
    atom->GetAsInteger64(low, high);
    QStringList list;
    atom->GetAsList(list);
    for (const auto& d : atom->Datas) d->GetAsInteger();
    atom->CalculateAtomSize();
  }
  tag.GetGenre();
  tag.GetTrack();
  tag.GetTotalDiscs();
  tag.GetMediaType();
  tag.GetPurchaseCountry();
  tag.CoverArtCount();
  tag.CalculateSize();
  return 0;
}
