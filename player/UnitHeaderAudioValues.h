#pragma once
// MediaInfo's entry values for the files whose audio headers give them
// exactly (plain Ogg Vorbis and Opus, plain MP3, native FLAC, plain WAV and
// RF64), without MediaInfo.  The readers give numbers; the texts are made
// here, as MediaInfo writes them.

#include "platform/core/MediaInfoWorker.h"

#include <QString>

struct TMpegAudioValues;
struct TFlacAudioValues;

// False, with values untouched, when the file is none of those; the values
// are then MediaInfo's to read.
bool ReadHeaderAudioValues(const QString& fileName, TMediaInfoValues& values);

// The texts MediaInfo gives such numbers.
TMediaInfoValues MpegAudioTexts(const TMpegAudioValues& numbers);
// False when MediaInfo would give the stream no length.
bool FlacAudioTexts(const TFlacAudioValues& numbers, TMediaInfoValues& values);
