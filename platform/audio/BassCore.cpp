// The library's handles, configuration and channel operations.

#include "platform/audio/Bass.h"
#include "platform/audio/BassCoreImpl.h"
#include "platform/audio/BassDevice.h"
#include "platform/audio/BassEffects.h"
#include "platform/audio/BassMix.h"
#include "platform/audio/BassMixerImpl.h"
#include "platform/audio/BassTest.h"
#include "platform/audio/LateLoad.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>

namespace vvaudio {
namespace {

// Keeps one process-wide record of channels, effect owners, settings and the output device, and
// builds the BASS_ calls on top of it. A call turns a handle into a strong reference to the
// channel, then mostly works under that channel's own lock. Playing channels are passed on to the
// device; decoding ones are pulled on the caller's thread by PullDecoding. Where locks nest, the
// order is mixer, then source, then the state lock innermost, and sync callbacks run after the
// channel's lock is dropped. BASS_Init must succeed before anything can play, and BASS_Free shuts
// the device down before it frees the channels.
constexpr DWORD kFirstHandle = 0x10000;
constexpr DWORD kMinBufferMs = 10;
constexpr DWORD kMaxBufferMs = 5000;
// Longer than an encoder's own bound to end after its input has.
constexpr auto kReleasedEncodersWait = std::chrono::milliseconds(1200);

// Lock guards the other fields. It is not recursive, so helpers that take it themselves
// (NewHandle, FindChannel, BufferMs, FreeChannel) must not be called while it is held.
struct TState {
  std::mutex Lock;
  DWORD Next = kFirstHandle;
  std::unordered_map<DWORD, std::shared_ptr<TChannel>> Channels;
  std::unordered_map<DWORD, DWORD> FxOwner;  // effect -> channel
  std::shared_ptr<TDevice> Device;
  // Goes false at the start of BASS_Free while Device stays set until the channels are freed, so
  // the two can disagree for a while.
  bool Initialised = false;
  // Kept here as well as in the device, so that a choice made before BASS_Init reaches the device
  // created later.
  bool FastNull = false;
  DWORD BufferMs = 500;
  DWORD FloatDsp = 0;
  DWORD NetPlaylist = 0;
  DWORD NetPrebuf = 75;
  DWORD NetTimeout = 5000;
};

// Never destroyed: a mixing thread let go by BASS_Free may still come back
// from its callback while the program ends.
TState& S() {
  // Placement new into static storage means no destructor is registered for the state; the static
  // pointer makes the construction happen once, even with several threads arriving together.
  alignas(TState) static unsigned char storage[sizeof(TState)];
  static TState* state = ::new (storage) TState();
  return *state;
}

// The caller holds the state lock. 0 counts as taken because the BASS_ calls return it for
// failure.
bool IsFreeLocked(DWORD h) {
  return h != 0 && !S().Channels.count(h) && !S().FxOwner.count(h);
}

// Takes the channel's lock only long enough to copy the pointer, so the caller can then lock the
// mixer first and the source second. Calling it with ch->Lock held would deadlock.
std::shared_ptr<TMixer> MixerOf(TChannel* ch) {
  std::lock_guard<std::mutex> lk(ch->Lock);
  return ch->Mixer.lock();
}

// Runs what a render on this thread found, with no lock held.
void RunCallbacks(TDeferred& d, TChannel* owner) {
  // BASS_ChannelSetPosition reads this count to leave buffered sound alone during a callback. It
  // is a count, not a flag, so nested runs keep it above zero until the outermost one ends.
  ++owner->InSync;
  for (const TDeferred::TCall& c : d.Calls) {
    // An exception let through here would skip the remaining calls, the decrement of InSync and
    // the frees below.
    try {
      c.Proc(c.Sync, c.Channel, c.Data, c.User);
    } catch (...) {
    }
  }
  --owner->InSync;
  // Frees wait until the callbacks are done, so the handles passed to them can still be looked up.
  // A handle that a callback has already freed just makes FreeChannel return false.
  for (DWORD h : d.Frees) FreeChannel(h);
}

// Rounds down to a whole frame: with 8 bytes per frame, 20 bytes give frame 2.
int64_t FramesOf(const TChannel& ch, QWORD bytes) { return int64_t(bytes / QWORD(ch.BytesPerFrame())); }

}  // namespace

bool LayerInitialised() {
  std::lock_guard<std::mutex> lk(S().Lock);
  if (!S().Initialised) return Fail(BASS_ERROR_INIT, false);
  return true;
}

// Returns a strong reference, so a device in use by a caller outlives the moment BASS_Free drops
// it from the state.
std::shared_ptr<TDevice> CurrentDevice() {
  std::lock_guard<std::mutex> lk(S().Lock);
  return S().Device;
}

int BufferMs() {
  std::lock_guard<std::mutex> lk(S().Lock);
  return int(S().BufferMs);
}

// Channels, syncs and effects draw from this one counter. After 0xFFFFFFFF it wraps to 0 and is
// set back to 0x10000, so numbers may come round again and the loop skips those still held by a
// channel or effect. The number is not reserved; the caller records it afterwards.
DWORD NewHandle() {
  std::lock_guard<std::mutex> lk(S().Lock);
  DWORD h;
  do {
    h = S().Next++;
    if (S().Next == 0) S().Next = kFirstHandle;
  } while (!IsFreeLocked(h));
  return h;
}

// The handle is written before the map entry exists, so a channel found through FindChannel
// already knows its number. The map's strong reference keeps the channel alive until FreeChannel.
DWORD RegisterChannel(const std::shared_ptr<TChannel>& ch) {
  const DWORD h = NewHandle();
  ch->Handle = h;
  std::lock_guard<std::mutex> lk(S().Lock);
  S().Channels[h] = ch;
  return h;
}

// The channel can be freed between this lookup and the caller's lock on it, which is why callers
// that add to it or start it check Freed once they hold ch->Lock.
std::shared_ptr<TChannel> FindChannel(DWORD handle) {
  std::lock_guard<std::mutex> lk(S().Lock);
  auto it = S().Channels.find(handle);
  if (it == S().Channels.end()) return Fail(BASS_ERROR_HANDLE, std::shared_ptr<TChannel>());
  return it->second;
}

// Call it without the state lock or the channel's lock, as it takes both. Removing the map entry
// comes first, so of two callers with the same handle one does the teardown and the other gets
// false. It sets no error code for an unknown handle; BASS_StreamFree does that.
bool FreeChannel(DWORD handle) {
  std::shared_ptr<TChannel> ch;
  std::shared_ptr<TDevice> dev;
  {
    std::lock_guard<std::mutex> lk(S().Lock);
    auto it = S().Channels.find(handle);
    if (it == S().Channels.end()) return false;
    ch = it->second;
    S().Channels.erase(it);
    // Drops the owner entries of this channel's effects, so later calls with those effect handles
    // fail in WithEffect.
    for (auto f = S().FxOwner.begin(); f != S().FxOwner.end();)
      f = f->second == handle ? S().FxOwner.erase(f) : std::next(f);
    dev = S().Device;
  }
  // As a source: taken out of its mixer's inputs under the mixer's lock. The link back to the
  // mixer is cleared further down.
  if (auto m = MixerOf(ch.get())) {
    std::lock_guard<std::mutex> ml(m->Lock);
    auto& v = m->Inputs;
    v.erase(std::remove_if(v.begin(), v.end(), [&](const auto& in) { return in->Src == ch; }), v.end());
  }
  // As a mixer: the inputs are moved out under its lock and dealt with after it is released,
  // because the loop below locks each source and may free it by recursion.
  std::vector<std::unique_ptr<TInput>> inputs;
  if (ch->IsMixer()) {
    std::lock_guard<std::mutex> lk(ch->Lock);
    inputs = std::move(static_cast<TMixer*>(ch.get())->Inputs);
  }
  for (auto& in : inputs) {
    {
      // The source's link is cleared before the recursive call, so that call finds no mixer and
      // does not come back to this one.
      std::lock_guard<std::mutex> sl(in->Src->Lock);
      in->Src->Mixer.reset();
      in->Src->MixerHandle = 0;
    }
    if (in->Flags & BASS_STREAM_AUTOFREE) FreeChannel(in->Src->Handle);
  }
  if (dev) dev->Stop(ch.get());
  std::vector<std::shared_ptr<TEncoder>> encoders;
  {
    std::lock_guard<std::mutex> lk(ch->Lock);
    // Tells threads that already hold a reference, such as one inside PullDecoding, that the
    // channel is gone; they read it under the same lock.
    ch->Freed = true;
    ch->Effects.clear();
    ch->Syncs.clear();
    ch->Mixer.reset();
    ch->MixerHandle = 0;
    // Swapped out so that ReleaseEncoders runs without the channel's lock.
    encoders.swap(ch->Encoders);
  }
  ch->Release();
  ReleaseEncoders(std::move(encoders));
  return true;
}

// Works in rounds: render and feed the encoders under the lock, then unlock and run the callbacks,
// which may therefore call back into this channel. Returns the frames written, which can be fewer
// than asked for; ended is set only when a read reports the end.
int64_t PullDecoding(const std::shared_ptr<TChannel>& ch, float* out, int64_t frames, bool& ended) {
  int64_t got = 0;
  ended = false;
  while (got < frames) {
    // Fresh for each round, so a callback found in one round is not run again in the next.
    TDeferred d;
    TChannel::TRead r;
    {
      std::lock_guard<std::mutex> lk(ch->Lock);
      // A callback of the previous round may have freed the channel; ch still keeps the object
      // itself alive.
      if (ch->Freed) break;
      r = ch->Read(out + got * ch->Chans, frames - got, d);
      ch->FeedEncoders(out + got * ch->Chans, r.Frames);
    }
    RunCallbacks(d, ch.get());
    got += r.Frames;
    if (r.Ended) {
      ended = true;
      break;
    }
    // No frames and no callbacks means no progress, so waiting here would spin. No frames but some
    // callbacks gets another round, since they may have changed what can be read.
    if (r.Frames == 0 && d.Empty()) break;
  }
  return got;
}

}  // namespace vvaudio

using namespace vvaudio;

// --- the library ---------------------------------------------------------------------------

BOOL BASS_Init(int device, DWORD freq, DWORD, HWND, const void*) {
  // -1 asks for the default device, which is number 1 here; 0 is the null device.
  if (device == -1) device = 1;
  if (device != 0 && device != 1) return Fail(BASS_ERROR_DEVICE, 0);
  if (freq == 0) freq = 44100;
  if (freq < 8000 || freq > 192000) return Fail(BASS_ERROR_FORMAT, 0);
  {
    std::lock_guard<std::mutex> lk(S().Lock);
    if (S().Initialised) return Fail(BASS_ERROR_ALREADY, 0);
  }
  const QByteArray env = qgetenv("VELVANNE_AUDIO_DEVICE");
  // The environment variable forces the null device even when device 1 was asked for.
  const bool null = device == 0 || env == "null";
  int error = 0;
  auto dev = TDevice::Create(null, int(freq), error);
  if (!dev) return Fail(error, 0);
  std::lock_guard<std::mutex> lk(S().Lock);
  dev->SetFast(S().FastNull);
  S().Device = std::move(dev);
  S().Initialised = true;
  SetError(BASS_OK);
  return 1;
}

BOOL BASS_Free() {
  // A window that releases the sound layer before it painted (a fatal
  // start-up error) never starts the late load: its update check would wait.
  EndLateLoadDeferral();
  std::shared_ptr<TDevice> dev;
  std::vector<DWORD> handles;
  {
    std::lock_guard<std::mutex> lk(S().Lock);
    if (!S().Initialised) return Fail(BASS_ERROR_INIT, 0);
    // Cleared under the lock, so a second BASS_Free fails with BASS_ERROR_INIT instead of
    // repeating the teardown.
    S().Initialised = false;
    dev = S().Device;
    // Only the numbers are copied, because FreeChannel takes this lock and erases from the map.
    // Sources freed along with their mixer are simply not found when their turn comes.
    for (const auto& [h, ch] : S().Channels) handles.push_back(h);
  }
  dev->Shutdown();
  for (DWORD h : handles) FreeChannel(h);
  // Encoders of freed channels end within their own bound (BassEnc.h):
  // none is left running when the program ends after this.
  WaitForReleasedEncoders(kReleasedEncodersWait);
  {
    std::lock_guard<std::mutex> lk(S().Lock);
    S().Device.reset();
  }
  SetError(BASS_OK);
  return 1;
}

DWORD BASS_GetVersion() { return BASSVERSION; }

int BASS_ErrorGetCode() { return ThreadErrorCode(); }

// Buffer, prebuffer and timeout values out of range are pulled to the nearest limit, not refused:
// a buffer of 5 ms becomes 10 and one of 9000 ms becomes 5000. Settings outlive BASS_Free.
BOOL BASS_SetConfig(DWORD option, DWORD value) {
  std::lock_guard<std::mutex> lk(S().Lock);
  switch (option) {
    case BASS_CONFIG_BUFFER: S().BufferMs = std::clamp(value, kMinBufferMs, kMaxBufferMs); break;
    case BASS_CONFIG_FLOATDSP: S().FloatDsp = value ? 1 : 0; break;
    case BASS_CONFIG_NET_PLAYLIST: S().NetPlaylist = value; break;
    case BASS_CONFIG_NET_PREBUF: S().NetPrebuf = std::min<DWORD>(value, 100); break;
    case BASS_CONFIG_NET_TIMEOUT: S().NetTimeout = std::clamp<DWORD>(value, 200, 60000); break;
    default: return Fail(BASS_ERROR_ILLTYPE, 0);
  }
  SetError(BASS_OK);
  return 1;
}

DWORD BASS_GetConfig(DWORD option) {
  std::lock_guard<std::mutex> lk(S().Lock);
  // Set first because each known option returns directly; Fail replaces it for an unknown one.
  SetError(BASS_OK);
  switch (option) {
    case BASS_CONFIG_BUFFER: return S().BufferMs;
    case BASS_CONFIG_FLOATDSP: return S().FloatDsp;
    case BASS_CONFIG_NET_PLAYLIST: return S().NetPlaylist;
    case BASS_CONFIG_NET_PREBUF: return S().NetPrebuf;
    case BASS_CONFIG_NET_TIMEOUT: return S().NetTimeout;
    default: return Fail(BASS_ERROR_ILLTYPE, DWORD(-1));
  }
}

// --- channels ---------------------------------------------------------------------------------

BOOL BASS_StreamFree(HSTREAM handle) {
  if (!FreeChannel(handle)) return Fail(BASS_ERROR_HANDLE, 0);
  SetError(BASS_OK);
  return 1;
}

BOOL BASS_ChannelPlay(DWORD handle, BOOL restart) {
  auto ch = FindChannel(handle);
  if (!ch) return 0;
  if (ch->IsDecode()) return Fail(BASS_ERROR_DECODE, 0);
  auto dev = CurrentDevice();
  if (!dev) return Fail(BASS_ERROR_INIT, 0);
  std::lock_guard<std::mutex> lk(ch->Lock);
  if (ch->Freed) return Fail(BASS_ERROR_HANDLE, 0);
  // Read before Play changes it. A mixer is restarted when it was stopped or a restart is asked
  // for, but not when it resumes from a pause.
  const bool stopped = dev->Activity(ch.get()) == BASS_ACTIVE_STOPPED;
  // -1 means no remembered stop position, so BASS_ChannelGetPosition goes back to the live one.
  ch->StoppedAt = -1;
  if (restart) ch->SetPositionLocked(0);
  if (ch->IsMixer() && (stopped || restart)) static_cast<TMixer*>(ch.get())->Restart();
  dev->Play(ch, restart != 0, BufferMs());
  SetError(BASS_OK);
  return 1;
}

BOOL BASS_ChannelPause(DWORD handle) {
  auto ch = FindChannel(handle);
  if (!ch) return 0;
  if (ch->IsDecode()) return Fail(BASS_ERROR_DECODE, 0);
  auto dev = CurrentDevice();
  if (!dev) return Fail(BASS_ERROR_INIT, 0);
  int error = 0;
  if (!dev->Pause(ch.get(), error)) return Fail(error, 0);
  SetError(BASS_OK);
  return 1;
}

BOOL BASS_ChannelStop(DWORD handle) {
  auto ch = FindChannel(handle);
  if (!ch) return 0;
  if (ch->IsDecode()) {
    std::lock_guard<std::mutex> lk(ch->Lock);
    ch->StopDecoding();
    SetError(BASS_OK);
    return 1;
  }
  if (auto dev = CurrentDevice()) {
    // Its sources' positions stay at what was heard, not what was decoded.
    std::lock_guard<std::mutex> lk(ch->Lock);
    int64_t heard = -1;
    // Asked before Stop, while the device still plays the channel. Without an answer it stays -1
    // and the read position is reported instead.
    ch->StoppedAt = dev->HeardPosition(ch.get(), heard) ? heard : -1;
    dev->Stop(ch.get());
  }
  // Outside the block above, since FreeChannel takes the channel's lock itself.
  if (ch->Flags & BASS_STREAM_AUTOFREE) FreeChannel(handle);
  SetError(BASS_OK);
  return 1;
}

// An unknown handle also gives BASS_ACTIVE_STOPPED; only the error code tells it from a channel
// that is really stopped.
DWORD BASS_ChannelIsActive(DWORD handle) {
  auto ch = FindChannel(handle);
  if (!ch) return BASS_ACTIVE_STOPPED;
  SetError(BASS_OK);
  if (ch->IsDecode()) {
    std::lock_guard<std::mutex> lk(ch->Lock);
    return ch->IsDecodeActive() ? BASS_ACTIVE_PLAYING : BASS_ACTIVE_STOPPED;
  }
  auto dev = CurrentDevice();
  return dev ? dev->Activity(ch.get()) : BASS_ACTIVE_STOPPED;
}

BOOL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info) {
  auto ch = FindChannel(handle);
  if (!ch) return 0;
  if (!info) return Fail(BASS_ERROR_ILLPARAM, 0);
  info->freq = DWORD(ch->Rate);
  info->chans = DWORD(ch->Chans);
  info->flags = ch->Flags;
  info->ctype = ch->CType;
  info->origres = ch->OrigRes;
  info->plugin = ch->Plugin;
  info->filename = ch->FileName;
  SetError(BASS_OK);
  return 1;
}

QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode) {
  auto ch = FindChannel(handle);
  if (!ch) return QWORD(-1);
  if (mode != BASS_POS_BYTE) return Fail(BASS_ERROR_NOTAVAIL, QWORD(-1));
  std::lock_guard<std::mutex> lk(ch->Lock);
  const int64_t frames = ch->LengthFrames();
  // A negative length means it is not known.
  if (frames < 0) return Fail(BASS_ERROR_NOTAVAIL, QWORD(-1));
  SetError(BASS_OK);
  return QWORD(frames) * QWORD(ch->BytesPerFrame());
}

// Tries three answers in turn: for a source in a mixer, the source frame behind the mixer frame
// being heard; for a mixer, its heard frame less PosBase; otherwise the device's heard position,
// or the stop or read position. A negative frame means no answer yet and leads on to the next.
QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode) {
  auto ch = FindChannel(handle);
  if (!ch) return QWORD(-1);
  if (mode != BASS_POS_BYTE) return Fail(BASS_ERROR_NOTAVAIL, QWORD(-1));
  auto dev = CurrentDevice();
  int64_t frame = -1;
  if (auto m = MixerOf(ch.get())) {
    // The source's part that is being heard: through the mixer's record of
    // which source frame went into which mixer frame.
    std::lock_guard<std::mutex> ml(m->Lock);
    // The starting value stands when the device has no heard position to put in its place.
    int64_t mixFrame = m->StoppedAt >= 0 ? m->StoppedAt : m->Rendered;
    if (dev) dev->HeardPosition(m.get(), mixFrame);
    if (TInput* in = m->Find(handle)) frame = in->SrcPosAt(mixFrame);
  }
  std::lock_guard<std::mutex> lk(ch->Lock);
  if (frame < 0 && ch->IsMixer()) {
    int64_t heard = ch->StoppedAt >= 0 ? ch->StoppedAt : ch->ReadPosition();
    if (dev) dev->HeardPosition(ch.get(), heard);
    // Counts from the mixer's last base: heard frame 48000 with PosBase 44100 gives 3900.
    frame = std::max<int64_t>(0, heard - static_cast<TMixer*>(ch.get())->PosBase);
  } else if (frame < 0 && !(dev && !ch->IsDecode() && dev->HeardPosition(ch.get(), frame))) {
    frame = ch->StoppedAt >= 0 ? ch->StoppedAt : ch->ReadPosition();
  }
  const int64_t length = ch->LengthFrames();
  // What is heard can run past the end of the channel, so it is held to the length when that is
  // known.
  if (length >= 0) frame = std::min(frame, length);
  SetError(BASS_OK);
  return QWORD(std::max<int64_t>(0, frame)) * QWORD(ch->BytesPerFrame());
}

// pos is rounded down to a whole frame. A refused seek returns 0 with the error code left as
// SetPositionLocked set it.
BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode) {
  auto ch = FindChannel(handle);
  if (!ch) return 0;
  if (mode != BASS_POS_BYTE) return Fail(BASS_ERROR_NOTAVAIL, 0);
  auto dev = CurrentDevice();
  const int64_t frame = FramesOf(*ch, pos);
  if (auto m = MixerOf(ch.get())) {
    std::lock_guard<std::mutex> ml(m->Lock);
    {
      std::lock_guard<std::mutex> sl(ch->Lock);
      if (!ch->SetPositionLocked(frame)) return 0;
      if (TInput* in = m->Find(handle)) {
        in->ResetLocked();
        // Ties the next mixer frame to the new source frame, so BASS_ChannelGetPosition can map
        // what is heard back to the source. With Rendered at 96000 and a seek to 1000, mixer frame
        // 96000 stands for source frame 1000.
        in->Mark(m->Rendered, frame);
      }
    }
    // Heard at once, unless the mixer's own callback moves it: then it
    // follows what is already buffered, seamlessly.
    if (dev && m->InSync == 0) dev->Flush(m.get(), BufferMs());
    SetError(BASS_OK);
    return 1;
  }
  std::lock_guard<std::mutex> lk(ch->Lock);
  if (ch->Freed) return Fail(BASS_ERROR_HANDLE, 0);
  if (!ch->SetPositionLocked(frame)) return 0;
  // Same rule as for a mixer's source: outside a callback the buffered sound is flushed, during
  // one it is kept and only the device's input for this channel is reset.
  if (dev && !ch->IsDecode() && ch->InSync == 0) dev->Flush(ch.get(), BufferMs());
  else if (dev && !ch->IsDecode()) dev->ResetInput(ch.get());
  SetError(BASS_OK);
  return 1;
}

double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos) {
  auto ch = FindChannel(handle);
  if (!ch) return -1.0;
  if (ch->Rate <= 0) return Fail(BASS_ERROR_NOTAVAIL, -1.0);
  SetError(BASS_OK);
  // At 44100 Hz and 8 bytes per frame, 88200 bytes are 11025 frames, or 0.25 seconds.
  return double(FramesOf(*ch, pos)) / ch->Rate;
}

QWORD BASS_ChannelSeconds2Bytes(DWORD handle, double pos) {
  auto ch = FindChannel(handle);
  if (!ch) return QWORD(-1);
  // Written as a negated comparison so that NaN is refused along with negative times.
  if (!(pos >= 0.0)) return Fail(BASS_ERROR_ILLPARAM, QWORD(-1));
  SetError(BASS_OK);
  // Rounds to the nearest frame before going to bytes, so the result falls on a frame boundary:
  // 0.1 s at 44100 Hz is frame 4410, at 8 bytes each 35280.
  return QWORD(std::llround(pos * ch->Rate)) * QWORD(ch->BytesPerFrame());
}

BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value) {
  auto ch = FindChannel(handle);
  if (!ch) return 0;
  if (attrib != BASS_ATTRIB_VOL) return Fail(BASS_ERROR_ILLTYPE, 0);
  // Refuses NaN, infinity and negative values. There is no upper limit, so a volume above 1 is
  // accepted.
  if (!(value >= 0.0f) || !std::isfinite(value)) return Fail(BASS_ERROR_ILLPARAM, 0);
  std::lock_guard<std::mutex> lk(ch->Lock);
  ch->Volume = value;
  SetError(BASS_OK);
  return 1;
}

BOOL BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float* value) {
  auto ch = FindChannel(handle);
  if (!ch) return 0;
  if (attrib != BASS_ATTRIB_VOL) return Fail(BASS_ERROR_ILLTYPE, 0);
  if (!value) return Fail(BASS_ERROR_ILLPARAM, 0);
  std::lock_guard<std::mutex> lk(ch->Lock);
  *value = ch->Volume;
  SetError(BASS_OK);
  return 1;
}

DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length) {
  auto ch = FindChannel(handle);
  if (!ch) return DWORD(-1);
  if (!ch->IsDecode()) return Fail(BASS_ERROR_NOTAVAIL, DWORD(-1));
  // A source in a mixer is read by the mixer; a second reader would take frames away from it.
  if (MixerOf(ch.get())) return Fail(BASS_ERROR_NOTAVAIL, DWORD(-1));
  if (!buffer) return Fail(BASS_ERROR_ILLPARAM, DWORD(-1));
  const bool asFloat = (length & BASS_DATA_FLOAT) || ch->IsFloat();
  // Drops the float flag and any bits above it, leaving the byte count.
  const DWORD bytes = length & (BASS_DATA_FLOAT - 1);
  const int64_t frameBytes = int64_t(ch->Chans) * (asFloat ? 4 : 2);
  // Only whole frames are delivered: 10 bytes of 16-bit stereo ask for 2 frames and return 8
  // bytes.
  const int64_t frames = int64_t(bytes) / frameBytes;
  {
    std::lock_guard<std::mutex> lk(ch->Lock);
    if (!ch->IsDecodeActive()) {
      // Tells a channel that ran to its end from one that was stopped earlier; an inactive mixer
      // is reported as ended.
      const bool atEnd = ch->LengthFrames() >= 0 && ch->ReadPosition() >= ch->LengthFrames();
      return Fail(atEnd || ch->IsMixer() ? BASS_ERROR_ENDED : BASS_ERROR_NOPLAY, DWORD(-1));
    }
  }
  std::vector<float> tmp(size_t(frames * ch->Chans));
  bool ended = false;
  const int64_t got = PullDecoding(ch, tmp.data(), frames, ended);
  // An end reached after some frames still returns those frames. No frames without an end returns
  // 0 with BASS_OK.
  if (got == 0 && ended) return Fail(BASS_ERROR_ENDED, DWORD(-1));
  if (asFloat) {
    std::memcpy(buffer, tmp.data(), size_t(got * frameBytes));
  } else {
    auto* out = static_cast<int16_t*>(buffer);
    for (int64_t i = 0; i < got * ch->Chans; ++i) {
      // 0.5 becomes 16384. 1.0 would be 32768, one more than 16 bits hold, so it is held to 32767;
      // values at or below -1.0 become -32768.
      const float s = tmp[size_t(i)] * 32768.0f;
      out[i] = s >= 32767.0f ? 32767 : (s > -32768.0f ? int16_t(std::lrint(s)) : -32768);
    }
  }
  SetError(BASS_OK);
  return DWORD(got * frameBytes);
}

HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC* proc, void* user) {
  auto ch = FindChannel(handle);
  if (!ch) return 0;
  // The two modifier bits are removed only for this check; the sync keeps the full type.
  const DWORD kind = type & ~(BASS_SYNC_MIXTIME | BASS_SYNC_ONETIME);
  if (kind != BASS_SYNC_END && kind != BASS_SYNC_META) return Fail(BASS_ERROR_ILLTYPE, HSYNC(0));
  if (!proc) return Fail(BASS_ERROR_ILLPARAM, HSYNC(0));
  const HSYNC h = NewHandle();
  std::lock_guard<std::mutex> lk(ch->Lock);
  // FreeChannel has already cleared the list by then, so a sync added now would belong to a dead
  // channel.
  if (ch->Freed) return Fail(BASS_ERROR_HANDLE, HSYNC(0));
  ch->Syncs.push_back({h, type, param, proc, user});
  SetError(BASS_OK);
  return h;
}

// Affects later renders only: a call already collected for RunCallbacks still runs, as that does
// not look at this list.
BOOL BASS_ChannelRemoveSync(DWORD handle, HSYNC sync) {
  auto ch = FindChannel(handle);
  if (!ch) return 0;
  std::lock_guard<std::mutex> lk(ch->Lock);
  auto& v = ch->Syncs;
  auto it = std::find_if(v.begin(), v.end(), [&](const TSync& s) { return s.Handle == sync; });
  if (it == v.end()) return Fail(BASS_ERROR_HANDLE, 0);
  v.erase(it);
  SetError(BASS_OK);
  return 1;
}

// --- effects ---------------------------------------------------------------------------------

HFX BASS_ChannelSetFX(DWORD handle, DWORD type, int priority) {
  auto ch = FindChannel(handle);
  if (!ch) return 0;
  auto fx = TEffect::Create(type);
  if (!fx) return Fail(BASS_ERROR_ILLTYPE, HFX(0));
  const HFX h = NewHandle();
  fx->Handle = h;
  fx->Priority = priority;
  {
    std::lock_guard<std::mutex> lk(ch->Lock);
    if (ch->Freed) return Fail(BASS_ERROR_HANDLE, HFX(0));
    auto& v = ch->Effects;
    // Keeps the list in falling priority, with equals in the order they were added: a new 3 put
    // into 5, 3, 1 goes in before the 1.
    auto at = std::find_if(v.begin(), v.end(), [&](const auto& e) { return e->Priority < priority; });
    v.insert(at, std::move(fx));
  }
  std::lock_guard<std::mutex> lk(S().Lock);
  S().FxOwner[h] = handle;
  SetError(BASS_OK);
  return h;
}

namespace {

// Runs op on the effect under its channel's lock.
template <class Op>
BOOL WithEffect(HFX fx, Op op) {
  // The state lock is held just for the owner lookup, since FindChannel takes it again. op returns
  // 0 or a BASS error code and runs under the channel's lock, so it must not call anything that
  // takes that lock.
  DWORD owner = 0;
  {
    std::lock_guard<std::mutex> lk(S().Lock);
    auto it = S().FxOwner.find(fx);
    if (it == S().FxOwner.end()) return Fail(BASS_ERROR_HANDLE, 0);
    owner = it->second;
  }
  auto ch = FindChannel(owner);
  if (!ch) return 0;
  std::lock_guard<std::mutex> lk(ch->Lock);
  for (auto& e : ch->Effects) {
    if (e->Handle != fx) continue;
    const int error = op(*e, *ch);
    if (error) return Fail(error, 0);
    SetError(BASS_OK);
    return 1;
  }
  // Reached when the effect was removed after its owner was looked up.
  return Fail(BASS_ERROR_HANDLE, 0);
}

}  // namespace

BOOL BASS_ChannelRemoveFX(DWORD handle, HFX fx) {
  auto ch = FindChannel(handle);
  if (!ch) return 0;
  {
    std::lock_guard<std::mutex> lk(ch->Lock);
    auto& v = ch->Effects;
    auto it = std::find_if(v.begin(), v.end(), [&](const auto& e) { return e->Handle == fx; });
    // An effect that sits on another channel is refused here, before its owner entry is touched.
    if (it == v.end()) return Fail(BASS_ERROR_HANDLE, 0);
    v.erase(it);
  }
  std::lock_guard<std::mutex> lk(S().Lock);
  S().FxOwner.erase(fx);
  SetError(BASS_OK);
  return 1;
}

BOOL BASS_FXSetParameters(HFX handle, const void* params) {
  if (!params) return Fail(BASS_ERROR_ILLPARAM, 0);
  // Passes the channel's sample rate along, as the effect itself is given none when created.
  return WithEffect(handle, [&](TEffect& e, TChannel& ch) { return e.SetParameters(params, ch.Rate); });
}

BOOL BASS_FXGetParameters(HFX handle, void* params) {
  if (!params) return Fail(BASS_ERROR_ILLPARAM, 0);
  return WithEffect(handle, [&](TEffect& e, TChannel&) {
    e.GetParameters(params);
    return 0;
  });
}

BOOL BASS_FXReset(HFX handle) {
  return WithEffect(handle, [](TEffect& e, TChannel&) {
    e.Reset();
    return 0;
  });
}

// --- test hooks ----------------------------------------------------------------------------------

bool BASS_VV_StartCapture(const QString& wavFile) {
  // Without a device, before BASS_Init or after BASS_Free, capture calls return false and set no
  // error code here.
  auto dev = CurrentDevice();
  return dev && dev->StartCapture(wavFile);
}

bool BASS_VV_StopCapture() {
  auto dev = CurrentDevice();
  return dev && dev->StopCapture();
}

void BASS_VV_SetFastNullDevice(bool fast) {
  std::shared_ptr<TDevice> dev;
  {
    std::lock_guard<std::mutex> lk(S().Lock);
    // Stored for a device made later, and applied below to the current one once the state lock is
    // released.
    S().FastNull = fast;
    dev = S().Device;
  }
  if (dev) dev->SetFast(fast);
}
