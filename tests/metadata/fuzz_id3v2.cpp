// The ID3v2 reader and every frame accessor on arbitrary bytes.
#include "metadata/ID3v2Library.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream stream(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  TID3v2Tag tag;
  tag.LoadFromStream(stream);
  for (int i = 0; i < tag.FrameCount(); ++i) {
    QStringList list;
    TLanguageID language;
    QString description, mime;
    int type = 0, encoding = 0;
    // The second argument alternates with the index, so both of its values meet loaded frames.
    tag.GetUnicodeText(i, i % 2 == 0);
    tag.GetUnicodeTextMultiple(i, list);
    tag.GetUnicodeContent(i, language, description);
    TMemoryStream picture;
    tag.GetUnicodeCoverPictureStream(i, picture, mime, description, type);
    const uint8_t *bytes, *mimeBytes, *descriptionBytes;
    int64_t length = 0;
    // Reading the first and last byte makes a sanitizer report a pointer or length that reaches
    // outside the frame. An empty picture has no byte to read, hence the length check.
    if (tag.GetCoverPictureInfoPointer(i, bytes, length, mimeBytes, descriptionBytes, encoding, type) && length > 0)
      (void)(bytes[0] + bytes[length - 1]);
    // This comes last so that the accessors above work on the frame as it was loaded.
    tag.Frames[i]->DeCompress();
  }
  return 0;
}
