#pragma once
// The encoder add-on: feeds a channel's decoded sound to a command-line
// encoder's standard input.  Not available yet: BASS_Encode_Start fails
// with BASS_ERROR_NOTAVAIL.

#include "platform/audio/Bass.h"

using HENCODE = DWORD;
using ENCODEPROC = void(HENCODE handle, DWORD channel, const void* buffer, DWORD length, void* user);

// cmdline: the encoder's path and its arguments by the Windows rules.
HENCODE BASS_Encode_Start(DWORD handle, const QString& cmdline, DWORD flags, ENCODEPROC* proc, void* user);
// handle: an encoder or the channel it encodes.
BOOL BASS_Encode_Stop(DWORD handle);
