/*
 * Sums the sources of a mixer channel into one block of float frames, and lets callers create
 * mixers, attach decoding channels and detach them. A render pulls each source that has not ended
 * through its TInput, which delivers the mixer's rate and channel count, adds the results and then
 * applies the mixer's effects. Syncs and sources to free are only queued in the deferred list,
 * because locks are held during the render. Ending takes two reads: one queues the end syncs, the
 * next checks whether a source was added meanwhile.
 */
#include "platform/audio/BassMix.h"

#include "platform/audio/BassCoreImpl.h"
#include "platform/audio/BassDevice.h"
#include "platform/audio/BassMixerImpl.h"

#include <algorithm>

namespace vvaudio {

TInput* TMixer::Find(DWORD source) {
  for (auto& in : Inputs)
    if (in->Src->Handle == source) return in.get();
  return nullptr;
}

bool TMixer::AnyPlayingInput() const {
  return std::any_of(Inputs.begin(), Inputs.end(), [](const auto& in) { return !in->Ended; });
}

bool TMixer::SetPositionLocked(int64_t frame) {
  // Rendered itself never moves back, because the sources' marks are indexed by it. With 5000
  // frames rendered and frame 1000 asked for, PosBase becomes 4000, so Rendered - PosBase reads
  // 1000.
  PosBase = Rendered - frame;
  EndedState = false;
  return true;
}

TChannel::TRead TMixer::Read(float* out, int64_t frames, TDeferred& deferred) {
  if (EndPending) {
    // The end syncs have run: a source added meanwhile plays on from here,
    // without a gap; otherwise the mixer has ended for good.
    EndPending = false;
    if (!AnyPlayingInput()) EndedState = true;
  }
  if (EndedState) return {0, true};
  std::fill(out, out + frames * Chans, 0.0f);
  Tmp_.resize(size_t(frames * Chans));
  bool endedNow = false;
  bool playingAfter = false;
  int64_t longest = 0;
  for (auto& in : Inputs) {
    if (in->Ended) continue;
    const TInput::TPull p = in->Pull(Tmp_.data(), frames, deferred);
    // Must come before Rendered grows: the mark ties the block's first output frame to the source
    // frame it came from.
    in->Mark(Rendered, p.SrcPosStart);
    for (int64_t i = 0; i < p.Frames * Chans; ++i) out[i] += Tmp_[size_t(i)];
    longest = std::max(longest, p.Frames);
    if (p.Ended) {
      endedNow = true;
      if (in->Flags & BASS_STREAM_AUTOFREE) deferred.Frees.push_back(in->Src->Handle);
    } else {
      playingAfter = true;
    }
  }
  int64_t n = frames;
  if (endedNow && !playingAfter && (Flags & BASS_MIXER_END)) {
    // The last source ran out inside this block: the mix ends right there.
    n = longest;
    QueueSyncs(BASS_SYNC_END, 0, deferred, IsDecode() ? TSyncWhen::Any : TSyncWhen::Mixtime);
    EndPending = true;
  }
  ApplyEffects(out, n);
  Rendered += n;
  // Not reported as ended even when EndPending was just set; the next call returns {0, true} if no
  // source is still playing.
  return {n, false};
}

}  // namespace vvaudio

using namespace vvaudio;

HSTREAM BASS_Mixer_StreamCreate(DWORD freq, DWORD chans, DWORD flags) {
  if (!LayerInitialised()) return 0;
  if (freq < 8000 || freq > 192000) return Fail(BASS_ERROR_FORMAT, HSTREAM(0));
  if (chans < 1 || chans > 2) return Fail(BASS_ERROR_FORMAT, HSTREAM(0));
  auto m = std::make_shared<TMixer>();
  m->Rate = int(freq);
  m->Chans = int(chans);
  m->Flags = flags;
  m->CType = BASS_CTYPE_STREAM_MIXER;
  const DWORD h = RegisterChannel(m);
  SetError(BASS_OK);
  return h;
}

BOOL BASS_Mixer_StreamAddChannel(HSTREAM handle, DWORD channel, DWORD flags) {
  auto mixerCh = FindChannel(handle);
  if (!mixerCh) return 0;
  auto src = FindChannel(channel);
  if (!src) return 0;
  if (!mixerCh->IsMixer() || src.get() == mixerCh.get()) return Fail(BASS_ERROR_HANDLE, 0);
  if (!src->IsDecode()) return Fail(BASS_ERROR_DECODE, 0);
  auto m = std::static_pointer_cast<TMixer>(mixerCh);
  // Mixer first, then source, as the lock order demands. Both Freed flags and MixerHandle are
  // checked under these locks, so two threads cannot put one source into two mixers.
  std::lock_guard<std::mutex> ml(m->Lock);
  std::lock_guard<std::mutex> sl(src->Lock);
  if (m->Freed || src->Freed) return Fail(BASS_ERROR_HANDLE, 0);
  if (src->MixerHandle) return Fail(BASS_ERROR_ALREADY, 0);
  auto in = std::make_unique<TInput>(src, m->Rate, m->Chans, flags);
  in->Mark(m->Rendered, src->ReadPosition());
  m->Inputs.push_back(std::move(in));
  src->Mixer = m;
  src->MixerHandle = handle;
  SetError(BASS_OK);
  return 1;
}

BOOL BASS_Mixer_ChannelRemove(DWORD handle) {
  auto src = FindChannel(handle);
  if (!src) return 0;
  std::shared_ptr<TMixer> m;
  {
    // The source's lock is held just long enough to learn its mixer. It has to be released again,
    // since the mixer's lock comes before it in the lock order.
    std::lock_guard<std::mutex> sl(src->Lock);
    m = src->Mixer.lock();
  }
  if (!m) return Fail(BASS_ERROR_NOTAVAIL, 0);
  std::lock_guard<std::mutex> ml(m->Lock);
  std::lock_guard<std::mutex> sl(src->Lock);
  auto& v = m->Inputs;
  v.erase(std::remove_if(v.begin(), v.end(), [&](const auto& in) { return in->Src == src; }), v.end());
  src->Mixer.reset();
  src->MixerHandle = 0;
  SetError(BASS_OK);
  return 1;
}

HSTREAM BASS_Mixer_ChannelGetMixer(DWORD handle) {
  auto src = FindChannel(handle);
  if (!src) return 0;
  std::lock_guard<std::mutex> sl(src->Lock);
  if (!src->MixerHandle) return Fail(BASS_ERROR_NOTAVAIL, HSTREAM(0));
  SetError(BASS_OK);
  return src->MixerHandle;
}
