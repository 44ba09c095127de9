#pragma once
// The output device and its two threads.
//
// The mixing thread renders each playing channel ahead into that channel's
// own buffer (BASS_CONFIG_BUFFER long) and runs the callbacks the renders
// find; the device thread takes from every buffer at the device's pace,
// sums, saturates to 16 bits and hands the result to ALSA, or, on the
// no-sound device, lets the clock consume it.  So a callback that blocks
// (the mixer's end sync waits for the main window) stops only the
// rendering: what is buffered goes on playing.
//
// Locks: a channel's Lock may be held when calling in here (never the
// other way round); callbacks run with no lock held.

#include "platform/audio/BassInternal.h"

#include <QString>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vvaudio {

class TSink;

class TDevice : public std::enable_shared_from_this<TDevice> {
 public:
  // nullDevice: no hardware, real pace.  error: the BASS code on failure.
  static std::shared_ptr<TDevice> Create(bool nullDevice, int rate, int& error);
  ~TDevice();
  TDevice(const TDevice&) = delete;
  TDevice& operator=(const TDevice&) = delete;

  // Stops both threads.  Waits for the mixing thread only when it is not
  // inside a callback (or is the calling thread); otherwise lets it go.
  void Shutdown();

  int Rate() const { return Rate_; }

  // Caller holds ch->Lock for these.
  // Starts (or resumes) ch; restart or a new start drops what was buffered.
  void Play(const std::shared_ptr<TChannel>& ch, bool restart, int bufferMs);
  // Drops what is buffered for ch (its heard position moves on at once).
  void Flush(TChannel* ch, int bufferMs);
  // Resets the part that carries ch to the device after ch moved.
  void ResetInput(TChannel* ch);

  // false when ch is not playing or paused.
  bool Pause(const TChannel* ch, int& error);
  void Stop(const TChannel* ch);
  DWORD Activity(const TChannel* ch);
  // The frame of ch being heard now; false when ch is not on the device.
  bool HeardPosition(const TChannel* ch, int64_t& frame);

  // Test hooks.
  bool StartCapture(const QString& wavFile);
  bool StopCapture();
  void SetFast(bool fast);

  struct TPlayback;
  TDevice(std::unique_ptr<TSink> sink, int rate);  // use Create

 private:
  void Start();
  void MixLoop();
  void DeviceLoop();
  void RenderBlock(const std::shared_ptr<TPlayback>& p);
  void RunDeferred(TDeferred& d, TChannel* owner);
  void FinishHeard(const std::shared_ptr<TChannel>& ch);
  std::shared_ptr<TPlayback> FindLocked(const TChannel* ch) const;
  int64_t Limit(const TPlayback& p) const;
  bool WantsRefill(const TPlayback& p) const;
  void RemoveLocked(const TChannel* ch);
  int64_t ConsumeLocked(std::vector<float>& mix, int64_t frames);
  int64_t ReadyLocked() const;
  // The device thread's steps.  Due*Locked give the frames to play now, 0
  // when there are none yet (they may wait on DevCv_ meanwhile).
  struct TSilentClock;
  bool PlayingLocked() const;
  void CaptureGapLocked(std::chrono::steady_clock::time_point idleSince, std::chrono::steady_clock::time_point now);
  int64_t DueFastLocked(std::unique_lock<std::mutex>& lk, std::vector<float>& mix);
  int64_t DueByClockLocked(std::unique_lock<std::mutex>& lk, TSilentClock& clock);
  void PlayBlockLocked(std::unique_lock<std::mutex>& lk, std::vector<float>& mix, std::vector<int16_t>& pcm,
                       int64_t due);

  std::unique_ptr<TSink> Sink_;
  const int Rate_;
  const int Block_;   // frames rendered at a time (10 ms)
  const int Period_;  // frames the device takes at a time (ALSA 20 ms, no-sound 40 ms)
  std::vector<float> MixBuf_;  // the mixing thread's

  mutable std::mutex Lock_;
  std::condition_variable MixCv_;  // the mixing thread: room in a buffer, or work
  std::condition_variable DevCv_;  // the device thread: something plays, or new data
  std::vector<std::shared_ptr<TPlayback>> Playbacks_;
  std::vector<std::shared_ptr<TChannel>> Heard_;  // channels whose end was heard
  bool Quit_ = false;
  bool InCallback_ = false;
  bool Fast_ = false;
  bool Starved_ = false;  // the no-sound clock waits for the mixing thread
  std::thread MixThread_;
  std::thread DevThread_;

  struct TCapture;
  std::unique_ptr<TCapture> Capture_;  // under Lock_
};

}  // namespace vvaudio
