#pragma once
// The numbers MediaInfo shows for the audio of a plain WAV or RF64 file of
// integer or float PCM, read from its "fmt " chunk and the size of its
// "data" chunk.  MediaInfo also looks into the first samples for DTS and,
// at 48 kHz with two channels or more, for SMPTE ST 337 (AC-3 and others)
// carried as PCM: a file that may hold either is not plain, nor is any
// layout these rules do not know.  The first samples are also looked
// through for AC-3 carried as PCM at any rate, where MediaInfo would not
// look: such files are rare and MediaInfo reads them right either way.

#include <QIODevice>
#include <QString>
#include <cstdint>

struct TWavAudioNumbers {
  bool Float = false;  // IEEE float samples, else integer PCM
  bool Extensible = false;  // the format chunk is WAVE_FORMAT_EXTENSIBLE
  int Channels = 0;
  int64_t SampleRate = 0;
  int BitsPerSample = 0;
  int64_t BytesPerSecond = 0;
  int64_t DataSize = 0;  // bytes of samples
};

// False, with numbers untouched, when the file is not such a file.
bool ReadWavAudioNumbers(const QString& fileName, TWavAudioNumbers& numbers);
// The same over an open, seekable device.
bool ReadWavAudioNumbers(QIODevice& file, TWavAudioNumbers& numbers);

// Bytes from the start of the samples looked through for sync words.
// MediaInfo finds DTS that starts within about the first megabyte of the
// samples and not later; twice that is looked through here.
constexpr int64_t kWavSyncScanBytes = 2 * 1024 * 1024;
// Whether the bytes hold, at any offset, the start of a DTS frame or of an
// IEC 61937 preamble (AC-3 and others carried as PCM).
bool MayHoldSyncWord(const uint8_t* data, int64_t size);
