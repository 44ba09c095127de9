#pragma once
// The effects add-on: the volume effect.

#include "platform/audio/Bass.h"

constexpr DWORD BASS_FX_BFX_VOLUME = 0x10003;

// lChannel 0 = every channel (the global volume), n = channel n only.
// fVolume: 1 = unchanged, 2 = twice the amplitude; not negative.
struct BASS_BFX_VOLUME {
  int lChannel;
  float fVolume;
};

DWORD BASS_FX_GetVersion();
