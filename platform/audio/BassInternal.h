#pragma once
// Inside the sound layer: channels, the inputs that carry one channel into a
// mixer or onto the device, and the work a render leaves for after its
// locks are released.
//
// Lock order: a mixer's Lock, then a source's Lock, then the device's Lock,
// then the registry's.  Callbacks run with none of them held.

#include "platform/audio/Bass.h"
#include "platform/audio/BassEffects.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

struct SwrContext;

namespace vvaudio {

void SetError(int code);
int ThreadErrorCode();
// Sets the thread's error and passes value through, for one-line failures.
template <class T>
T Fail(int code, T value) {
  SetError(code);
  return value;
}

class TMixer;
class TEncoder;

struct TSync {
  HSYNC Handle = 0;
  DWORD Type = 0;
  QWORD Param = 0;
  SYNCPROC* Proc = nullptr;
  void* User = nullptr;
};

// Which syncs a trigger calls: mixing-time ones when the data is made,
// the others when it is heard.
enum class TSyncWhen { Any, Mixtime, Heard };

// What a render found to do once no lock is held: sync callbacks first,
// then the sources to free.
struct TDeferred {
  struct TCall {
    SYNCPROC* Proc;
    HSYNC Sync;
    DWORD Channel;
    DWORD Data;
    void* User;
  };
  std::vector<TCall> Calls;
  std::vector<DWORD> Frees;
  bool Empty() const { return Calls.empty() && Frees.empty(); }
};

// A stream or mixer.  Sample data is interleaved float at Rate with Chans
// channels; positions are in frames.
class TChannel {
 public:
  virtual ~TChannel();

  DWORD Handle = 0;
  DWORD Flags = 0;
  int Rate = 0;
  int Chans = 0;
  DWORD CType = 0;
  DWORD OrigRes = 0;
  HPLUGIN Plugin = 0;
  QString FileName;

  // Guards everything below and the subclass state.
  std::mutex Lock;
  std::vector<std::unique_ptr<TEffect>> Effects;  // by priority, highest first
  float Volume = 1.0f;
  std::vector<TSync> Syncs;
  bool Freed = false;
  std::weak_ptr<TMixer> Mixer;  // a source: the mixer it is in
  DWORD MixerHandle = 0;
  int64_t StoppedAt = -1;  // the frame being heard when BASS_ChannelStop stopped it

  // Bumped (under Lock) whenever what is buffered for the device must be
  // dropped; a render made before the bump is not played.
  std::atomic<uint64_t> FlushGen{0};
  // Callbacks found by this channel's render are running.
  std::atomic<int> InSync{0};
  // Encoders fed with what this channel decodes, before its volume.
  std::vector<std::shared_ptr<TEncoder>> Encoders;

  bool IsDecode() const { return (Flags & BASS_STREAM_DECODE) != 0; }
  bool IsFloat() const { return (Flags & BASS_SAMPLE_FLOAT) != 0; }
  int64_t BytesPerFrame() const { return int64_t(Chans) * (IsFloat() ? 4 : 2); }

  struct TRead {
    int64_t Frames = 0;
    bool Ended = false;  // no more data will come (until the position is set)
  };
  // Caller holds Lock.  Fewer frames than asked without Ended: an event
  // (a sync) needs handling first, or no data now; ask again.
  virtual TRead Read(float* out, int64_t frames, TDeferred& deferred) = 0;
  virtual int64_t LengthFrames() const { return -1; }
  // Frames handed out so far (a mixer: frames rendered).
  virtual int64_t ReadPosition() const = 0;
  // Caller holds Lock; sets the thread's error on failure.
  virtual bool SetPositionLocked(int64_t frame) = 0;
  virtual bool IsMixer() const { return false; }
  // A decoding channel stopped by BASS_ChannelStop.
  virtual void StopDecoding() {}
  virtual bool IsDecodeActive() const { return true; }
  // After the channel was freed, with no lock held: ends its own threads.
  virtual void Release() {}

  // Caller holds Lock.
  void ApplyEffects(float* data, int64_t frames);
  // Caller holds Lock: hands frames just read to the encoders.
  void FeedEncoders(const float* data, int64_t frames);
  void QueueSyncs(DWORD type, DWORD data, TDeferred& deferred, TSyncWhen when);
};

// Carries one channel's data to a receiver (a mixer, or the device) in the
// receiver's rate and channel count, with the channel's volume applied, and
// remembers which source position each part of its output came from.
class TInput {
 public:
  TInput(std::shared_ptr<TChannel> src, int outRate, int outChans, DWORD flags);
  ~TInput();
  TInput(const TInput&) = delete;
  TInput& operator=(const TInput&) = delete;

  std::shared_ptr<TChannel> Src;
  DWORD Flags = 0;   // BASS_MIXER_... / BASS_STREAM_AUTOFREE
  bool Ended = false;

  struct TPull {
    int64_t Frames = 0;
    bool Ended = false;
    int64_t SrcPosStart = 0;  // source frame the first output frame came from
    uint64_t Gen = 0;         // the source's FlushGen when it was read
  };
  // Locks Src->Lock.  out gets frames * outChans floats (the rest zeroed).
  TPull Pull(float* out, int64_t frames, TDeferred& deferred);
  // Caller holds Src->Lock: drops buffered data after the source moved.
  void ResetLocked();

  // Output frame index -> source frame, for the heard position.
  struct TMark {
    int64_t OutIndex;
    int64_t SrcPos;
  };
  void Mark(int64_t outIndex, int64_t srcPos);
  int64_t SrcPosAt(int64_t outIndex) const;
  double Ratio() const { return Ratio_; }

 private:
  void FillFifo(int64_t frames, TDeferred& deferred, bool& srcShort);
  int64_t BufferedSrcFrames() const;

  int OutRate_;
  int OutChans_;
  double Ratio_;  // source frames per output frame
  SwrContext* Swr_ = nullptr;
  bool SrcEnded_ = false;
  std::vector<float> Fifo_;  // converted frames waiting, interleaved
  size_t FifoHead_ = 0;      // floats already taken from Fifo_
  std::vector<float> SrcBuf_;
  std::vector<float> StereoBuf_;
  std::deque<TMark> Marks_;
};

// Converts interleaved frames between channel counts the simple way: mono
// goes to both sides, stereo to mono is the average.  Other counts go
// through the resampler's matrix instead.
void ConvertChannels(const float* in, int inChans, float* out, int outChans, int64_t frames);

}  // namespace vvaudio
