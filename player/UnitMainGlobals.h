#pragma once
// The program-wide values of the main unit that worker threads and sound
// callbacks reach.  Everything else of the main window is main-thread only.

#include "platform/win/Windows.h"

#include <QString>
#include <cstdint>
#include <mutex>

class TMusicPlayer;

// One radio recording file.
struct TRadioRecordInfo {
  QString FileName;
  QString Title;
  QString Artist;
};

extern TMusicPlayer* MusicPlayer;      // the one playback engine, owned by the main window
extern HWND MainWindowHandle;          // receives the hub message from other threads
extern uint32_t RadioStream;           // stream of the station being played
extern uint32_t RadioEncoder;          // encoder of a running encoded recording
// IsRecording and RawRecordInfo are shared with the download callback
// under RecordLock.
extern std::mutex RecordLock;
extern bool IsRecording;
extern TRadioRecordInfo RawRecordInfo;
// Radio recording: the running recording keeps the raw stream (under
// RecordLock).
extern bool IsRawRecording;
// The download callback's part of a raw recording: appends the block to
// RawRecordInfo's file while a raw recording runs.
void AppendRawRecordData(const void* buffer, uint32_t length);

// The hub message and its codes.
constexpr UINT WM_PLAYER_HUB = WM_USER + 101;
