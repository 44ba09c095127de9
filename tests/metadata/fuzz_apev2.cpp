// The APEv2 reader, its item accessors and the writer's checks of an old
// tag on arbitrary bytes.
#include "metadata/APEv2Library.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  TMemoryStream stream(input);
  TAPEv2Tag tag;
  tag.LoadFromStream(stream);
  for (int i = 0; i < tag.Count(); ++i) {
    QStringList list;
    tag.Frames[i]->GetAsText();
    tag.Frames[i]->GetAsList(list);
    tag.Frames[i]->IsCoverArt();
    TMemoryStream picture;
    TAPEv2PictureFormat format;
    QString description;
    tag.GetCoverArtFromFrame(i, picture, format, description);
  }
  tag.ReadFrameByNameAsText(QStringLiteral("Title"));
  tag.AddTextFrame(QStringLiteral("Title"), QStringLiteral("fuzz"));
  TMemoryStream target(input);
  tag.SaveToStream(target);
  return 0;
}
