#pragma once
// APEv2 tags (versions 1.0 and 2.0) at the end of audio files.

#include "platform/core/Stream.h"

#include <QString>
#include <cstdint>

// "1023 Byte", "1.50 KB", ... (two decimals, four significant digits).
QString SizeToText(int64_t size);
// Reads 8 bytes at the stream's position: are they "APETAGEX"?
bool CheckAPEv2ID(TStream& stream);
