#pragma once
// MediaInfo's texts for the audio values that the WAV/RF64 reader takes
// from a file's own headers, made as MediaInfo makes them, so that an
// entry read without MediaInfo holds what it would have held.

#include "containers/WavAudioNumbers.h"
#include "platform/core/MediaInfoWorker.h"

#include <QString>
#include <cstdint>

// False, with values untouched, when the file is not a WAV or RF64 file
// whose values the reader knows.  The device is read from its start.
bool ReadHeaderValues(const QString& fileName, TMediaInfoValues& values);
bool ReadHeaderValues(QIODevice& file, TMediaInfoValues& values);
// The values of what the WAV reader found.
TMediaInfoValues WavValues(const TWavAudioNumbers& numbers);

// "BitRate/String" of a rate in bits per second; pcm: of a PCM stream, where
// MediaInfo keeps a decimal for a few CD-derived rates ("1 411.2 kb/s").
QString BitRateText(int64_t bitsPerSecond, bool pcm);
// MediaInfo's bit rate of plain PCM: within 2 % of a common rate, that rate.
int64_t RoundedPcmBitRate(int64_t bitsPerSecond);
// MediaInfo's whole milliseconds of a length: the nearest, a tie to even.
int64_t MediaInfoMilliseconds(double ms);
