#pragma once
// The file stream creators of the format add-ons.  Each takes only its own
// format and fails with BASS_ERROR_FILEFORM for another one; their streams
// behave like those of BASS_StreamCreateFile.

#include "platform/audio/Bass.h"

HSTREAM BASS_AAC_StreamCreateFile(const QString& file, QWORD offset, QWORD length, DWORD flags);  // AAC, ADTS or in MP4
HSTREAM BASS_ALAC_StreamCreateFile(const QString& file, QWORD offset, QWORD length, DWORD flags);  // ALAC in MP4
HSTREAM BASS_FLAC_StreamCreateFile(const QString& file, QWORD offset, QWORD length, DWORD flags);  // native or Ogg FLAC
HSTREAM BASS_APE_StreamCreateFile(const QString& file, QWORD offset, QWORD length, DWORD flags);
HSTREAM BASS_AC3_StreamCreateFile(const QString& file, QWORD offset, QWORD length, DWORD flags);  // AC-3, E-AC-3
HSTREAM BASS_WV_StreamCreateFile(const QString& file, QWORD offset, QWORD length, DWORD flags);
// No OptimFROG decoder here: always fails, BASS_ERROR_FORMAT (or
// BASS_ERROR_FILEOPEN when the file cannot be opened).
HSTREAM BASS_OFR_StreamCreateFile(const QString& file, QWORD offset, QWORD length, DWORD flags);
HSTREAM BASS_SPX_StreamCreateFile(const QString& file, QWORD offset, QWORD length, DWORD flags);  // Speex in Ogg
HSTREAM BASS_TTA_StreamCreateFile(const QString& file, QWORD offset, QWORD length, DWORD flags);
HSTREAM BASS_OPUS_StreamCreateFile(const QString& file, QWORD offset, QWORD length, DWORD flags);  // Opus in Ogg
