/*
 * Gives the shared values their idle start: no engine, window, stream or recording.
 */
#include "player/UnitMainGlobals.h"

TMusicPlayer* MusicPlayer = nullptr;
HWND MainWindowHandle = 0;
std::atomic<uint32_t> RadioStream{0};
uint32_t RadioEncoder = 0;
std::mutex RecordLock;
bool IsRecording = false;
TRadioRecordInfo RawRecordInfo;
