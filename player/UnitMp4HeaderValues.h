#pragma once
// MediaInfo's entry values for a plain M4A file (AAC or ALAC), made from
// the numbers the MP4 audio reader takes from the file's own boxes.

#include "containers/Mp4AudioValues.h"
#include "platform/core/MediaInfoWorker.h"

#include <QIODevice>

// False, with values untouched, when the file is not such a file; the
// device is read from its start.
bool ReadMp4HeaderValues(QIODevice& file, TMediaInfoValues& values);
// The texts MediaInfo gives such numbers.
TMediaInfoValues Mp4AudioTexts(const TMp4AudioValues& numbers);
