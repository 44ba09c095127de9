/*
 * Turns a channel's float samples into the rate and channel count of the output they are mixed
 * into, and traces output frames back to source positions. A pull holds the source's lock
 * throughout: it reads straight into the caller's buffer when the formats agree, otherwise through
 * a queue of converted samples that FillFifo tops up. Syncs that fall due are only collected in a
 * deferred list here, not called. Marks pair output indices with source positions, so that a later
 * lookup can tell which part of the source belongs to an output frame.
 */
#include "platform/audio/BassEffects.h"
#include "platform/audio/BassInternal.h"
#include "platform/audio/FFmpegDll.h"

#include <algorithm>
#include <cmath>

namespace vvaudio {
namespace {

thread_local int ThreadError = 0;

// Marks kept per input: far more than a 5 s buffer in 10 ms blocks needs.
constexpr size_t kMaxMarks = 4096;

}  // namespace

void SetError(int code) { ThreadError = code; }
int ThreadErrorCode() { return ThreadError; }

TChannel::~TChannel() = default;

void TChannel::ApplyEffects(float* data, int64_t frames) {
  if (!Effects.empty() && frames > 0) ProcessEffects(Effects, data, frames, Chans);
}

// The two flag bits are masked off before the comparison, so a sync set as 0x40000002 matches type
// 2. A one-time sync is copied to the list before it is erased, and the index then stays put
// because the next sync has moved into its place.
void TChannel::QueueSyncs(DWORD type, DWORD data, TDeferred& deferred, TSyncWhen when) {
  for (size_t i = 0; i < Syncs.size();) {
    const TSync& s = Syncs[i];
    const bool mixtime = (s.Type & BASS_SYNC_MIXTIME) != 0;
    const bool wanted = (s.Type & ~(BASS_SYNC_MIXTIME | BASS_SYNC_ONETIME)) == type &&
                        (when == TSyncWhen::Any || (when == TSyncWhen::Mixtime) == mixtime);
    if (!wanted) {
      ++i;
      continue;
    }
    deferred.Calls.push_back({s.Proc, s.Handle, Handle, data, s.User});
    if (s.Type & BASS_SYNC_ONETIME) Syncs.erase(Syncs.begin() + long(i));
    else ++i;
  }
}

// Samples are interleaved. Mono is copied to every output channel and a mono output gets the
// average; otherwise surplus input channels are dropped and missing ones are silent.
void ConvertChannels(const float* in, int inChans, float* out, int outChans, int64_t frames) {
  if (inChans == outChans) {
    std::copy(in, in + frames * inChans, out);
  } else if (inChans == 1) {
    for (int64_t i = 0; i < frames; ++i)
      for (int c = 0; c < outChans; ++c) out[i * outChans + c] = in[i];
  } else if (outChans == 1) {
    for (int64_t i = 0; i < frames; ++i) {
      float sum = 0.0f;
      for (int c = 0; c < inChans; ++c) sum += in[i * inChans + c];
      out[i] = sum / float(inChans);
    }
  } else {
    for (int64_t i = 0; i < frames; ++i)
      for (int c = 0; c < outChans; ++c) out[i * outChans + c] = c < inChans ? in[i * inChans + c] : 0.0f;
  }
}

TInput::TInput(std::shared_ptr<TChannel> src, int outRate, int outChans, DWORD flags)
    : Src(std::move(src)), Flags(flags), OutRate_(outRate), OutChans_(outChans) {
  // Source frames per output frame: 48000 Hz into 44100 Hz gives about 1.088.
  Ratio_ = double(Src->Rate) / double(outRate);
  // More than two channels: the resampler's downmix matrix.  One or two:
  // our own copy, and the resampler only when the rate differs.
  const bool rematrix = Src->Chans > 2 && Src->Chans != outChans;
  // Without FFmpeg the input plays on unresampled, as when the resampler fails.
  if ((Src->Rate != outRate || rematrix) && FFmpegLoad()) {
    AVChannelLayout in{}, out{};
    // Without a rematrix, FillFifo has already converted the samples to outChans, so the resampler
    // must be told that count and not the source's.
    Av().av_channel_layout_default(&in, rematrix ? Src->Chans : outChans);
    Av().av_channel_layout_default(&out, outChans);
    if (Av().swr_alloc_set_opts2(&Swr_, &out, AV_SAMPLE_FMT_FLT, outRate, &in, AV_SAMPLE_FMT_FLT, Src->Rate, 0, nullptr) < 0 ||
        Av().swr_init(Swr_) < 0) {
      Av().swr_free(&Swr_);
    }
    Av().av_channel_layout_uninit(&in);
    Av().av_channel_layout_uninit(&out);
  }
}

TInput::~TInput() {
  if (Swr_) Av().swr_free(&Swr_);
}

// Source frames already read but not yet handed out, counted at the source's rate: 441 queued
// frames at 48000 into 44100 count as 480, plus the resampler's own delay.
int64_t TInput::BufferedSrcFrames() const {
  const int64_t fifoFrames = int64_t(Fifo_.size() - FifoHead_) / OutChans_;
  const int64_t delay = Swr_ ? Av().swr_get_delay(Swr_, Src->Rate) : 0;
  return delay + int64_t(std::llround(double(fifoFrames) * Ratio_));
}

void TInput::FillFifo(int64_t frames, TDeferred& deferred, bool& srcShort) {
  const bool direct = Src->Chans <= 2 || Src->Chans == OutChans_;
  while (!SrcEnded_ && int64_t(Fifo_.size() - FifoHead_) / OutChans_ < frames) {
    const int64_t missing = frames - int64_t(Fifo_.size() - FifoHead_) / OutChans_;
    // Rounded up with 8 frames to spare: 100 missing frames at a ratio of 1.088 ask for 109 + 8 =
    // 117.
    const int64_t want = Swr_ ? int64_t(std::ceil(double(missing) * Ratio_)) + 8 : missing;
    SrcBuf_.resize(size_t(want * Src->Chans));
    const TChannel::TRead rd = Src->Read(SrcBuf_.data(), want, deferred);
    // Encoders get the samples in the source's own format, before conversion and volume.
    Src->FeedEncoders(SrcBuf_.data(), rd.Frames);
    const float* in = SrcBuf_.data();
    if (direct && Src->Chans != OutChans_) {
      StereoBuf_.resize(size_t(rd.Frames * OutChans_));
      ConvertChannels(SrcBuf_.data(), Src->Chans, StereoBuf_.data(), OutChans_, rd.Frames);
      in = StereoBuf_.data();
    }
    if (Swr_) {
      const int cap = Av().swr_get_out_samples(Swr_, int(rd.Frames)) + (rd.Ended ? 256 : 0);
      const size_t at = Fifo_.size();
      Fifo_.resize(at + size_t(std::max(cap, 0) * OutChans_));
      uint8_t* outPtr = reinterpret_cast<uint8_t*>(Fifo_.data() + at);
      int got = 0;
      if (rd.Frames > 0) {
        const uint8_t* inPtr = reinterpret_cast<const uint8_t*>(in);
        got = std::max(0, Av().swr_convert(Swr_, &outPtr, cap, &inPtr, int(rd.Frames)));
      }
      if (rd.Ended) {
        // The resampler's tail.
        uint8_t* tailPtr = reinterpret_cast<uint8_t*>(Fifo_.data() + at + size_t(got * OutChans_));
        got += std::max(0, Av().swr_convert(Swr_, &tailPtr, cap - got, nullptr, 0));
      }
      Fifo_.resize(at + size_t(got * OutChans_));
    } else {
      Fifo_.insert(Fifo_.end(), in, in + rd.Frames * OutChans_);
    }
    if (rd.Ended) SrcEnded_ = true;
    // A source that is short without having ended has nothing more for now; looping on would spin
    // with its lock held.
    if (rd.Frames < want && !rd.Ended) {
      srcShort = true;
      return;
    }
  }
}

TInput::TPull TInput::Pull(float* out, int64_t frames, TDeferred& deferred) {
  std::lock_guard<std::mutex> lock(Src->Lock);
  TPull r;
  r.Gen = Src->FlushGen.load();
  // Taken before anything is read, so it is the source position of the first frame returned.
  r.SrcPosStart = Src->ReadPosition() - BufferedSrcFrames();
  // Frames beyond r.Frames stay silent when the source is short.
  std::fill(out, out + frames * OutChans_, 0.0f);
  if (Ended || Src->Freed) {
    r.Ended = true;
    return r;
  }
  if (!Swr_ && Src->Chans == OutChans_) {
    const TChannel::TRead rd = Src->Read(out, frames, deferred);
    Src->FeedEncoders(out, rd.Frames);
    r.Frames = rd.Frames;
    Ended = rd.Ended;
  } else {
    bool srcShort = false;
    FillFifo(frames, deferred, srcShort);
    const int64_t avail = int64_t(Fifo_.size() - FifoHead_) / OutChans_;
    const int64_t n = std::min(avail, frames);
    std::copy(Fifo_.begin() + long(FifoHead_), Fifo_.begin() + long(FifoHead_ + size_t(n * OutChans_)), out);
    FifoHead_ += size_t(n * OutChans_);
    if (FifoHead_ == Fifo_.size()) {
      Fifo_.clear();
      // The consumed front is erased only once it exceeds half the queue, which saves moving the
      // rest at every pull.
      FifoHead_ = 0;
    } else if (FifoHead_ > Fifo_.size() / 2) {
      Fifo_.erase(Fifo_.begin(), Fifo_.begin() + long(FifoHead_));
      FifoHead_ = 0;
    }
    r.Frames = n;
    // The source may end earlier; the input ends only when the queued tail has been handed out
    // too.
    Ended = SrcEnded_ && Fifo_.size() == FifoHead_;
  }
  // Applied after the queue, so a new volume also reaches samples converted earlier.
  if (Src->Volume != 1.0f)
    for (int64_t i = 0; i < r.Frames * OutChans_; ++i) out[i] *= Src->Volume;
  r.Ended = Ended;
  return r;
}

// Changes the state Pull works on without locking, so the caller must hold the source's lock. The
// marks are kept.
void TInput::ResetLocked() {
  Fifo_.clear();
  FifoHead_ = 0;
  SrcEnded_ = false;
  Ended = false;
  // Initialising again discards the samples still held in the resampler.
  if (Swr_) Av().swr_init(Swr_);
}

// Marks at or after the new index are replaced, which keeps the indices strictly rising, as the
// binary search in SrcPosAt needs.
void TInput::Mark(int64_t outIndex, int64_t srcPos) {
  while (!Marks_.empty() && Marks_.back().OutIndex >= outIndex) Marks_.pop_back();
  Marks_.push_back({outIndex, srcPos});
  if (Marks_.size() > kMaxMarks) Marks_.pop_front();
}

// Extrapolates from the last mark at or before outIndex; -1 means there are no marks. With marks
// (0, 0) and (1000, 500) and a ratio of 1, index 800 would give 800 but is held at 500.
int64_t TInput::SrcPosAt(int64_t outIndex) const {
  if (Marks_.empty()) return -1;
  auto it = std::upper_bound(Marks_.begin(), Marks_.end(), outIndex,
                             [](int64_t x, const TMark& m) { return x < m.OutIndex; });
  if (it == Marks_.begin()) return std::max<int64_t>(0, Marks_.front().SrcPos);
  const TMark& m = *(it - 1);
  int64_t pos = m.SrcPos + int64_t(double(outIndex - m.OutIndex) * Ratio_);
  // Not beyond where the next part started, unless that was a jump back.
  if (it != Marks_.end() && it->SrcPos >= m.SrcPos) pos = std::min(pos, it->SrcPos);
  return std::max<int64_t>(0, pos);
}

}  // namespace vvaudio
