#pragma once
// The encoder add-on: feeds a channel's decoded sound to a command-line
// encoder's standard input.
//
// The encoder gets a WAV header whose RIFF and data sizes are 0xFFFFFFFF
// (so it reads to the end of its input), then 16-bit PCM at the channel's
// own rate and channel count, taken after the channel's effects and before
// its volume.  It runs without a shell, with LC_ALL=C.UTF-8, its output
// going to /dev/null; the end of its error output is kept for
// BASS_Encode_GetExit.  A writer thread feeds it, so a slow encoder never
// holds up playback; an encoder that exits early is no longer fed.

#include "platform/audio/Bass.h"

#include <QStringList>

using HENCODE = DWORD;
using ENCODEPROC = void(HENCODE handle, DWORD channel, const void* buffer, DWORD length, void* user);

// cmdline: the encoder's path and its arguments by the Windows rules.  Only
// encoders that read standard input are supported: proc must be null.
// Fails with BASS_ERROR_CREATE when the program cannot be started.
HENCODE BASS_Encode_Start(DWORD handle, const QString& cmdline, DWORD flags, ENCODEPROC* proc, void* user);
// handle: an encoder or the channel it encodes (then all of its encoders).
// Closes the encoder's input once what was queued is written and waits for
// it to exit; one that has not exited 0.7 s later gets SIGTERM, and
// 0.3 s after that SIGKILL (its process group both
// times), so that a stop never hangs on an encoder.  Freeing the channel
// lets the encoder finish on its own, without a bound until BASS_Free,
// which then waits for it within the same bounds.
BOOL BASS_Encode_Stop(DWORD handle);
// BASS_ACTIVE_PLAYING while the encoder takes data; BASS_ACTIVE_STOPPED
// (error BASS_ERROR_ENDED) once it has exited or refused its input, and
// for an unknown or stopped handle (BASS_ERROR_HANDLE).
DWORD BASS_Encode_IsActive(DWORD handle);

// How an encoder ended.
struct TEncodeExit {
  bool Ended = false;      // false while the encoder runs
  int Status = 0;          // its exit code, or 128 + the signal that ended it
  QStringList ErrorLines;  // the last lines of its standard error
};
// The end of a running encoder, or of one that BASS_Encode_Stop (or the
// freeing of its channel) has finished lately.  False for a handle never
// started or long forgotten.
BOOL BASS_Encode_GetExit(HENCODE handle, TEncodeExit* exit);
