#include "platform/audio/BassDevice.h"

#include "platform/audio/BassCoreImpl.h"

#include <QFile>
#include <QtEndian>
#include <alsa/asoundlib.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

namespace vvaudio {

// --- sinks ------------------------------------------------------------------------

class TSink {
 public:
  virtual ~TSink() = default;
  // Paced: Write blocks at the hardware's pace.  Otherwise the device
  // thread keeps the pace by the clock.
  virtual bool Paced() const = 0;
  virtual void Write(const int16_t*, int64_t) {}
  virtual int64_t Latency() const { return 0; }  // frames written but not yet heard
  virtual void Idle() {}
};

namespace {

using Clock = std::chrono::steady_clock;

class TNullSink : public TSink {
 public:
  bool Paced() const override { return false; }
};

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

class TAlsaSink : public TSink {
 public:
  ~TAlsaSink() override {
    if (Pcm_) snd_pcm_close(Pcm_);
  }
  bool Open(int rate) {
    // A machine without a card gets our error code, not ALSA's messages.
    snd_lib_error_set_handler(&QuietAlsa);
    if (snd_pcm_open(&Pcm_, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
      Pcm_ = nullptr;
      return false;
    }
    // A short hardware buffer: the long one is ours, per channel, so that
    // pausing one channel is heard at once.
    constexpr unsigned kLatencyUs = 60000;
    if (snd_pcm_set_params(Pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, unsigned(rate), 1,
                           kLatencyUs) < 0)
      return false;
    Rate_ = rate;
    return true;
  }
  bool Paced() const override { return true; }
  void Write(const int16_t* pcm, int64_t frames) override {
    while (frames > 0) {
      snd_pcm_sframes_t n = snd_pcm_writei(Pcm_, pcm, snd_pcm_uframes_t(frames));
      if (n < 0) n = snd_pcm_recover(Pcm_, int(n), 1);
      if (n < 0) {
        // The device is gone: keep the pace without it.
        std::this_thread::sleep_for(std::chrono::microseconds(frames * 1000000 / Rate_));
        return;
      }
      pcm += n * 2;
      frames -= n;
    }
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(Pcm_, &delay) == 0) Latency_ = std::max<int64_t>(0, delay);
  }
  int64_t Latency() const override { return Latency_; }
  void Idle() override {
    snd_pcm_drop(Pcm_);
    snd_pcm_prepare(Pcm_);
    Latency_ = 0;
  }

 private:
  snd_pcm_t* Pcm_ = nullptr;
  int Rate_ = 44100;
  std::atomic<int64_t> Latency_{0};
};

// Frames of interleaved stereo float.
class TRing {
 public:
  void Resize(int64_t frames) {
    Data_.assign(size_t(frames * 2), 0.0f);
    Cap_ = frames;
    Clear();
  }
  void Clear() {
    Head_ = 0;
    Size_ = 0;
  }
  int64_t Cap() const { return Cap_; }
  int64_t Size() const { return Size_; }
  int64_t Free() const { return Cap_ - Size_; }
  void Push(const float* in, int64_t n) {
    n = std::min(n, Free());
    const int64_t at = (Head_ + Size_) % Cap_;
    const int64_t first = std::min(n, Cap_ - at);
    std::copy(in, in + first * 2, Data_.begin() + at * 2);
    std::copy(in + first * 2, in + n * 2, Data_.begin());
    Size_ += n;
  }
  // Adds up to n frames onto out.
  int64_t PopAdd(float* out, int64_t n) {
    n = std::min(n, Size_);
    const int64_t first = std::min(n, Cap_ - Head_);
    const float* a = Data_.data() + Head_ * 2;
    for (int64_t i = 0; i < first * 2; ++i) out[i] += a[i];
    for (int64_t i = first * 2; i < n * 2; ++i) out[i] += Data_[size_t(i - first * 2)];
    Head_ = (Head_ + n) % Cap_;
    Size_ -= n;
    return n;
  }

 private:
  std::vector<float> Data_;
  int64_t Cap_ = 0;
  int64_t Head_ = 0;
  int64_t Size_ = 0;
};

int16_t Saturate(float v) {
  const float s = v * 32768.0f;
  if (!(s > -32768.0f)) return -32768;  // also NaN
  if (s >= 32767.0f) return 32767;
  return int16_t(std::lrint(s));
}

}  // namespace

// --- playback state of one channel -----------------------------------------------------

struct TDevice::TPlayback {
  std::shared_ptr<TChannel> Ch;
  std::unique_ptr<TInput> In;  // Ch -> device format; its marks are keyed by WriteIndex
  TRing Ring;
  int64_t WriteIndex = 0;  // frames ever put into Ring
  int64_t ReadIndex = 0;   // frames ever taken (or dropped) from it
  int64_t RampFrom = 0;    // ReadIndex when it started or was flushed
  bool Paused = false;
  bool Ending = false;  // Ch gives no more: stops once Ring is empty
  bool Stalled = false;
  bool Removed = false;
};

struct TDevice::TCapture {
  QFile File;
  int64_t Frames = 0;
  int Rate = 44100;

  static QByteArray Header(int rate, int64_t frames) {
    const uint32_t data = uint32_t(std::min<int64_t>(frames * 4, 0xFFFFFFFFLL - 36));
    QByteArray h(44, '\0');
    auto put32 = [&](int at, uint32_t v) { qToLittleEndian(v, reinterpret_cast<uchar*>(h.data() + at)); };
    auto put16 = [&](int at, uint16_t v) { qToLittleEndian(v, reinterpret_cast<uchar*>(h.data() + at)); };
    h.replace(0, 4, "RIFF");
    put32(4, 36 + data);
    h.replace(8, 8, "WAVEfmt ");
    put32(16, 16);
    put16(20, 1);
    put16(22, 2);
    put32(24, uint32_t(rate));
    put32(28, uint32_t(rate) * 4);
    put16(32, 4);
    put16(34, 16);
    h.replace(36, 4, "data");
    put32(40, data);
    return h;
  }
};

// --- the device ---------------------------------------------------------------------------

TDevice::TDevice(std::unique_ptr<TSink> sink, int rate)
    : Sink_(std::move(sink)),
      Rate_(rate),
      Block_(std::max(1, rate / 100)),
      // ALSA's short buffer wants small writes; the clock needs no hurry.
      Period_(std::max(1, Sink_->Paced() ? rate / 50 : rate / 25)) {}

int64_t TDevice::Limit(const TPlayback& p) const {
  // After a start only a moment is made until it has been heard: the
  // effects and volume set right after the start are heard from there on.
  return p.ReadIndex - p.RampFrom < 2 * Block_ ? std::min<int64_t>(p.Ring.Cap(), 2 * Block_) : p.Ring.Cap();
}

bool TDevice::WantsRefill(const TPlayback& p) const {
  if (p.Paused || p.Ending) return false;
  // Refilled a quarter at a time: a wake-up per ~100 ms, not per period.
  const int64_t limit = Limit(p);
  return limit - p.Ring.Size() >= std::max<int64_t>(Block_, limit / 4);
}

TDevice::~TDevice() {
  // Normally Shutdown has ended both; the last owner may be one of them.
  if (MixThread_.joinable()) MixThread_.detach();
  if (DevThread_.joinable()) {
    if (DevThread_.get_id() == std::this_thread::get_id()) DevThread_.detach();
    else DevThread_.join();
  }
  StopCapture();
}

std::shared_ptr<TDevice> TDevice::Create(bool nullDevice, int rate, int& error) {
  std::unique_ptr<TSink> sink;
  if (nullDevice) {
    sink = std::make_unique<TNullSink>();
  } else {
    auto alsa = std::make_unique<TAlsaSink>();
    if (!alsa->Open(rate)) {
      error = BASS_ERROR_DRIVER;
      return nullptr;
    }
    sink = std::move(alsa);
  }
  auto d = std::make_shared<TDevice>(std::move(sink), rate);
  d->Start();
  error = 0;
  return d;
}

void TDevice::Start() {
  // The threads keep the device alive: one of them may outlive Shutdown.
  auto self = shared_from_this();
  MixThread_ = std::thread([self] { self->MixLoop(); });
  DevThread_ = std::thread([self] { self->DeviceLoop(); });
}

void TDevice::Shutdown() {
  bool detach = false;
  {
    std::lock_guard<std::mutex> lk(Lock_);
    Quit_ = true;
    detach = InCallback_;
    MixCv_.notify_all();
    DevCv_.notify_all();
  }
  if (DevThread_.joinable()) DevThread_.join();
  if (MixThread_.joinable()) {
    // The mixing thread may be waiting inside a callback for the very
    // thread that is shutting down: let it go rather than wait for it.
    if (detach || MixThread_.get_id() == std::this_thread::get_id()) MixThread_.detach();
    else MixThread_.join();
  }
  std::lock_guard<std::mutex> lk(Lock_);
  Playbacks_.clear();
  Heard_.clear();
}

std::shared_ptr<TDevice::TPlayback> TDevice::FindLocked(const TChannel* ch) const {
  for (const auto& p : Playbacks_)
    if (p->Ch.get() == ch) return p;
  return nullptr;
}

void TDevice::RemoveLocked(const TChannel* ch) {
  for (auto it = Playbacks_.begin(); it != Playbacks_.end(); ++it) {
    if ((*it)->Ch.get() == ch) {
      (*it)->Removed = true;
      Playbacks_.erase(it);
      return;
    }
  }
}

void TDevice::Play(const std::shared_ptr<TChannel>& ch, bool restart, int bufferMs) {
  std::lock_guard<std::mutex> lk(Lock_);
  auto p = FindLocked(ch.get());
  if (!p) {
    p = std::make_shared<TPlayback>();
    p->Ch = ch;
    p->In = std::make_unique<TInput>(ch, Rate_, 2, 0);
    p->Ring.Resize(std::max<int64_t>(int64_t(bufferMs) * Rate_ / 1000, 2 * Block_));
    Playbacks_.push_back(p);
    ++ch->FlushGen;
  } else if (restart) {
    p->Ring.Clear();
    p->ReadIndex = p->WriteIndex;
    p->RampFrom = p->ReadIndex;
    ++ch->FlushGen;
    p->In->ResetLocked();
    p->Ending = false;
  }
  p->Paused = false;
  MixCv_.notify_all();
  DevCv_.notify_all();
}

void TDevice::Flush(TChannel* ch, int bufferMs) {
  std::lock_guard<std::mutex> lk(Lock_);
  auto p = FindLocked(ch);
  if (!p) return;
  p->Ring.Clear();
  p->ReadIndex = p->WriteIndex;
  p->RampFrom = p->ReadIndex;
  ++ch->FlushGen;
  p->In->ResetLocked();
  p->Ending = false;
  // A new buffer length takes effect while the buffer is empty.
  const int64_t cap = std::max<int64_t>(int64_t(bufferMs) * Rate_ / 1000, 2 * Block_);
  if (cap != p->Ring.Cap()) p->Ring.Resize(cap);
  MixCv_.notify_all();
}

void TDevice::ResetInput(TChannel* ch) {
  std::lock_guard<std::mutex> lk(Lock_);
  if (auto p = FindLocked(ch)) p->In->ResetLocked();
}

bool TDevice::Pause(const TChannel* ch, int& error) {
  std::lock_guard<std::mutex> lk(Lock_);
  auto p = FindLocked(ch);
  if (!p) {
    error = BASS_ERROR_NOPLAY;
    return false;
  }
  if (p->Paused) {
    error = BASS_ERROR_ALREADY;
    return false;
  }
  p->Paused = true;
  DevCv_.notify_all();
  return true;
}

void TDevice::Stop(const TChannel* ch) {
  std::lock_guard<std::mutex> lk(Lock_);
  RemoveLocked(ch);
  DevCv_.notify_all();
}

DWORD TDevice::Activity(const TChannel* ch) {
  std::lock_guard<std::mutex> lk(Lock_);
  auto p = FindLocked(ch);
  if (!p) return BASS_ACTIVE_STOPPED;
  if (p->Paused) return BASS_ACTIVE_PAUSED;
  return p->Stalled ? BASS_ACTIVE_STALLED : BASS_ACTIVE_PLAYING;
}

bool TDevice::HeardPosition(const TChannel* ch, int64_t& frame) {
  std::lock_guard<std::mutex> lk(Lock_);
  auto p = FindLocked(ch);
  if (!p) return false;
  const int64_t heard = std::max<int64_t>(0, p->ReadIndex - Sink_->Latency());
  frame = p->In->SrcPosAt(heard);
  return frame >= 0;
}

// --- the mixing thread ----------------------------------------------------------------------

void TDevice::MixLoop() {
  std::unique_lock<std::mutex> lk(Lock_);
  while (!Quit_) {
    if (!Heard_.empty()) {
      auto ch = Heard_.front();
      Heard_.erase(Heard_.begin());
      lk.unlock();
      FinishHeard(ch);
      lk.lock();
      continue;
    }
    std::shared_ptr<TPlayback> best;
    for (const auto& p : Playbacks_)
      if (WantsRefill(*p) && (!best || p->Ring.Size() < best->Ring.Size())) best = p;
    if (!best) {
      MixCv_.wait_for(lk, std::chrono::seconds(1));
      continue;
    }
    // Up to the limit, block by block.
    while (!Quit_ && !best->Removed && !best->Paused && !best->Ending &&
           best->Ring.Size() + Block_ <= Limit(*best)) {
      lk.unlock();
      RenderBlock(best);
      lk.lock();
    }
  }
}

void TDevice::RenderBlock(const std::shared_ptr<TPlayback>& p) {
  std::vector<float>& buf = MixBuf_;
  buf.resize(size_t(Block_ * 2));
  int64_t remaining = Block_;
  while (remaining > 0) {
    TDeferred d;
    const TInput::TPull r = p->In->Pull(buf.data(), remaining, d);
    bool stalled = false;
    {
      std::lock_guard<std::mutex> lk(Lock_);
      // A flush after the read: what was read is no longer wanted.
      if (!p->Removed && p->Ch->FlushGen.load() == r.Gen) {
        int64_t n = r.Frames;
        stalled = n == 0 && !r.Ended && d.Empty();
        if (stalled) n = remaining;  // nothing to give now: play silence
        if (n > 0) {
          p->In->Mark(p->WriteIndex, r.SrcPosStart);
          p->Ring.Push(buf.data(), n);
          p->WriteIndex += n;
        }
        p->Stalled = stalled;
        if (r.Ended) p->Ending = true;
      }
      if (Fast_ || Starved_) DevCv_.notify_all();
    }
    RunDeferred(d, p->Ch.get());
    if (r.Ended || stalled || p->Removed) return;
    if (r.Frames == 0 && d.Empty()) return;
    remaining -= r.Frames;
  }
}

void TDevice::RunDeferred(TDeferred& d, TChannel* owner) {
  if (d.Empty()) return;
  {
    std::lock_guard<std::mutex> lk(Lock_);
    if (Quit_) return;
    InCallback_ = true;
  }
  ++owner->InSync;
  for (const TDeferred::TCall& c : d.Calls) {
    try {
      c.Proc(c.Sync, c.Channel, c.Data, c.User);
    } catch (...) {
      // A callback's exception stays on this side.
    }
  }
  --owner->InSync;
  {
    std::lock_guard<std::mutex> lk(Lock_);
    InCallback_ = false;
    if (Quit_) return;
  }
  for (DWORD h : d.Frees) FreeChannel(h);
}

void TDevice::FinishHeard(const std::shared_ptr<TChannel>& ch) {
  TDeferred d;
  {
    std::lock_guard<std::mutex> lk(ch->Lock);
    if (ch->Freed) return;
    ch->QueueSyncs(BASS_SYNC_END, 0, d, TSyncWhen::Heard);
  }
  RunDeferred(d, ch.get());
  if (ch->Flags & BASS_STREAM_AUTOFREE) FreeChannel(ch->Handle);
}

// --- the device thread ---------------------------------------------------------------------

int64_t TDevice::ConsumeLocked(std::vector<float>& mix, int64_t frames) {
  mix.assign(size_t(frames * 2), 0.0f);
  std::vector<std::shared_ptr<TPlayback>> finished;
  for (const auto& p : Playbacks_) {
    if (p->Paused) continue;
    p->ReadIndex += p->Ring.PopAdd(mix.data(), frames);
    if (p->Ending && p->Ring.Size() == 0) finished.push_back(p);
  }
  for (const auto& p : finished) {
    RemoveLocked(p->Ch.get());
    Heard_.push_back(p->Ch);
  }
  return frames;
}

int64_t TDevice::ReadyLocked() const {
  // Frames every playing buffer can give; one that is ending gives what it has.
  int64_t ready = INT64_MAX;
  for (const auto& p : Playbacks_)
    if (!p->Paused && !p->Ending) ready = std::min(ready, p->Ring.Size());
  return ready;
}

// The silent device's own clock: frames due since the play began, at the
// real pace.  Hardware paces itself; this stands in for it.
struct TDevice::TSilentClock {
  Clock::time_point Start = Clock::now();
  int64_t Frames = 0;
  void Restart() {
    Start = Clock::now();
    Frames = 0;
  }
};

bool TDevice::PlayingLocked() const {
  return std::any_of(Playbacks_.begin(), Playbacks_.end(), [](const auto& p) { return !p->Paused; });
}

void TDevice::CaptureGapLocked(Clock::time_point idleSince, Clock::time_point now) {
  // Between two plays the capture holds the silence that was heard; a mix
  // that ended and was started again shows as the gap it is.
  if (!Capture_ || Capture_->Frames <= 0 || Fast_) return;
  const int64_t quiet = std::min<int64_t>(
      int64_t(Rate_) * 60,
      std::chrono::duration_cast<std::chrono::microseconds>(now - idleSince).count() * Rate_ / 1000000);
  const QByteArray zeros(int(std::min<int64_t>(quiet, Rate_) * 4), '\0');
  for (int64_t left = quiet; left > 0; left -= Rate_) {
    const int64_t n = std::min<int64_t>(left, Rate_);
    Capture_->File.write(zeros.constData(), qint64(n * 4));
    Capture_->Frames += n;
  }
}

int64_t TDevice::DueFastLocked(std::unique_lock<std::mutex>& lk, std::vector<float>& mix) {
  // As much as every playing buffer holds; a channel that is ending does not
  // hold the others back once it is empty.
  int64_t due = INT64_MAX;
  bool anyEmpty = false;
  for (const auto& p : Playbacks_) {
    if (p->Paused) continue;
    if (p->Ring.Size() > 0) due = std::min(due, p->Ring.Size());
    else if (!p->Ending) anyEmpty = true;
  }
  if (anyEmpty || due == INT64_MAX) {
    if (due == INT64_MAX && !anyEmpty) {
      ConsumeLocked(mix, 0);  // only drained channels: finish them
      MixCv_.notify_all();
      return 0;
    }
    MixCv_.notify_all();
    DevCv_.wait_for(lk, std::chrono::milliseconds(20));
    return 0;
  }
  return std::min<int64_t>(due, Rate_);
}

int64_t TDevice::DueByClockLocked(std::unique_lock<std::mutex>& lk, TSilentClock& clock) {
  const auto next = clock.Start + std::chrono::microseconds((clock.Frames + Period_) * 1000000 / Rate_);
  while (!Quit_ && Clock::now() < next) DevCv_.wait_until(lk, next);
  if (Quit_ || !PlayingLocked()) return 0;
  const int64_t elapsed =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - clock.Start).count() * Rate_ / 1000000;
  int64_t due = elapsed - clock.Frames;
  if (due <= 0) return 0;
  if (due > Rate_) {  // the process was stopped for a while: no second of silence per second
    clock.Frames += due - Rate_;
    due = Rate_;
  }
  // A clock has no hardware to feed in time: what the mixing thread has not
  // made yet is waited for, not played as silence.  The clock catches up
  // afterwards, so the pace stays the real one.
  const int64_t ready = ReadyLocked();
  if (ready == 0) {
    Starved_ = true;
    MixCv_.notify_all();
    DevCv_.wait_for(lk, std::chrono::milliseconds(20));
    Starved_ = false;
    return 0;
  }
  return std::min(due, ready);
}

void TDevice::PlayBlockLocked(std::unique_lock<std::mutex>& lk, std::vector<float>& mix, std::vector<int16_t>& pcm,
                              int64_t due) {
  ConsumeLocked(mix, due);
  pcm.resize(size_t(due * 2));
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = Saturate(mix[i]);
  if (Capture_) {
    Capture_->File.write(reinterpret_cast<const char*>(pcm.data()), qint64(pcm.size() * 2));
    Capture_->Frames += due;
  }
  if (!Heard_.empty() || std::any_of(Playbacks_.begin(), Playbacks_.end(), [this](const auto& p) { return WantsRefill(*p); }))
    MixCv_.notify_all();
  if (Sink_->Paced()) {
    lk.unlock();
    Sink_->Write(pcm.data(), due);
    lk.lock();
  }
}

void TDevice::DeviceLoop() {
  std::vector<float> mix;
  std::vector<int16_t> pcm;
  std::unique_lock<std::mutex> lk(Lock_);
  TSilentClock clock;
  bool idle = true;
  auto idleSince = clock.Start;
  while (!Quit_) {
    if (!PlayingLocked()) {
      if (!idle) {
        idle = true;
        idleSince = Clock::now();
        lk.unlock();
        Sink_->Idle();
        lk.lock();
        continue;
      }
      DevCv_.wait(lk);
      continue;
    }
    if (idle) {
      idle = false;
      clock.Restart();
      CaptureGapLocked(idleSince, clock.Start);
    }
    int64_t due = Period_;
    if (!Sink_->Paced()) {
      due = Fast_ ? DueFastLocked(lk, mix) : DueByClockLocked(lk, clock);
      if (due <= 0) continue;
    }
    PlayBlockLocked(lk, mix, pcm, due);
    clock.Frames += due;
  }
}

// --- test hooks ------------------------------------------------------------------------------

bool TDevice::StartCapture(const QString& wavFile) {
  std::lock_guard<std::mutex> lk(Lock_);
  if (Capture_) {
    Capture_->File.seek(0);
    Capture_->File.write(TCapture::Header(Rate_, Capture_->Frames));
    Capture_.reset();
  }
  auto c = std::make_unique<TCapture>();
  c->File.setFileName(wavFile);
  if (!c->File.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  c->Rate = Rate_;
  c->File.write(TCapture::Header(Rate_, 0));
  Capture_ = std::move(c);
  return true;
}

bool TDevice::StopCapture() {
  std::lock_guard<std::mutex> lk(Lock_);
  if (!Capture_) return false;
  Capture_->File.seek(0);
  Capture_->File.write(TCapture::Header(Rate_, Capture_->Frames));
  const bool any = Capture_->Frames > 0;
  Capture_.reset();
  return any;
}

void TDevice::SetFast(bool fast) {
  std::lock_guard<std::mutex> lk(Lock_);
  Fast_ = fast;
  DevCv_.notify_all();
}

}  // namespace vvaudio
