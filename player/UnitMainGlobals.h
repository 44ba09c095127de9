#pragma once
// The program-wide values of the main unit that worker threads and sound
// callbacks reach.  Everything else of the main window is main-thread only.

#include "platform/win/Windows.h"

#include <QString>
#include <atomic>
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
extern std::atomic<uint32_t> RadioStream;  // stream of the station being played (set by the radio thread)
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
// The codes of WM_PLAYER_HUB (its wParam), with what lParam carries.  Always
// sent, never posted: a text given by pointer (8-bit, NUL-terminated) lives
// until the window has handled it.  The numbers are the message's own; the
// ones between are unused and handled as any unknown code (not at all).
enum class THubCode : WPARAM {
  ResetRadioDisplay = 0,         // 0; from the radio thread as each connection starts
  BufferingProgress = 2,         // the percent buffered, as a number
  StationName = 3,               // text: the "icy-name:" header, or the first HTTP header line
  Bitrate = 4,                   // text: "Bitrate: " + the "icy-br:" header
  StreamTitle = 7,               // text: the stream title of the station's metadata
  ConnectionStatus = 8,          // text: the connection's status line, from the download callback
  RepaintStations = 9,           // 0; the station plays
  StopConnectionAnimation = 10,  // not read; the connection has played or failed
  RadioLyric = 11,               // 0; once per connection, the lyric lookup of the radio title
  PlayNextFile = 13,             // 0; from the mixer's end-of-track callback
};
// The radio thread's way to run a function on the main thread (lParam: a
// std::function<void()>*), sent like the hub message.
constexpr UINT WM_RADIO_SYNC = WM_USER + 102;
