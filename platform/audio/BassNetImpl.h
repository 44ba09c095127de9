#pragma once
// URL streams: a download thread (libcurl) fills a byte buffer with the
// audio bytes of the answer, a decode thread (FFmpeg) turns them into
// float frames, and the channel hands those frames out.
//
// Lock order: the channel's Lock, then TNetShared::M.  User callbacks
// (download proc, META syncs) run with no lock held.

#include "platform/audio/BassInternal.h"

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vvaudio {

// What the channel, its download thread and its decode thread share.
struct TNetShared {
  std::mutex M;
  std::condition_variable Cv;  // any change below

  bool Stop = false;          // the stream was freed (or never made)
  bool HeadersDone = false;   // the audio answer's headers are in
  bool DownloadEnded = false; // the transfer is over, for whatever reason
  int Error = 0;              // why the connection failed, a BASS code
  int Workers = 0;            // threads still running
  int InCallback = 0;         // of them, inside a user callback
  std::vector<std::thread::id> WorkerIds;
  // The download's open sockets: a stop shuts them down, so that the
  // transfer ends at once rather than at its next progress call.
  std::vector<int> Sockets;

  // The audio bytes not yet decoded.
  std::vector<char> Ring;
  size_t RingHead = 0;
  size_t RingSize = 0;
  int64_t Downloaded = 0;
  int64_t Consumed = 0;
  int64_t ContentLength = -1;

  QByteArray Status;       // the final answer's status line
  QByteArray HeaderList;   // NUL-terminated lines, status line first, ended by an empty one
  QByteArray ContentType;
  bool Icy = false;        // the status line began with "ICY"
  std::deque<QByteArray> Metas;  // metadata texts seen, newest last (pointers stay valid)

  // Decoded frames waiting for the channel.
  std::vector<float> Pcm;
  size_t PcmHead = 0;       // floats already taken
  bool DecodeEnded = false;

  DWORD Channel = 0;  // the handle, once registered

  // Until the open has returned, every wait for bytes ends by the deadline
  // or once the opening thread's stop is set.
  bool Opening = true;
  std::chrono::steady_clock::time_point OpenDeadline = std::chrono::steady_clock::time_point::max();
  std::shared_ptr<const std::atomic<bool>> OpenStop;
  // Caller holds M: waits for pred, in slices while opening; false when
  // the open is over time or stopped (Error set).
  template <class Pred>
  bool WaitWhileOpening(std::unique_lock<std::mutex>& lk, Pred pred);

  size_t Capacity() const { return Ring.size(); }
  // Caller holds M.
  size_t TakeLocked(char* out, size_t n);
  size_t PutLocked(const char* in, size_t n);
};

constexpr auto kOpenStopSlice = std::chrono::milliseconds(20);

template <class Pred>
bool TNetShared::WaitWhileOpening(std::unique_lock<std::mutex>& lk, Pred pred) {
  while (!pred()) {
    if (!Opening) {
      Cv.wait(lk, pred);
      return true;
    }
    if ((OpenStop && OpenStop->load()) || std::chrono::steady_clock::now() >= OpenDeadline) {
      if (!Error) Error = BASS_ERROR_TIMEOUT;
      Cv.notify_all();
      return false;
    }
    Cv.wait_for(lk, kOpenStopSlice);
  }
  return true;
}

// The channel of a URL stream.
class TNetStream : public TChannel {
 public:
  std::shared_ptr<TNetShared> Net;
  QByteArray Url;
  int64_t Frames = 0;  // handed out

  TRead Read(float* out, int64_t frames, TDeferred& deferred) override;
  int64_t ReadPosition() const override { return Frames; }
  bool SetPositionLocked(int64_t frame) override;
  bool IsDecodeActive() const override;
  void Release() override;
};

// Starts one of the shared state's threads (the download, the decoding),
// counted in Workers from before its start until body and all it holds are
// gone.
void StartNetWorker(const std::shared_ptr<TNetShared>& net, std::function<void()> body);

// Frees the shared state's threads' way out: asks them to stop, and waits
// for them unless one is inside a user callback (it may be waiting for the
// caller) or the caller is one of them.
void StopNetWorkers(const std::shared_ptr<TNetShared>& net, std::chrono::milliseconds wait);

// The decode side (BassNetDecode.cpp).  Opens FFmpeg over net's bytes on
// the calling thread and, when the format is one we play, starts the decode
// thread that fills net's frames; otherwise false and error set.
struct TNetFormat {
  int Rate = 0;
  int Chans = 0;
  DWORD CType = 0;
  int Bits = 0;
};
bool StartNetDecoding(const std::shared_ptr<TNetShared>& net, int timeoutMs, TNetFormat& format, int& error);

// BASS_StreamGetFilePosition of a URL stream; false when handle is not one.
bool NetFilePosition(DWORD handle, DWORD mode, QWORD& result);

// Parses a PLS or M3U playlist: the first http(s) entry, or empty.
QByteArray FirstPlaylistEntry(const QByteArray& body);
// Bytes >= 0x80 (and blanks and controls) as %XX; the rest unchanged.
QByteArray PercentEncodeHigh(const QByteArray& url);

}  // namespace vvaudio
