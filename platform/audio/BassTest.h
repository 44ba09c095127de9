#pragma once
// Test hooks of the sound layer.

#include <QString>

// From now on the output device also writes what it plays to wavFile
// (16-bit stereo PCM at the output rate, the same saturated samples it
// plays; silence where the mix ran dry).  Replaces an earlier capture.
bool BASS_VV_StartCapture(const QString& wavFile);
// Completes the file's header; false when nothing was captured.
bool BASS_VV_StopCapture();
// The no-sound device consumes as fast as the mix is made instead of at the
// real pace (for tests that need only the output).  Never runs dry then.
void BASS_VV_SetFastNullDevice(bool fast);
