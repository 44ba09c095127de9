// fdkaac: encodes a WAV file or standard input to AAC-LC in an M4A file
// with FFmpeg's native AAC encoder.  Takes the options the radio recorder
// passes:
//   fdkaac [-m 0] [-b bitrate] [--title t] [--artist a] [--moov-before-mdat]
//          [--ignorelength] input|- -o output
// A bitrate below 10000 is in kbit/s.  Exits with 0 on success, 1 on an
// input or output error, 2 on bad options.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <memory>
#include <string>
#include <vector>

namespace {

struct TOptions {
  int Mode = 0;  // 0: constant bitrate, 1..5: quality
  // Bits per second. It stays 0 without -b, and Open then takes 128000. It counts only in mode 0.
  int64_t Bitrate = 0;
  std::string Title, Artist, Input, Output;
  bool MoovBeforeMdat = false;
  bool IgnoreLength = false;
};

// Filled by ReadWavHeader. Channels stays 0 until a "fmt " chunk has been read, which is how a
// "data" chunk that comes too early is noticed.
struct TWavFormat {
  int Channels = 0;
  int Rate = 0;
  int Bits = 0;
  uint64_t DataSize = 0;  // 0: unknown, read to the end
};

void Usage() {
  std::fprintf(stderr,
               "usage: fdkaac [-m mode] [-b bitrate] [--title text] [--artist text] [--moov-before-mdat]\n"
               "              [--ignorelength] input|- -o output\n");
}

// Takes a decimal number of zero or more that fills the whole text: "64" passes, while "64k", "-1"
// and "" fail. On failure value keeps what it had.
bool ParseInt(const char* text, int64_t& value) {
  // strtoll sets errno on overflow but does not clear it on success, so an old error would look
  // like a new one.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno || end == text || *end || v < 0) return false;
  value = v;
  return true;
}

// 0: parsed, otherwise the exit code.
int ParseOptions(int argc, char** argv, TOptions& o) {
  // The numbers start above every char value, so that long-only options cannot clash with the
  // letters 'm', 'b', 'o' and 'h'.
  enum { kTitle = 256, kArtist, kMoov, kIgnoreLength };
  static const option longOptions[] = {{"bitrate-mode", required_argument, nullptr, 'm'},
                                       {"bitrate", required_argument, nullptr, 'b'},
                                       {"output", required_argument, nullptr, 'o'},
                                       {"title", required_argument, nullptr, kTitle},
                                       {"artist", required_argument, nullptr, kArtist},
                                       {"moov-before-mdat", no_argument, nullptr, kMoov},
                                       {"ignorelength", no_argument, nullptr, kIgnoreLength},
                                       {"help", no_argument, nullptr, 'h'},
                                       {nullptr, 0, nullptr, 0}};
  int c;
  int64_t n;
  while ((c = getopt_long(argc, argv, "m:b:o:h", longOptions, nullptr)) != -1) {
    switch (c) {
      case 'm':
        if (!ParseInt(optarg, n) || n > 5) return 2;
        o.Mode = int(n);
        break;
      case 'b':
        if (!ParseInt(optarg, n) || n == 0) return 2;
        // 128 becomes 128000, 9999 becomes 9999000, and 10000 is taken as it is.
        o.Bitrate = n < 10000 ? n * 1000 : n;
        break;
      case 'o': o.Output = optarg; break;
      case kTitle: o.Title = optarg; break;
      case kArtist: o.Artist = optarg; break;
      case kMoov: o.MoovBeforeMdat = true; break;
      case kIgnoreLength: o.IgnoreLength = true; break;
      // -h, an unknown option and a missing argument all end here, so main prints the usage and
      // exits with 2.
      default: return 2;
    }
  }
  // Exactly one argument must be left over, the input. A lone "-" counts as such an argument, not
  // as an option.
  if (optind != argc - 1 || o.Output.empty()) return 2;
  o.Input = argv[optind];
  return 0;
}

bool ReadExact(FILE* f, void* buf, size_t n) { return std::fread(buf, 1, n, f) == n; }

// Put together byte by byte, so neither the host's byte order nor the alignment of p matters. The
// bytes 44 AC 00 00 give 44100.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Reads the header up to the start of the samples.  Only 16-bit PCM.
bool ReadWavHeader(FILE* f, bool ignoreLength, TWavFormat& w) {
  uint8_t riff[12];
  if (!ReadExact(f, riff, 12) || std::memcmp(riff, "RIFF", 4) || std::memcmp(riff + 8, "WAVE", 4)) return false;
  for (;;) {
    uint8_t ck[8];
    if (!ReadExact(f, ck, 8)) return false;
    const uint32_t size = Le32(ck + 4);
    // Returns with the stream at the first sample, which is where Run goes on reading.
    if (!std::memcmp(ck, "data", 4)) {
      // A writer that cannot seek back leaves 0 or all ones as the size, so both count as unknown.
      w.DataSize = ignoreLength || size == 0 || size == 0xFFFFFFFFu ? 0 : size;
      return w.Channels > 0;
    }
    if (!std::memcmp(ck, "fmt ", 4)) {
      // The fields read below reach up to byte 15, hence at least 16. The upper bound keeps a
      // broken size from asking for a huge buffer.
      if (size < 16 || size > 1024) return false;
      // RIFF pads a chunk of odd size with one byte that the size does not count. Without reading
      // it the next chunk header would be off by one.
      std::vector<uint8_t> fmt(size + (size & 1));
      if (!ReadExact(f, fmt.data(), fmt.size())) return false;
      const uint16_t tag = Le16(fmt.data());
      w.Channels = Le16(fmt.data() + 2);
      w.Rate = int(Le32(fmt.data() + 4));
      w.Bits = Le16(fmt.data() + 14);
      // Tag 1 is plain PCM and 0xFFFE the extensible form of the header. A rate too large for int
      // turns negative and fails the lower bound.
      if ((tag != 1 && tag != 0xFFFE) || w.Bits != 16 || w.Channels < 1 || w.Channels > 8 || w.Rate < 8000 ||
          w.Rate > 96000)
        return false;
      continue;
    }
    // Any other chunk is skipped.
    for (uint64_t left = uint64_t(size) + (size & 1); left > 0;) {
      uint8_t skip[4096];
      // Read, not seeked over, as standard input may be a pipe. A chunk of 10001 bytes plus its
      // pad goes in pieces of 4096, 4096 and 1810.
      const size_t n = size_t(std::min<uint64_t>(left, sizeof skip));
      if (!ReadExact(f, skip, n)) return false;
      left -= n;
    }
  }
}

// FFmpeg's free functions want the address of a pointer, to set it to null. Here that is the
// deleter's own copy, and the same goes for frames and packets below.
struct TCodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct TFrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct TPacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct TFormatFree {
  void operator()(AVFormatContext* f) const {
    // avformat_free_context does not close the file, so that comes first. pb is still null when
    // Open failed before avio_open.
    if (f->pb) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};

// Call Open once, then Encode for each block of samples, then Finish once. After a failed Open the
// object is only fit to be destroyed, which frees whatever was made so far.
class TEncoder {
 public:
  bool Open(const TOptions& o, const TWavFormat& w) {
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, "ipod", o.Output.c_str()) < 0) return false;
    Out_.reset(oc);
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) return false;
    Enc_.reset(avcodec_alloc_context3(codec));
    AVCodecContext* e = Enc_.get();
    // The native AAC encoder takes floats with one plane per channel, which is why Encode converts
    // and separates the samples.
    e->sample_fmt = AV_SAMPLE_FMT_FLTP;
    e->sample_rate = w.Rate;
    av_channel_layout_default(&e->ch_layout, w.Channels);
    // One tick is one sample, so that Pts_ can simply count samples.
    e->time_base = {1, w.Rate};
    if (o.Mode == 0) {
      e->bit_rate = o.Bitrate > 0 ? o.Bitrate : 128000;
    } else {
      e->flags |= AV_CODEC_FLAG_QSCALE;
      e->global_quality = FF_QP2LAMBDA * o.Mode;
    }
    // M4A keeps the codec's setup data in the file header, not in the packets. The encoder must
    // know this before avcodec_open2.
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(e, codec, nullptr) < 0) return false;
    St_ = avformat_new_stream(oc, nullptr);
    if (!St_ || avcodec_parameters_from_context(St_->codecpar, e) < 0) return false;
    // Only a wish: avformat_write_header may choose another time base, so Send rescales each
    // packet.
    St_->time_base = e->time_base;
    if (!o.Title.empty()) av_dict_set(&oc->metadata, "title", o.Title.c_str(), 0);
    if (!o.Artist.empty()) av_dict_set(&oc->metadata, "artist", o.Artist.c_str(), 0);
    if (avio_open(&oc->pb, o.Output.c_str(), AVIO_FLAG_WRITE) < 0) return false;
    AVDictionary* opts = nullptr;
    // The index in front of the samples: the file plays while it is read.
    if (o.MoovBeforeMdat) av_dict_set(&opts, "movflags", "+faststart", 0);
    const int rc = avformat_write_header(oc, &opts);
    av_dict_free(&opts);
    if (rc < 0) return false;
    Frame_.reset(av_frame_alloc());
    Packet_.reset(av_packet_alloc());
    Frame_->format = e->sample_fmt;
    Frame_->sample_rate = e->sample_rate;
    // frame_size is known only after avcodec_open2. The buffers are made for a full frame, the
    // most that Encode may fill.
    Frame_->nb_samples = e->frame_size;
    if (av_channel_layout_copy(&Frame_->ch_layout, &e->ch_layout) < 0) return false;
    return av_frame_get_buffer(Frame_.get(), 0) >= 0;
  }

  int FrameSize() const { return Enc_->frame_size; }

  // samples: interleaved 16-bit little-endian, frames of them (at most
  // FrameSize).
  bool Encode(const uint8_t* samples, int frames) {
    // The encoder may still hold a reference to the last frame's buffers. This gives the frame
    // buffers of its own in that case.
    if (av_frame_make_writable(Frame_.get()) < 0) return false;
    const int chans = Enc_->ch_layout.nb_channels;
    for (int c = 0; c < chans; ++c) {
      auto* plane = reinterpret_cast<float*>(Frame_->data[c]);
      for (int i = 0; i < frames; ++i) {
        // In stereo, sample 3 of channel 1 starts at byte 2 * (3 * 2 + 1) = 14.
        const uint8_t* p = samples + 2 * (size_t(i) * chans + c);
        // The cast to int16_t brings back the sign: 0x8000 is -32768 and becomes -1.0.
        plane[i] = float(int16_t(Le16(p))) / 32768.0f;
      }
    }
    // Only the last frame may be shorter than FrameSize; Run fills all earlier ones.
    Frame_->nb_samples = frames;
    Frame_->pts = Pts_;
    Pts_ += frames;
    return Send(Frame_.get());
  }

  // The null frame tells the encoder that no more input comes, so it hands out the packets it held
  // back. They must be in the file before the trailer is written.
  bool Finish() { return Send(nullptr) && av_write_trailer(Out_.get()) >= 0; }

 private:
  // One frame in may give no packet or several, so the encoder is emptied after each one.
  bool Send(AVFrame* frame) {
    if (avcodec_send_frame(Enc_.get(), frame) < 0) return false;
    for (;;) {
      const int rc = avcodec_receive_packet(Enc_.get(), Packet_.get());
      // EAGAIN means that it wants more input, EOF that it is drained after the null frame.
      // Neither is an error.
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) return false;
      av_packet_rescale_ts(Packet_.get(), Enc_->time_base, St_->time_base);
      Packet_->stream_index = St_->index;
      // Takes over the packet's data and leaves Packet_ blank, ready for the next turn.
      if (av_interleaved_write_frame(Out_.get(), Packet_.get()) < 0) return false;
    }
  }

  std::unique_ptr<AVFormatContext, TFormatFree> Out_;
  std::unique_ptr<AVCodecContext, TCodecFree> Enc_;
  std::unique_ptr<AVFrame, TFrameFree> Frame_;
  std::unique_ptr<AVPacket, TPacketFree> Packet_;
  // Belongs to the context in Out_ and is freed with it.
  AVStream* St_ = nullptr;
  int64_t Pts_ = 0;
};

int Run(const TOptions& o) {
  FILE* in = o.Input == "-" ? stdin : std::fopen(o.Input.c_str(), "rb");
  if (!in) {
    std::fprintf(stderr, "fdkaac: cannot open %s\n", o.Input.c_str());
    return 1;
  }
  // With a null pointer fclose is never called, so standard input stays open.
  std::unique_ptr<FILE, int (*)(FILE*)> closer(in == stdin ? nullptr : in, std::fclose);
  TWavFormat w;
  if (!ReadWavHeader(in, o.IgnoreLength, w)) {
    std::fprintf(stderr, "fdkaac: input is not 16-bit PCM WAV\n");
    return 1;
  }
  TEncoder enc;
  if (!enc.Open(o, w)) {
    std::fprintf(stderr, "fdkaac: cannot create %s\n", o.Output.c_str());
    return 1;
  }
  const size_t frameBytes = size_t(w.Channels) * 2;
  std::vector<uint8_t> buf(size_t(enc.FrameSize()) * frameBytes);
  // With an unknown size only the end of the input stops the loop.
  uint64_t left = w.DataSize ? w.DataSize : UINT64_MAX;
  size_t have = 0;
  for (;;) {
    const size_t want = size_t(std::min<uint64_t>(buf.size() - have, left));
    const size_t got = want ? std::fread(buf.data() + have, 1, want, in) : 0;
    have += got;
    left -= got;
    // fread comes back short only at the end or on an error; ferror tells the two apart after the
    // loop.
    const bool end = got < want || left == 0;
    // Full blocks are encoded as they come, the rest at the end. With a stereo buffer of 4096
    // bytes, 5000 bytes give one full block and then 904 bytes, or 226 samples per channel. The
    // division drops an incomplete last sample.
    if (have == buf.size() || (end && have >= frameBytes)) {
      if (!enc.Encode(buf.data(), int(have / frameBytes))) return 1;
      have = 0;
    }
    if (end) break;
  }
  if (std::ferror(in) || !enc.Finish()) {
    std::fprintf(stderr, "fdkaac: encoding failed\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions o;
  if (const int rc = ParseOptions(argc, argv, o)) {
    Usage();
    return rc;
  }
  return Run(o);
}
