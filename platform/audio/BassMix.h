#pragma once
// The mixer: a stream that mixes decoding channels, each resampled to the
// mixer's rate and brought to its channel count.

#include "platform/audio/Bass.h"

// BASS_Mixer_StreamCreate flags.
constexpr DWORD BASS_MIXER_POSEX = 0x2000;  // accepted: positions of sources are always the heard ones
constexpr DWORD BASS_MIXER_END = 0x10000;   // the mixer ends when its last playing source ends
// BASS_Mixer_StreamAddChannel flags.
constexpr DWORD BASS_MIXER_BUFFER = 0x2000;      // accepted: see BASS_MIXER_POSEX
constexpr DWORD BASS_MIXER_NORAMPIN = 0x800000;  // accepted: sources never ramp in
// BASS_STREAM_AUTOFREE: the source is freed when it has ended, after the
// mixer's end syncs have returned.

// freq: 8000..192000; chans: 1 or 2.  With BASS_STREAM_DECODE it is pulled
// with BASS_ChannelGetData instead of played.
HSTREAM BASS_Mixer_StreamCreate(DWORD freq, DWORD chans, DWORD flags);
// The source must be a decoding channel that is in no mixer.
BOOL BASS_Mixer_StreamAddChannel(HSTREAM handle, DWORD channel, DWORD flags);
BOOL BASS_Mixer_ChannelRemove(DWORD handle);
HSTREAM BASS_Mixer_ChannelGetMixer(DWORD handle);
