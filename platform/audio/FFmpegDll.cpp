#include "platform/audio/FFmpegDll.h"

#include <QtGlobal>
#include <cstdint>
#include <vector>

#include "platform/audio/Bass.h"
#include "platform/audio/LateLoad.h"

namespace vvaudio {
namespace {

TFFmpegApi gApi;
bool gLoaded = false;  // written by the load thread before it reports

#define VV_STR2(x) #x
#define VV_STR(x) VV_STR2(x)

// The sonames of the major versions the headers describe, so that the
// structures we read match the libraries'.
void* Open(const char* envName, const char* soname) { return OpenLateLibrary("FFmpeg", envName, soname); }

// What the first play would do once, done here rather than on the window's
// thread: every demuxer's probe paged in, and the tables the usual decoders
// build when first opened.
void WarmUp(const TFFmpegApi& a) {
  constexpr int kProbeBytes = 4096;
  std::vector<uint8_t> zeros(kProbeBytes + AVPROBE_PADDING_SIZE);
  AVProbeData probe{};
  probe.filename = "";
  probe.buf = zeros.data();
  probe.buf_size = kProbeBytes;
  int score = 0;
  a.av_probe_input_format3(&probe, 1, &score);
  for (const AVCodecID id : {AV_CODEC_ID_MP3, AV_CODEC_ID_AAC, AV_CODEC_ID_FLAC, AV_CODEC_ID_VORBIS, AV_CODEC_ID_OPUS}) {
    const AVCodec* decoder = a.avcodec_find_decoder(id);
    AVCodecContext* context = decoder ? a.avcodec_alloc_context3(decoder) : nullptr;
    if (!context) continue;
    a.avcodec_open2(context, decoder, nullptr);  // a failure without parameters is fine
    a.avcodec_free_context(&context);
  }
}

void Load() {
  void* util = Open("VELVANNE_AVUTIL_LIB", "libavutil.so." VV_STR(LIBAVUTIL_VERSION_MAJOR));
  void* swr = Open("VELVANNE_SWRESAMPLE_LIB", "libswresample.so." VV_STR(LIBSWRESAMPLE_VERSION_MAJOR));
  void* codec = Open("VELVANNE_AVCODEC_LIB", "libavcodec.so." VV_STR(LIBAVCODEC_VERSION_MAJOR));
  void* format = Open("VELVANNE_AVFORMAT_LIB", "libavformat.so." VV_STR(LIBAVFORMAT_VERSION_MAJOR));
  TFFmpegApi a;
  bool ok = util && swr && codec && format;
#define VV_FFMPEG_FIND(lib, name)                                                    \
  a.name = reinterpret_cast<decltype(a.name)>(FindLateSymbol("FFmpeg", lib, #name)); \
  ok = ok && a.name;
#define VV_AVUTIL_FIND(name) VV_FFMPEG_FIND(util, name)
#define VV_SWRESAMPLE_FIND(name) VV_FFMPEG_FIND(swr, name)
#define VV_AVCODEC_FIND(name) VV_FFMPEG_FIND(codec, name)
#define VV_AVFORMAT_FIND(name) VV_FFMPEG_FIND(format, name)
  VV_AVUTIL_FUNCS(VV_AVUTIL_FIND)
  VV_SWRESAMPLE_FUNCS(VV_SWRESAMPLE_FIND)
  VV_AVCODEC_FUNCS(VV_AVCODEC_FIND)
  VV_AVFORMAT_FUNCS(VV_AVFORMAT_FIND)
#undef VV_FFMPEG_FIND
  if (!ok) return;
  a.av_log_set_level(AV_LOG_FATAL);
  WarmUp(a);
  gApi = a;
  gLoaded = true;
  // The libraries stay loaded for the life of the process.
}

}  // namespace

bool FFmpegLoad() { return WaitForLateLoads() && gLoaded; }

bool FFmpegLoadOnce() {
  Load();
  return gLoaded;
}

const TFFmpegApi& Av() { return gApi; }

int OpenStreamDecoder(const AVStream* st, AVCodecContext*& codec, AVPacket*& pkt, AVFrame*& frame) {
  const AVCodec* dec = Av().avcodec_find_decoder(st->codecpar->codec_id);
  if (!dec) return BASS_ERROR_CODEC;
  codec = Av().avcodec_alloc_context3(dec);
  pkt = Av().av_packet_alloc();
  frame = Av().av_frame_alloc();
  if (!codec || !pkt || !frame) return BASS_ERROR_MEM;
  if (Av().avcodec_parameters_to_context(codec, st->codecpar) < 0) return BASS_ERROR_CODEC;
  codec->pkt_timebase = st->time_base;
  codec->thread_count = 1;
  if (Av().avcodec_open2(codec, dec, nullptr) < 0) return BASS_ERROR_CODEC;
  return 0;
}

TDecoderFeed FeedDecoder(AVFormatContext* fmt, int stream, AVCodecContext* codec, AVPacket* pkt, int& sent,
                         int64_t* pts) {
  if (Av().av_read_frame(fmt, pkt) < 0) {
    Av().avcodec_send_packet(codec, nullptr);
    return TDecoderFeed::EndSent;
  }
  if (pkt->stream_index != stream) {
    Av().av_packet_unref(pkt);
    return TDecoderFeed::OtherStream;
  }
  if (pts && pkt->pts != AV_NOPTS_VALUE) *pts = pkt->pts;
  sent = Av().avcodec_send_packet(codec, pkt);
  Av().av_packet_unref(pkt);
  return TDecoderFeed::Sent;
}

}  // namespace vvaudio
