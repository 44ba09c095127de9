// URL streams: FFmpeg over the downloaded bytes (a non-seekable custom
// input), decoding on a thread of its own into the stream's frames.

#include "platform/audio/BassNetImpl.h"
#include "platform/audio/FFmpegDll.h"

#include <QByteArray>
#include <QList>
#include <cstring>

namespace vvaudio {
namespace {

// Also the most one ReadCb call is asked for through the buffer that Open allocates.
constexpr int kIoBufferSize = 16 * 1024;
constexpr int kProbeBytes = 64 * 1024;
// Counted afresh in each NextFrame call: 200 failures are tolerated while looking for one frame,
// the 201st ends the stream.
constexpr int kMaxBadPackets = 200;
// Decoded ahead of the channel: short, so that the bytes stay in the
// download buffer (its fill level is what buffering reports).
constexpr int kPcmMs = 500;

// Only these: demuxers that would open further URLs or files stay away.
const char* const kDemuxers[] = {"mp3", "aac", "ogg", "flac", "wav"};

// Parameters, blanks and case are dropped first, so "Audio/MPEG; x=1" gives "mp3". Null means the
// type tells nothing, and Open then probes the bytes.
const char* DemuxerForType(const QByteArray& contentType) {
  const QByteArray t = contentType.split(';').first().trimmed().toLower();
  if (t == "audio/mpeg" || t == "audio/mp3" || t == "audio/x-mpeg" || t == "audio/mpeg3") return "mp3";
  if (t == "audio/aac" || t == "audio/aacp" || t == "audio/x-aac" || t == "audio/x-aacp") return "aac";
  if (t == "application/ogg" || t == "audio/ogg" || t == "audio/x-ogg" || t == "audio/opus" || t == "audio/vorbis")
    return "ogg";
  if (t == "audio/flac" || t == "audio/x-flac") return "flac";
  if (t == "audio/wav" || t == "audio/x-wav" || t == "audio/wave") return "wav";
  return nullptr;
}

// Compares the whole name, so a demuxer whose name is a comma-separated list of formats is refused
// too.
bool Allowed(const char* name) {
  for (const char* d : kDemuxers)
    if (std::strcmp(name, d) == 0) return true;
  return false;
}

DWORD CTypeOf(AVCodecID id, const char* demuxer) {
  switch (id) {
    case AV_CODEC_ID_MP3: return BASS_CTYPE_STREAM_MP3;
    case AV_CODEC_ID_MP2: return BASS_CTYPE_STREAM_MP2;
    case AV_CODEC_ID_MP1: return BASS_CTYPE_STREAM_MP1;
    case AV_CODEC_ID_AAC: return BASS_CTYPE_STREAM_AAC;
    case AV_CODEC_ID_VORBIS: return BASS_CTYPE_STREAM_VORBIS;
    case AV_CODEC_ID_OPUS: return BASS_CTYPE_STREAM_OPUS;
    // FLAC is the one codec here whose answer depends on the container: inside Ogg it has a type
    // of its own.
    case AV_CODEC_ID_FLAC: return std::strcmp(demuxer, "ogg") == 0 ? BASS_CTYPE_STREAM_FLAC_OGG : BASS_CTYPE_STREAM_FLAC;
    default: return std::strcmp(demuxer, "wav") == 0 ? BASS_CTYPE_STREAM_WAV : BASS_CTYPE_STREAM;
  }
}

// Planar frames hold one plane per channel, packed ones interleave: in packed stereo, sample 3 of
// channel 1 is at 3 * 2 + 1 = 7. Integers are scaled to -1 up to just below 1 (U8 0 gives -1, 128
// gives 0); a format not listed becomes silence.
float SampleAt(const AVFrame* f, AVSampleFormat packed, bool planar, int chans, int ch, int i) {
  const uint8_t* base = planar ? f->extended_data[ch] : f->extended_data[0];
  const int idx = planar ? i : i * chans + ch;
  switch (packed) {
    case AV_SAMPLE_FMT_U8: return (int(base[idx]) - 128) / 128.0f;
    case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t*>(base)[idx] / 32768.0f;
    case AV_SAMPLE_FMT_S32: return float(reinterpret_cast<const int32_t*>(base)[idx] / 2147483648.0);
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(base)[idx];
    case AV_SAMPLE_FMT_DBL: return float(reinterpret_cast<const double*>(base)[idx]);
    default: return 0.0f;
  }
}

// Used by two threads in turn: Open runs on the caller's, Loop on the worker started afterwards.
// The decoder's own fields therefore need no lock; what lies in Net is touched under Net->M.
class TNetDecoder {
 public:
  explicit TNetDecoder(std::shared_ptr<TNetShared> net) : Net(std::move(net)) {}
  ~TNetDecoder() {
    Av().av_frame_free(&Frame);
    Av().av_packet_free(&Pkt);
    Av().avcodec_free_context(&Codec);
    // The format context goes before Avio, which it still points to. With custom I/O, closing it
    // leaves Avio to us.
    if (Fmt) Av().avformat_close_input(&Fmt);
    if (Avio) {
      // Freed through the context, since FFmpeg may have replaced the buffer that Open allocated.
      Av().av_freep(&Avio->buffer);
      Av().avio_context_free(&Avio);
    }
  }
  // Avio keeps a raw pointer to this object for ReadCb, so a copy would read through the wrong
  // one.
  TNetDecoder(const TNetDecoder&) = delete;
  TNetDecoder& operator=(const TNetDecoder&) = delete;

  // A BASS error code, 0 when the first frame is decoded.
  int Open(TNetFormat& format) {
    auto* buffer = static_cast<unsigned char*>(Av().av_malloc(kIoBufferSize));
    if (!buffer) return BASS_ERROR_MEM;
    Avio = Av().avio_alloc_context(buffer, kIoBufferSize, 0, this, &ReadCb, nullptr, nullptr);
    if (!Avio) {
      // Avio owns the buffer only once it exists; until then the destructor would not free it.
      Av().av_free(buffer);
      return BASS_ERROR_MEM;
    }
    Avio->seekable = 0;
    QByteArray contentType;
    {
      std::lock_guard<std::mutex> lk(Net->M);
      contentType = Net->ContentType;
    }
    const AVInputFormat* input = nullptr;
    if (const char* name = DemuxerForType(contentType)) input = Av().av_find_input_format(name);
    // Reached for an unknown content type or a demuxer that this FFmpeg lacks. The probed bytes
    // are rewound, so the demuxer still sees the stream from its start.
    if (!input && (Av().av_probe_input_buffer2(Avio, &input, nullptr, nullptr, 0, kProbeBytes) < 0 || !input))
      return EndedError(BASS_ERROR_FILEFORM);
    // Probing chooses among all of FFmpeg's demuxers, so its result has to pass the list as well.
    if (!Allowed(input->name)) return BASS_ERROR_FILEFORM;
    Fmt = Av().avformat_alloc_context();
    if (!Fmt) return BASS_ERROR_MEM;
    Fmt->pb = Avio;
    Fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    Fmt->probesize = kProbeBytes;
    // Half a second, as AV_TIME_BASE is one second.
    Fmt->max_analyze_duration = AV_TIME_BASE / 2;
    // On failure FFmpeg frees Fmt and sets it to null, which the destructor checks for.
    if (Av().avformat_open_input(&Fmt, "", input, nullptr) < 0) return EndedError(BASS_ERROR_FILEFORM);
    if (Av().avformat_find_stream_info(Fmt, nullptr) < 0) return EndedError(BASS_ERROR_FILEFORM);
    Stream = Av().av_find_best_stream(Fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (Stream < 0) return EndedError(BASS_ERROR_FILEFORM);
    AVStream* st = Fmt->streams[Stream];
    if (const int error = OpenStreamDecoder(st, Codec, Pkt, Frame)) return error;
    if (!NextFrame()) return EndedError(BASS_ERROR_FILEFORM);
    // Rate and channels come from the decoded frame rather than from the container's header. Chans
    // then stays fixed, and Push fits later frames to it.
    Rate = Frame->sample_rate;
    Chans = Frame->ch_layout.nb_channels;
    if (Rate <= 0 || Chans <= 0) return BASS_ERROR_FORMAT;
    format.Rate = Rate;
    format.Chans = Chans;
    format.CType = CTypeOf(st->codecpar->codec_id, input->name);
    format.Bits = st->codecpar->bits_per_raw_sample;
    return 0;
  }

  // Decodes until the stream ends or is stopped.
  void Loop() {
    // Counted in floats, not frames: 44100 Hz stereo gives 44100 * 500 / 1000 * 2 = 44100.
    const size_t limit = size_t(int64_t(Rate) * kPcmMs / 1000 * Chans);
    bool have = true;  // Open left the first frame in Frame
    while (have) {
      Push(limit);
      {
        std::unique_lock<std::mutex> lk(Net->M);
        // PcmHead floats are already taken, so the difference is what still waits. The check comes
        // after Push, so the store can exceed limit by part of a frame.
        Net->Cv.wait(lk, [&] { return Net->Stop || Net->Pcm.size() - Net->PcmHead < limit; });
        // Leaving the block releases M, which is locked again below.
        if (Net->Stop) break;
      }
      have = NextFrame();
    }
    std::lock_guard<std::mutex> lk(Net->M);
    // Set after a stop as well as at the stream's end, so a waiter learns either way that no more
    // frames come.
    Net->DecodeEnded = true;
    Net->Cv.notify_all();
  }

 private:
  std::shared_ptr<TNetShared> Net;
  AVIOContext* Avio = nullptr;
  AVFormatContext* Fmt = nullptr;
  AVCodecContext* Codec = nullptr;
  AVPacket* Pkt = nullptr;
  AVFrame* Frame = nullptr;
  int Stream = -1;
  int Rate = 0;
  int Chans = 0;
  bool SentEof = false;
  std::vector<float> Tmp;

  // The connection's own failure (a timeout) explains an early end best.
  int EndedError(int fallback) {
    std::lock_guard<std::mutex> lk(Net->M);
    return Net->Error ? Net->Error : fallback;
  }

  // Runs inside FFmpeg's reads, on whichever thread is in Open or Loop, and blocks until there are
  // bytes, the download has ended or a stop is asked for. M must not be held around FFmpeg calls
  // that read, or this would deadlock.
  static int ReadCb(void* opaque, uint8_t* buf, int size) {
    auto* d = static_cast<TNetDecoder*>(opaque);
    TNetShared& n = *d->Net;
    std::unique_lock<std::mutex> lk(n.M);
    // False means the open ran out of time or was stopped; Error is then set, and EndedError
    // reports it in place of the format error.
    if (!n.WaitWhileOpening(lk, [&] { return n.Stop || n.RingSize > 0 || n.DownloadEnded; })) return AVERROR_EXIT;
    if (n.Stop) return AVERROR_EXIT;
    // Tested after the wait, so bytes left over when the download ends are still delivered before
    // the end is reported.
    if (n.RingSize == 0) return AVERROR_EOF;
    const size_t k = n.TakeLocked(reinterpret_cast<char*>(buf), size_t(size));
    n.Consumed += int64_t(k);
    n.Cv.notify_all();
    return int(k);
  }

  // Asks the decoder for a frame first and feeds it a packet only when it wants more input, since
  // one packet may yield several frames or none.
  bool NextFrame() {
    int bad = 0;
    for (;;) {
      const int r = Av().avcodec_receive_frame(Codec, Frame);
      if (r == 0) return true;
      if (r == AVERROR_EOF) return false;
      if (r != AVERROR(EAGAIN)) {
        if (++bad > kMaxBadPackets) return false;
        continue;
      }
      // The decoder has had its end marker and nothing more can be fed, so asking again would loop
      // forever.
      if (SentEof) return false;
      int s = 0;
      const TDecoderFeed feed = FeedDecoder(Fmt, Stream, Codec, Pkt, s);
      SentEof = feed == TDecoderFeed::EndSent;
      // After the end marker, go back to receiving: the decoder may still hold delayed frames.
      if (feed != TDecoderFeed::Sent) continue;
      if (s < 0 && s != AVERROR(EAGAIN) && ++bad > kMaxBadPackets) return false;
    }
  }

  // The frame in Frame, in the stream's channel count, to the channel.
  void Push(size_t limit) {
    const int n = Frame->nb_samples;
    const int inChans = Frame->ch_layout.nb_channels;
    const auto fmt = AVSampleFormat(Frame->format);
    const bool planar = Av().av_sample_fmt_is_planar(fmt);
    const AVSampleFormat packed = Av().av_get_packed_sample_fmt(fmt);
    // Zeroed, so channels the frame lacks stay silent: a mono frame in a stereo stream fills only
    // the left. Channels beyond Chans are dropped.
    Tmp.assign(size_t(n) * size_t(Chans), 0.0f);
    for (int c = 0; c < std::min(inChans, Chans); ++c)
      for (int i = 0; i < n; ++i) Tmp[size_t(i) * size_t(Chans) + size_t(c)] = SampleAt(Frame, packed, planar, inChans, c, i);
    // Locked only now, so that the channel is not held up during the conversion.
    std::lock_guard<std::mutex> lk(Net->M);
    auto& pcm = Net->Pcm;
    // Taken floats are removed only once more than limit have piled up, which spares moving the
    // rest on every frame. Resetting PcmHead with the erase keeps the waiting count unchanged.
    if (Net->PcmHead > limit) {
      pcm.erase(pcm.begin(), pcm.begin() + long(Net->PcmHead));
      Net->PcmHead = 0;
    }
    pcm.insert(pcm.end(), Tmp.begin(), Tmp.end());
    Net->Cv.notify_all();
  }
};

}  // namespace

bool StartNetDecoding(const std::shared_ptr<TNetShared>& net, int, TNetFormat& format, int& error) {
  // Has to succeed before any Av() call, including those in the decoder's destructor.
  if (!FFmpegLoad()) {
    error = BASS_ERROR_FILEFORM;
    return false;
  }
  // Shared because std::function needs a copyable callable. After a failed Open the decoder is
  // freed here, otherwise along with the worker's body.
  auto d = std::make_shared<TNetDecoder>(net);
  error = d->Open(format);
  if (error) return false;
  StartNetWorker(net, [d] { d->Loop(); });
  return true;
}

}  // namespace vvaudio
