// FFmpeg, loaded on first use rather than at start-up: its libraries are
// most of what the dynamic loader maps before the window can paint.
// Call FFmpegLoad() before anything else here; when it returns false no
// entry of Av() may be called.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace vvaudio {

#define VV_AVUTIL_FUNCS(X)                                                                               \
  X(av_log_set_level) X(av_malloc) X(av_free) X(av_freep) X(av_frame_alloc) X(av_frame_free) X(av_rescale) \
  X(av_rescale_q) X(av_sample_fmt_is_planar) X(av_get_packed_sample_fmt) X(av_channel_layout_default)    \
  X(av_channel_layout_uninit)
#define VV_SWRESAMPLE_FUNCS(X) \
  X(swr_alloc_set_opts2) X(swr_init) X(swr_convert) X(swr_free) X(swr_get_delay) X(swr_get_out_samples)
#define VV_AVCODEC_FUNCS(X)                                                                                    \
  X(avcodec_alloc_context3) X(avcodec_descriptor_get) X(avcodec_find_decoder) X(avcodec_flush_buffers)          \
  X(avcodec_free_context) X(avcodec_get_name) X(avcodec_open2) X(avcodec_parameters_to_context)                 \
  X(avcodec_receive_frame) X(avcodec_send_packet) X(av_packet_alloc) X(av_packet_free) X(av_packet_unref)
#define VV_AVFORMAT_FUNCS(X)                                                                                 \
  X(avformat_alloc_context) X(avformat_close_input) X(avformat_find_stream_info) X(avformat_open_input)       \
  X(avio_alloc_context) X(avio_context_free) X(av_add_index_entry) X(av_find_best_stream)                     \
  X(av_find_input_format) X(av_probe_input_buffer2) X(av_probe_input_format3) X(av_read_frame) X(av_seek_frame)

struct TFFmpegApi {
#define VV_FFMPEG_FIELD(name) decltype(&::name) name = nullptr;
  VV_AVUTIL_FUNCS(VV_FFMPEG_FIELD)
  VV_SWRESAMPLE_FUNCS(VV_FFMPEG_FIELD)
  VV_AVCODEC_FUNCS(VV_FFMPEG_FIELD)
  VV_AVFORMAT_FUNCS(VV_FFMPEG_FIELD)
#undef VV_FFMPEG_FIELD
};

// Waits for the late load (LateLoad.h); true when every function above was
// found.
bool FFmpegLoad();

// The load itself, run once by the late load's thread.
bool FFmpegLoadOnce();

// The table; filled only once FFmpegLoad() has returned true.
const TFFmpegApi& Av();

// The stream's decoder, opened single-threaded, with a packet and a frame
// for it: 0, or the BASS error of the step that failed; what was made is
// the caller's to free either way.
int OpenStreamDecoder(const AVStream* st, AVCodecContext*& codec, AVPacket*& pkt, AVFrame*& frame);

// One step of feeding a decoder from its stream: the next packet sent (its
// send result in sent, its time in *pts where it has one), another stream's
// packet dropped, or the end of the input sent as the flush.
enum class TDecoderFeed { Sent, OtherStream, EndSent };
TDecoderFeed FeedDecoder(AVFormatContext* fmt, int stream, AVCodecContext* codec, AVPacket* pkt, int& sent,
                         int64_t* pts = nullptr);

}  // namespace vvaudio
