#pragma once
// MediaInfo's entry values for the files whose own headers give them
// exactly (plain Ogg Vorbis and Opus, plain MP3, native FLAC, plain WAV and
// RF64), without MediaInfo.  The container readers give numbers; the texts
// are made here, by one set of rules, as MediaInfo writes them.

#include "platform/core/MediaInfoWorker.h"

#include <QIODevice>
#include <QString>
#include <cstdint>

class TStream;
struct TFlacAudioValues;
struct TMp4AudioValues;
struct TMpegAudioValues;
struct TOggAudioValues;
struct TWavAudioNumbers;

// False, with values untouched, when the file is none of those; the values
// are then MediaInfo's to read.
bool ReadHeaderAudioValues(const QString& fileName, TMediaInfoValues& values);
// The same on a file opened for reading (at any position); the tag reader
// can read the same open file after it.
bool ReadHeaderAudioValues(TStream& file, TMediaInfoValues& values);
// The same for WAV and RF64 alone; the device is read from its start.
bool ReadHeaderValues(const QString& fileName, TMediaInfoValues& values);
bool ReadHeaderValues(QIODevice& file, TMediaInfoValues& values);

// The values of what each reader found.  False where MediaInfo would give
// the stream no length (the values are then left untouched).
bool OggAudioTexts(const TOggAudioValues& numbers, TMediaInfoValues& values);
TMediaInfoValues MpegAudioTexts(const TMpegAudioValues& numbers);
bool FlacAudioTexts(const TFlacAudioValues& numbers, TMediaInfoValues& values);
TMediaInfoValues WavValues(const TWavAudioNumbers& numbers);
TMediaInfoValues Mp4AudioTexts(const TMp4AudioValues& numbers);
// A plain M4A file (AAC or ALAC); false, with values untouched, when the
// file is not such a file.  The device is read from its start.
bool ReadMp4HeaderValues(QIODevice& file, TMediaInfoValues& values);

// "BitRate/String" of a rate in bits per second ("112 kb/s"); pcm: of a PCM
// stream, where MediaInfo keeps a decimal for a few CD-derived rates
// ("1 411.2 kb/s").
QString MediaInfoBitRateText(int64_t bitsPerSecond, bool pcm = false);
// "Duration/String3" of a length in milliseconds ("00:03:25.040").
QString MediaInfoDurationText(int64_t ms);
// "Channel(s)/String" of a channel count ("2 channels").
QString MediaInfoChannelsText(int channels);

// How MediaInfo makes whole milliseconds of a length.  Most parsers fill it
// as a number printed with no decimals, which the C library rounds to the
// nearest, a tie to even; the Ogg parser rounds it to an integer itself
// first, a tie up.
enum class TMsRounding { Printed, TieUp };
int64_t MediaInfoMilliseconds(double ms, TMsRounding rounding = TMsRounding::Printed);
// MediaInfo's bit rate of plain PCM: within 2 % of a common rate, that rate.
int64_t RoundedPcmBitRate(int64_t bitsPerSecond);
