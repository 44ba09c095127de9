#include "platform/audio/BassDecoder.h"
#include "platform/audio/FFmpegDll.h"

#include <QFile>
#include <algorithm>
#include <cstring>

namespace vvaudio {
namespace {

constexpr int kIoBufferSize = 64 * 1024;
// Raw elementary streams: FFmpeg's timestamps after a seek are only exact
// with an index of every frame, which a demux pass builds.
const char* const kIndexedDemuxers[] = {"mp3", "aac", "ac3", "eac3"};
// A decoder that keeps failing on a damaged file gives up after this many
// packets in a row.
constexpr int kMaxBadPackets = 1000;

bool NameInList(const char* names, const char* wanted) {
  // FFmpeg names some demuxers with a comma list ("mov,mp4,m4a,...").
  const size_t n = std::strlen(wanted);
  for (const char* p = names; p && *p;) {
    const char* comma = std::strchr(p, ',');
    const size_t len = comma ? size_t(comma - p) : std::strlen(p);
    if (len == n && std::strncmp(p, wanted, n) == 0) return true;
    p = comma ? comma + 1 : nullptr;
  }
  return false;
}

const TFormatRule* MatchDemuxer(const char* name, const std::vector<TFormatRule>& rules) {
  for (const TFormatRule& r : rules)
    for (const char* d : r.Demuxers)
      if (NameInList(name, d)) return &r;
  return nullptr;
}

// Several rules may share a demuxer (Ogg: Vorbis for one creator, Opus for
// another); the codec picks the rule.
const TFormatRule* ChooseRule(const char* demuxer, AVCodecID id, const std::vector<TFormatRule>& rules) {
  const char* codec = Av().avcodec_get_name(id);
  for (const TFormatRule& r : rules) {
    bool demux = false;
    for (const char* d : r.Demuxers) demux = demux || NameInList(demuxer, d);
    if (!demux) continue;
    if (r.Codecs.empty()) return &r;
    for (const char* c : r.Codecs)
      if (std::strcmp(c, codec) == 0) return &r;
  }
  return nullptr;
}

// Leading ID3v2 tags at most looked past; FFmpeg goes on from there.
constexpr int kMaxLeadingTags = 16;

// The bytes of the ID3v2 tags at the start of a file (0 without one).
// FFmpeg would parse them into its dictionary, which takes minutes for
// 100,000 frames; we read our tags ourselves.
int64_t LeadingId3v2Size(QFile& file) {
  const int64_t total = file.size();
  int64_t at = 0;
  for (int i = 0; i < kMaxLeadingTags; ++i) {
    unsigned char h[10];
    if (!file.seek(at) || file.read(reinterpret_cast<char*>(h), 10) != 10) break;
    const bool header = h[0] == 'I' && h[1] == 'D' && h[2] == '3' && h[3] != 0xFF && h[4] != 0xFF &&
                        ((h[6] | h[7] | h[8] | h[9]) & 0x80) == 0;
    if (!header) break;
    const int64_t body = (int64_t(h[6]) << 21) | (int64_t(h[7]) << 14) | (int64_t(h[8]) << 7) | int64_t(h[9]);
    const int64_t footer = h[3] >= 4 && (h[5] & 0x10) ? 10 : 0;
    if (at + 10 + body + footer >= total) break;  // nothing after it: let FFmpeg judge
    at += 10 + body + footer;
  }
  return at;
}

// A window of a file as FFmpeg's input.
class TFileIO {
 public:
  ~TFileIO() {
    if (Avio) {
      Av().av_freep(&Avio->buffer);
      Av().avio_context_free(&Avio);
    }
  }
  bool Open(const QString& path, QWORD offset, QWORD length) {
    File.setFileName(path);
    if (!File.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return false;
    const int64_t total = File.size();
    if (int64_t(offset) > total) return false;
    Offset = int64_t(offset);
    Size = total - Offset;
    if (length > 0 && int64_t(length) < Size) Size = int64_t(length);
    if (Offset == 0) {
      // Positions, lengths and seeks are then those of the audio after the tag.
      Skipped = std::min(LeadingId3v2Size(File), Size);
      Offset = Skipped;
      Size -= Skipped;
    }
    if (!File.seek(Offset)) return false;
    auto* buffer = static_cast<unsigned char*>(Av().av_malloc(kIoBufferSize));
    if (!buffer) return false;
    Avio = Av().avio_alloc_context(buffer, kIoBufferSize, 0, this, &ReadCb, nullptr, &SeekCb);
    if (!Avio) {
      Av().av_free(buffer);
      return false;
    }
    return true;
  }
  AVIOContext* Avio = nullptr;
  int64_t Size = 0;     // bytes FFmpeg sees
  int64_t Skipped = 0;  // bytes of leading ID3v2 tags before them
  int64_t Cur = 0;

 private:
  static int ReadCb(void* opaque, uint8_t* buf, int size) {
    auto* io = static_cast<TFileIO*>(opaque);
    const int64_t left = io->Size - io->Cur;
    if (left <= 0) return AVERROR_EOF;
    const int64_t n = io->File.read(reinterpret_cast<char*>(buf), std::min<int64_t>(size, left));
    if (n <= 0) return n == 0 ? AVERROR_EOF : AVERROR(EIO);
    io->Cur += n;
    return int(n);
  }
  static int64_t SeekCb(void* opaque, int64_t offset, int whence) {
    auto* io = static_cast<TFileIO*>(opaque);
    int64_t target;
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE: return io->Size;
      case SEEK_SET: target = offset; break;
      case SEEK_CUR: target = io->Cur + offset; break;
      case SEEK_END: target = io->Size + offset; break;
      default: return AVERROR(EINVAL);
    }
    if (target < 0 || target > io->Size) return AVERROR(EINVAL);
    if (!io->File.seek(io->Offset + target)) return AVERROR(EIO);
    io->Cur = target;
    return target;
  }
  QFile File;
  int64_t Offset = 0;
};

// One demuxer and decoder over a file.
struct TReader {
  TFileIO Io;
  AVFormatContext* Fmt = nullptr;
  AVCodecContext* Codec = nullptr;
  AVPacket* Pkt = nullptr;
  AVFrame* Frame = nullptr;
  int Stream = -1;
  bool SentEof = false;
  bool Done = false;
  int64_t LastPktPts = AV_NOPTS_VALUE;
  const TFormatRule* Rule = nullptr;

  ~TReader() {
    Av().av_frame_free(&Frame);
    Av().av_packet_free(&Pkt);
    Av().avcodec_free_context(&Codec);
    if (Fmt) Av().avformat_close_input(&Fmt);
  }

  // BASS error code, 0 on success.
  int Open(const QString& path, QWORD offset, QWORD length, const std::vector<TFormatRule>& rules) {
    if (!Io.Open(path, offset, length)) return BASS_ERROR_FILEOPEN;
    const QByteArray url = QFile::encodeName(path);
    const AVInputFormat* probed = nullptr;
    if (Av().av_probe_input_buffer2(Io.Avio, &probed, url.constData(), nullptr, 0, 0) < 0 || !probed)
      return BASS_ERROR_FILEFORM;
    // Only our own formats: this also keeps playlist-like demuxers (which
    // would open further files or URLs) away from local files.
    if (!MatchDemuxer(probed->name, rules)) return BASS_ERROR_FILEFORM;
    Fmt = Av().avformat_alloc_context();
    if (!Fmt) return BASS_ERROR_MEM;
    Fmt->pb = Io.Avio;
    Fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (Av().avformat_open_input(&Fmt, url.constData(), probed, nullptr) < 0) return BASS_ERROR_FILEFORM;
    if (Av().avformat_find_stream_info(Fmt, nullptr) < 0) return BASS_ERROR_FILEFORM;
    Stream = Av().av_find_best_stream(Fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (Stream < 0) return BASS_ERROR_FILEFORM;
    for (unsigned i = 0; i < Fmt->nb_streams; ++i)
      if (int(i) != Stream) Fmt->streams[i]->discard = AVDISCARD_ALL;
    AVStream* st = Fmt->streams[Stream];
    Rule = ChooseRule(probed->name, st->codecpar->codec_id, rules);
    if (!Rule) return BASS_ERROR_FILEFORM;
    return OpenStreamDecoder(st, Codec, Pkt, Frame);
  }

  // The next decoded frame into Frame; false at the end.
  bool NextFrame() {
    int bad = 0;
    while (!Done) {
      const int r = Av().avcodec_receive_frame(Codec, Frame);
      if (r == 0) return true;
      if (r == AVERROR_EOF) break;
      if (r != AVERROR(EAGAIN)) {
        if (++bad > kMaxBadPackets) break;
        continue;
      }
      if (SentEof) break;
      int s = 0;
      const TDecoderFeed feed = FeedDecoder(Fmt, Stream, Codec, Pkt, s, &LastPktPts);
      SentEof = feed == TDecoderFeed::EndSent;
      if (feed != TDecoderFeed::Sent) continue;
      if (s < 0 && s != AVERROR(EAGAIN) && ++bad > kMaxBadPackets) break;
    }
    Done = true;
    return false;
  }

  bool SeekTs(int64_t ts) {
    if (Av().av_seek_frame(Fmt, Stream, ts, AVSEEK_FLAG_BACKWARD) < 0) return false;
    Av().avcodec_flush_buffers(Codec);
    SentEof = false;
    Done = false;
    LastPktPts = AV_NOPTS_VALUE;
    return true;
  }

  AVStream* St() const { return Fmt->streams[Stream]; }
};

template <class T>
float ToFloat(T v);
template <>
float ToFloat(uint8_t v) { return (int(v) - 128) / 128.0f; }
template <>
float ToFloat(int16_t v) { return v / 32768.0f; }
template <>
float ToFloat(int32_t v) { return float(v / 2147483648.0); }
template <>
float ToFloat(int64_t v) { return float(double(v) / 9223372036854775808.0); }
template <>
float ToFloat(float v) { return v; }
template <>
float ToFloat(double v) { return float(v); }

template <class T>
void CopySamples(const AVFrame* f, bool planar, int inChans, int off, int n, int outChans, float* out) {
  const int chans = std::min(inChans, outChans);
  for (int c = 0; c < chans; ++c) {
    if (planar) {
      const T* src = reinterpret_cast<const T*>(f->extended_data[c]) + off;
      for (int i = 0; i < n; ++i) out[int64_t(i) * outChans + c] = ToFloat<T>(src[i]);
    } else {
      const T* src = reinterpret_cast<const T*>(f->extended_data[0]) + int64_t(off) * inChans + c;
      for (int i = 0; i < n; ++i) out[int64_t(i) * outChans + c] = ToFloat<T>(src[int64_t(i) * inChans]);
    }
  }
  for (int c = chans; c < outChans; ++c)
    for (int i = 0; i < n; ++i) out[int64_t(i) * outChans + c] = 0.0f;
}

void ConvertFrame(const AVFrame* f, int off, int n, int outChans, float* out) {
  const int inChans = f->ch_layout.nb_channels;
  const auto fmt = AVSampleFormat(f->format);
  const bool planar = Av().av_sample_fmt_is_planar(fmt);
  switch (Av().av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8: CopySamples<uint8_t>(f, planar, inChans, off, n, outChans, out); break;
    case AV_SAMPLE_FMT_S16: CopySamples<int16_t>(f, planar, inChans, off, n, outChans, out); break;
    case AV_SAMPLE_FMT_S32: CopySamples<int32_t>(f, planar, inChans, off, n, outChans, out); break;
    case AV_SAMPLE_FMT_S64: CopySamples<int64_t>(f, planar, inChans, off, n, outChans, out); break;
    case AV_SAMPLE_FMT_FLT: CopySamples<float>(f, planar, inChans, off, n, outChans, out); break;
    case AV_SAMPLE_FMT_DBL: CopySamples<double>(f, planar, inChans, off, n, outChans, out); break;
    default: std::fill(out, out + int64_t(n) * outChans, 0.0f); break;
  }
}

struct TIndexEntry {
  int64_t Pos;
  int64_t Ts;
  int Size;
};

}  // namespace

struct TDecoder::TImpl {
  std::unique_ptr<TReader> A;  // the one that plays
  QString Path;
  QWORD Offset = 0;
  QWORD WindowLength = 0;
  std::vector<TFormatRule> Rules;
  std::vector<TIndexEntry> Index;  // raw streams, from the prescan

  int Rate = 0;
  int Chans = 0;
  DWORD CType = 0;
  int Bits = 0;
  AVRational Tb{1, 1};
  bool HasTs = false;     // the first frame had a timestamp
  bool PreciseTs = false; // every frame boundary is a whole number of ticks
  bool Lossless = false;
  int64_t T0 = 0;         // sample index of the first frame's timestamp
  int64_t Length = -1;
  bool Conform = false;   // output held to Length
  int64_t Pos = 0;
  bool HaveFrame = false;
  int FrameOff = 0;

  int64_t TsToSamples(int64_t ts) const { return Av().av_rescale_q(ts, Tb, AVRational{1, Rate}); }
  int64_t SamplesToTs(int64_t s) const { return Av().av_rescale_q(s, AVRational{1, Rate}, Tb); }

  int OpenA() {
    A = std::make_unique<TReader>();
    if (const int err = A->Open(Path, Offset, WindowLength, Rules)) return err;
    for (const TIndexEntry& e : Index)
      Av().av_add_index_entry(A->St(), e.Pos, e.Ts, e.Size, 0, AVINDEX_KEYFRAME);
    HaveFrame = A->NextFrame();
    FrameOff = 0;
    Pos = 0;
    return HaveFrame ? 0 : BASS_ERROR_FILEFORM;
  }

  bool IndexedDemuxer() const {
    for (const char* d : kIndexedDemuxers)
      if (NameInList(A->Fmt->iformat->name, d)) return true;
    return false;
  }

  // Decodes the whole file with a second reader: the exact count when
  // timestamps cannot give it.
  int64_t CountAll() {
    TReader b;
    if (b.Open(Path, Offset, WindowLength, Rules) != 0) return -1;
    int64_t n = 0;
    while (b.NextFrame()) n += b.Frame->nb_samples;
    return n;
  }

  // Exact length, from a second reader so that the playing one never sees
  // a full read (FFmpeg's Ogg timestamps go wrong after one).
  int64_t PrescanLength() {
    if (!HasTs || !PreciseTs) return CountAll();
    TReader b;
    if (b.Open(Path, Offset, WindowLength, Rules) != 0) return CountAll();
    AVStream* st = b.St();
    int64_t endTs = AV_NOPTS_VALUE;
    if (IndexedDemuxer()) {
      while (Av().av_read_frame(b.Fmt, b.Pkt) >= 0) {
        if (b.Pkt->stream_index == b.Stream) {
          const int64_t ts = b.Pkt->pts != AV_NOPTS_VALUE ? b.Pkt->pts : b.Pkt->dts;
          if (ts != AV_NOPTS_VALUE) {
            Index.push_back({b.Pkt->pos, ts, b.Pkt->size});
            Av().av_add_index_entry(A->St(), b.Pkt->pos, ts, b.Pkt->size, 0, AVINDEX_KEYFRAME);
            endTs = std::max(endTs, ts + std::max<int64_t>(b.Pkt->duration, 0));
          }
        }
        Av().av_packet_unref(b.Pkt);
      }
    } else if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
      endTs = st->duration + (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0);
    } else if (b.Fmt->duration > 0) {
      endTs = Av().av_rescale_q(b.Fmt->duration, AV_TIME_BASE_Q, st->time_base);
    }
    if (endTs == AV_NOPTS_VALUE) return CountAll();
    // Decode the last half second: its last frame's end is the real end.
    const int64_t from = std::max<int64_t>(0, TsToSamples(endTs) - Rate / 2);
    if (!b.SeekTs(SamplesToTs(from))) return CountAll();
    int64_t end = INT64_MIN;
    bool first = true;
    while (b.NextFrame()) {
      const int64_t pts = b.Frame->best_effort_timestamp;
      if (pts == AV_NOPTS_VALUE) continue;
      if (first && TsToSamples(pts) > TsToSamples(endTs)) break;  // the seek overshot
      first = false;
      end = std::max(end, TsToSamples(pts) + b.Frame->nb_samples);
    }
    if (end == INT64_MIN || end - T0 <= 0) return CountAll();
    int64_t length = end - T0;
    // MP4 states the exact length (its edit list); the AAC decoder plays
    // the encoder's padding beyond it.
    if (NameInList(A->Fmt->iformat->name, "mov") && st->duration != AV_NOPTS_VALUE && st->duration > 0) {
      const int64_t declared =
          TsToSamples(st->duration + (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0)) - T0;
      if (declared > 0) length = std::min(length, declared);
    }
    return length;
  }

  int64_t EstimatedLength() const {
    AVStream* st = A->St();
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
      return std::max<int64_t>(0, TsToSamples(st->duration + (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0)) - T0);
    if (A->Fmt->duration > 0) return Av().av_rescale(A->Fmt->duration, Rate, AV_TIME_BASE);
    return -1;
  }

  // Decodes up to frame.  checkTs: a frame whose timestamp does not follow
  // on from the one before moves the count to that timestamp (FFmpeg's Ogg
  // reader guesses the first packets after a seek wrong until the next
  // page, whose timestamps are exact).
  void SkipTo(int64_t frame, bool checkTs) {
    while (Pos < frame) {
      if (HaveFrame && FrameOff < A->Frame->nb_samples) {
        const int64_t k = std::min<int64_t>(A->Frame->nb_samples - FrameOff, frame - Pos);
        FrameOff += int(k);
        Pos += k;
        continue;
      }
      HaveFrame = A->NextFrame();
      FrameOff = 0;
      if (!HaveFrame) break;
      const int64_t pts = A->Frame->best_effort_timestamp;
      if (checkTs && pts != AV_NOPTS_VALUE) Pos = TsToSamples(pts) - T0;
    }
  }

  bool SeekByRestart(int64_t frame) {
    if (OpenA() != 0) {
      HaveFrame = false;
      return false;
    }
    SkipTo(frame, false);
    return true;
  }

  bool IsOggVorbis() const {
    return NameInList(A->Fmt->iformat->name, "ogg") && A->St()->codecpar->codec_id == AV_CODEC_ID_VORBIS;
  }

  bool Seek(int64_t frame) {
    if (!HasTs) return SeekByRestart(frame);
    // Lossy decoders need a few frames of history (MP3's bit reservoir,
    // the overlap of transform codecs) to give the same samples again.
    // Vorbis: long enough to pass an Ogg page, whose timestamps put the
    // count right.
    const int64_t preroll = Lossless ? 0 : IsOggVorbis() ? 2 * int64_t(Rate) : Rate / 10;
    int64_t target = std::max<int64_t>(0, frame - preroll);
    // From the start, a fresh reader is exact by definition (FFmpeg's
    // timestamps after a seek to the start can differ from a first read).
    if (target == 0) return SeekByRestart(frame);
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (!A->SeekTs(SamplesToTs(T0 + target))) break;
      if (!A->NextFrame()) break;
      int64_t pts = A->Frame->best_effort_timestamp;
      if (pts == AV_NOPTS_VALUE) pts = A->LastPktPts;
      if (pts == AV_NOPTS_VALUE) break;
      const int64_t s = TsToSamples(pts) - T0;
      if (s <= frame) {
        HaveFrame = true;
        FrameOff = 0;
        Pos = s;
        SkipTo(frame, PreciseTs);
        if (Pos == frame || !HaveFrame) return true;
        // The count moved past the target: start further back.
      }
      target = std::max<int64_t>(0, target - int64_t(Rate) * (attempt + 1));
      if (target == 0) break;
    }
    return SeekByRestart(frame);
  }

  int64_t Read(float* out, int64_t frames) {
    int64_t produced = 0;
    while (produced < frames) {
      int64_t want = frames - produced;
      if (Conform) {
        if (Pos >= Length) break;
        want = std::min(want, Length - Pos);
      }
      if (HaveFrame && FrameOff < A->Frame->nb_samples) {
        const int n = int(std::min<int64_t>(A->Frame->nb_samples - FrameOff, want));
        ConvertFrame(A->Frame, FrameOff, n, Chans, out + produced * Chans);
        FrameOff += n;
        produced += n;
        Pos += n;
        continue;
      }
      if (HaveFrame) {
        HaveFrame = A->NextFrame();
        FrameOff = 0;
        continue;
      }
      // The decoder ended early: silence up to the stated length.
      if (!Conform) break;
      std::fill(out + produced * Chans, out + (produced + want) * Chans, 0.0f);
      produced += want;
      Pos += want;
    }
    if (!Conform && produced < frames && !HaveFrame && Pos != Length) Length = Pos;
    return produced;
  }
};

TDecoder::TDecoder(std::unique_ptr<TImpl> impl) : D(std::move(impl)) {}
TDecoder::~TDecoder() = default;

std::unique_ptr<TDecoder> TDecoder::Open(const QString& path, QWORD offset, QWORD length,
                                         const std::vector<TFormatRule>& rules, bool prescan, int& error) {
  if (!FFmpegLoad()) {
    error = BASS_ERROR_FILEFORM;
    return nullptr;
  }
  auto d = std::make_unique<TImpl>();
  d->Path = path;
  d->Offset = offset;
  d->WindowLength = length;
  d->Rules = rules;
  if ((error = d->OpenA()) != 0) return nullptr;
  const AVFrame* f = d->A->Frame;
  AVStream* st = d->A->St();
  d->Rate = f->sample_rate;
  d->Chans = f->ch_layout.nb_channels;
  if (d->Rate <= 0 || d->Chans <= 0) {
    error = BASS_ERROR_FORMAT;
    return nullptr;
  }
  d->CType = d->A->Rule->CType;
  d->Bits = st->codecpar->bits_per_raw_sample;
  d->Tb = st->time_base;
  const int64_t pts = f->best_effort_timestamp;
  d->HasTs = pts != AV_NOPTS_VALUE;
  d->PreciseTs = d->Tb.num > 0 && d->Tb.den % (int64_t(d->Rate) * d->Tb.num) == 0;
  if (const AVCodecDescriptor* desc = Av().avcodec_descriptor_get(st->codecpar->codec_id))
    d->Lossless = (desc->props & AV_CODEC_PROP_LOSSLESS) != 0;
  d->T0 = d->HasTs ? d->TsToSamples(pts) : 0;
  if (prescan) {
    d->Length = d->PrescanLength();
    if (d->Length <= 0) {
      error = BASS_ERROR_FILEFORM;
      return nullptr;
    }
    d->Conform = true;
  } else {
    d->Length = d->EstimatedLength();
  }
  error = 0;
  return std::make_unique<TDecoder>(std::move(d));
}

int TDecoder::Rate() const { return D->Rate; }
int TDecoder::Channels() const { return D->Chans; }
DWORD TDecoder::CType() const { return D->CType; }
int TDecoder::BitsPerSample() const { return D->Bits; }
int64_t TDecoder::Length() const { return D->Length; }
int64_t TDecoder::Position() const { return D->Pos; }
int64_t TDecoder::Read(float* out, int64_t frames) { return D->Read(out, frames); }
bool TDecoder::Seek(int64_t frame) {
  if (frame < 0 || (D->Length >= 0 && frame >= D->Length)) return false;
  return D->Seek(frame);
}
int64_t TDecoder::FileCurrent() const { return D->A ? D->A->Io.Cur : 0; }
int64_t TDecoder::FileSize() const { return D->A ? D->A->Io.Skipped + D->A->Io.Size : 0; }

}  // namespace vvaudio
