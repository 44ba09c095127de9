#pragma once
// The sound library: output device, file streams, channels, effects, syncs.
// Decoding is FFmpeg's, output goes to the ALSA default device or to the
// no-sound device.  All sample data inside is 32-bit float; a stream made
// without BASS_SAMPLE_FLOAT hands out 16-bit samples through
// BASS_ChannelGetData and counts its lengths in 16-bit bytes.
//
// Threads: every function may be called from any thread.  Callbacks (syncs)
// run on the mixing thread, or on the thread that pulls a decoding channel,
// and are never called with a lock of this layer held: a callback may call
// any function here, and so may a thread the callback waits for.
//
// Errors: a failing function returns 0 / FALSE / -1 and sets the calling
// thread's error code (BASS_ErrorGetCode); a successful one sets it to 0.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using QWORD = uint64_t;
using BOOL = int32_t;
using HWND = uint32_t;

// Handles: non-zero, one counter for every kind, not reused for a long time.
using HSTREAM = DWORD;
using HCHANNEL = DWORD;
using HSYNC = DWORD;
using HFX = DWORD;
using HPLUGIN = DWORD;

constexpr DWORD BASSVERSION = 0x0100;  // this layer's own version

// --- error codes ---------------------------------------------------------
constexpr int BASS_OK = 0;
constexpr int BASS_ERROR_MEM = 1;
constexpr int BASS_ERROR_FILEOPEN = 2;
constexpr int BASS_ERROR_DRIVER = 3;
constexpr int BASS_ERROR_BUFLOST = 4;
constexpr int BASS_ERROR_HANDLE = 5;
constexpr int BASS_ERROR_FORMAT = 6;
constexpr int BASS_ERROR_POSITION = 7;
constexpr int BASS_ERROR_INIT = 8;
constexpr int BASS_ERROR_START = 9;
constexpr int BASS_ERROR_ALREADY = 14;
constexpr int BASS_ERROR_NOCHAN = 18;
constexpr int BASS_ERROR_ILLTYPE = 19;
constexpr int BASS_ERROR_ILLPARAM = 20;
constexpr int BASS_ERROR_NO3D = 21;
constexpr int BASS_ERROR_NOEAX = 22;
constexpr int BASS_ERROR_DEVICE = 23;
constexpr int BASS_ERROR_NOPLAY = 24;
constexpr int BASS_ERROR_FREQ = 25;
constexpr int BASS_ERROR_NOTFILE = 27;
constexpr int BASS_ERROR_NOHW = 28;
constexpr int BASS_ERROR_EMPTY = 29;
constexpr int BASS_ERROR_NONET = 31;
constexpr int BASS_ERROR_CREATE = 32;
constexpr int BASS_ERROR_NOFX = 33;
constexpr int BASS_ERROR_NOTAVAIL = 34;
constexpr int BASS_ERROR_DECODE = 37;
constexpr int BASS_ERROR_DX = 39;
constexpr int BASS_ERROR_TIMEOUT = 40;
constexpr int BASS_ERROR_FILEFORM = 41;
constexpr int BASS_ERROR_SPEAKER = 42;
constexpr int BASS_ERROR_VERSION = 43;
constexpr int BASS_ERROR_CODEC = 44;
constexpr int BASS_ERROR_ENDED = 45;
constexpr int BASS_ERROR_BUSY = 46;
constexpr int BASS_ERROR_UNKNOWN = -1;

// --- configuration (BASS_SetConfig) -------------------------------------
constexpr DWORD BASS_CONFIG_BUFFER = 0;       // playback buffer, ms (10..5000); taken when a channel starts or its buffer is dropped
constexpr DWORD BASS_CONFIG_FLOATDSP = 9;     // accepted; effects always run in float
constexpr DWORD BASS_CONFIG_NET_PREBUF = 0x100;    // percent of the download buffer filled before a URL stream plays
constexpr DWORD BASS_CONFIG_NET_PLAYLIST = 0x101;  // 1: follow playlist answers of a URL
// ms: connecting, waiting for an answer, and a connection that brings no
// data for this long counts as lost (200..60000, default 5000)
constexpr DWORD BASS_CONFIG_NET_TIMEOUT = 0x102;

// --- stream and sample flags -----------------------------------------------
constexpr DWORD BASS_SAMPLE_FX = 0x80;  // accepted; every channel takes effects
constexpr DWORD BASS_SAMPLE_FLOAT = 0x100;
constexpr DWORD BASS_STREAM_PRESCAN = 0x20000;  // exact length, sample-accurate seeking
constexpr DWORD BASS_STREAM_AUTOFREE = 0x40000;
constexpr DWORD BASS_STREAM_BLOCK = 0x100000;
constexpr DWORD BASS_STREAM_DECODE = 0x200000;  // pulled with BASS_ChannelGetData or by a mixer
constexpr DWORD BASS_STREAM_STATUS = 0x800000;
constexpr DWORD BASS_UNICODE = 0x80000000;

// --- channel activity -------------------------------------------------------
constexpr DWORD BASS_ACTIVE_STOPPED = 0;
constexpr DWORD BASS_ACTIVE_PLAYING = 1;
constexpr DWORD BASS_ACTIVE_STALLED = 2;
constexpr DWORD BASS_ACTIVE_PAUSED = 3;

// --- positions and lengths ------------------------------------------------
constexpr DWORD BASS_POS_BYTE = 0;

// --- attributes -------------------------------------------------------------
constexpr DWORD BASS_ATTRIB_VOL = 2;  // 0 = silent, 1 = as decoded; above 1 amplifies

// --- data ---------------------------------------------------------------------
constexpr DWORD BASS_DATA_FLOAT = 0x01000000;  // BASS_ChannelGetData: float whatever the stream's format

// --- syncs ------------------------------------------------------------------------
constexpr DWORD BASS_SYNC_END = 2;
constexpr DWORD BASS_SYNC_META = 4;  // metadata text of a URL stream changed; on its download thread
constexpr DWORD BASS_SYNC_MIXTIME = 0x40000000;  // call at mixing time, on the mixing thread
constexpr DWORD BASS_SYNC_ONETIME = 0x20000000;  // removed after its first call

// --- tags -------------------------------------------------------------------------
constexpr DWORD BASS_TAG_HTTP = 3;  // HTTP headers: NUL-terminated lines, an empty line ends them
constexpr DWORD BASS_TAG_ICY = 4;   // ICY headers, same layout
constexpr DWORD BASS_TAG_META = 5;  // the ICY metadata text ("StreamTitle='...';")

// --- file positions (BASS_StreamGetFilePosition) ----------------------------
constexpr DWORD BASS_FILEPOS_CURRENT = 0;
constexpr DWORD BASS_FILEPOS_DOWNLOAD = 1;
constexpr DWORD BASS_FILEPOS_END = 2;
constexpr DWORD BASS_FILEPOS_START = 3;
constexpr DWORD BASS_FILEPOS_CONNECTED = 4;
constexpr DWORD BASS_FILEPOS_BUFFER = 5;

// --- effects ------------------------------------------------------------------------
constexpr DWORD BASS_FX_DX8_PARAMEQ = 7;

// A peaking band.  fCenter in Hz; the band's upper edge
// (fCenter * 2^(fBandwidth/24)) must stay below the channel's Nyquist
// frequency.  fBandwidth in semitones (1..36), fGain in dB (-15..15).
// A new band has no centre (0 Hz: inert, and refused when written back as
// it is), 12 semitones, 0 dB.
struct BASS_DX8_PARAMEQ {
  float fCenter;
  float fBandwidth;
  float fGain;
};

// --- channel information ----------------------------------------------------------
constexpr DWORD BASS_CTYPE_STREAM = 0x100;
constexpr DWORD BASS_CTYPE_STREAM_VORBIS = 0x101;
constexpr DWORD BASS_CTYPE_STREAM_MP1 = 0x102;
constexpr DWORD BASS_CTYPE_STREAM_MP2 = 0x103;
constexpr DWORD BASS_CTYPE_STREAM_MP3 = 0x104;
constexpr DWORD BASS_CTYPE_STREAM_WAV = 0x105;
constexpr DWORD BASS_CTYPE_STREAM_AIFF = 0x106;
constexpr DWORD BASS_CTYPE_STREAM_MIXER = 0x107;
constexpr DWORD BASS_CTYPE_STREAM_AAC = 0x108;
constexpr DWORD BASS_CTYPE_STREAM_MP4 = 0x109;
constexpr DWORD BASS_CTYPE_STREAM_ALAC = 0x10A;
constexpr DWORD BASS_CTYPE_STREAM_FLAC = 0x10B;
constexpr DWORD BASS_CTYPE_STREAM_FLAC_OGG = 0x10C;
constexpr DWORD BASS_CTYPE_STREAM_APE = 0x10D;
constexpr DWORD BASS_CTYPE_STREAM_AC3 = 0x10E;
constexpr DWORD BASS_CTYPE_STREAM_WV = 0x10F;
constexpr DWORD BASS_CTYPE_STREAM_SPX = 0x111;
constexpr DWORD BASS_CTYPE_STREAM_TTA = 0x112;
constexpr DWORD BASS_CTYPE_STREAM_OPUS = 0x113;
constexpr DWORD BASS_CTYPE_STREAM_WMA = 0x114;
constexpr DWORD BASS_CTYPE_STREAM_TAK = 0x115;

struct BASS_CHANNELINFO {
  DWORD freq = 0;     // sample rate
  DWORD chans = 0;
  DWORD flags = 0;    // the flags it was created with
  DWORD ctype = 0;    // BASS_CTYPE_...
  DWORD origres = 0;  // bits per sample of the source, 0 when not known
  HPLUGIN plugin = 0; // the plug-in that decodes it, 0 for the core and the add-ons
  QString filename;   // file streams: the path
};

// --- callbacks -------------------------------------------------------------------------
using SYNCPROC = void(HSYNC handle, DWORD channel, DWORD data, void* user);
// URL streams: length 0 with a buffer = the connection's status text.
using DOWNLOADPROC = void(const void* buffer, DWORD length, void* user);

// --- the library ------------------------------------------------------------------------
// device: -1 = default (1), 0 = no sound (keeps the real pace), 1 = the ALSA
// default device; VELVANNE_AUDIO_DEVICE=null makes 1 the no-sound device.
// freq: output rate, 0 = 44100.  win is not used.
BOOL BASS_Init(int device, DWORD freq, DWORD flags, HWND win, const void* dsguid);
// Frees every channel and stops the output.  Safe to call twice; never
// waits for the mixing thread while it is inside a callback.
BOOL BASS_Free();
DWORD BASS_GetVersion();
int BASS_ErrorGetCode();  // the calling thread's
BOOL BASS_SetConfig(DWORD option, DWORD value);
DWORD BASS_GetConfig(DWORD option);  // -1 for an unknown option

// Plug-ins are known by file name ("bass_aac.dll", "basswma.dll",
// "bass_tak2.4.dll"); loading one adds its formats to BASS_StreamCreateFile.
HPLUGIN BASS_PluginLoad(const QString& file, DWORD flags);
BOOL BASS_PluginFree(HPLUGIN handle);  // 0 = all

// --- streams ---------------------------------------------------------------------------------
// The core creator: MP1, MP2, MP3, Ogg Vorbis, WAV, AIFF and the formats of
// the loaded plug-ins.  offset/length select a part of the file (length 0 =
// to its end).
HSTREAM BASS_StreamCreateFile(const QString& file, QWORD offset, QWORD length, DWORD flags);
// Internet streams over HTTP(S), ICY answers included.  flags:
// BASS_STREAM_BLOCK, _STATUS, _AUTOFREE, _DECODE.  Returns once connected
// and the format is known.  proc (may be null) runs on the stream's
// download thread: first (status line, 0), then every block of audio bytes
// as they arrive, without the interleaved ICY metadata, and (null, 0) when
// the download ends.  Once the stream is freed no callback starts; one that
// runs already (it may wait for the freeing thread) is not waited for.
// Bytes >= 0x80 in url are sent percent-encoded.
// Errors: BASS_ERROR_FILEOPEN (no connection, an HTTP error, not http/https),
// BASS_ERROR_TIMEOUT, BASS_ERROR_FILEFORM / _CODEC (not a format we play).
// The open (connection, answer and format) ends by BASS_CONFIG_NET_TIMEOUT
// from its start, however slowly bytes trickle in.
HSTREAM BASS_StreamCreateURL(const QByteArray& url, DWORD offset, DWORD flags, DOWNLOADPROC* proc, void* user);
// Not in the sound library: the calling thread's URL opens give up within
// a few tens of ms once *stop is true (BASS_ERROR_TIMEOUT), so that a
// closing program need not wait for a slow station.  Null: no stop.
void SetURLOpenStop(std::shared_ptr<const std::atomic<bool>> stop);
BOOL BASS_StreamFree(HSTREAM handle);
// File streams: CURRENT, START and END in bytes of the file.  URL streams:
// CURRENT = audio bytes decoded, DOWNLOAD = audio bytes received, END = the
// download buffer's size (the content length when known and not BLOCK),
// BUFFER = bytes waiting in it, CONNECTED = 1 while the download runs.
QWORD BASS_StreamGetFilePosition(HSTREAM handle, DWORD mode);

// --- channels ----------------------------------------------------------------------------------
// restart: from the beginning; otherwise a paused channel goes on where it was.
BOOL BASS_ChannelPlay(DWORD handle, BOOL restart);
BOOL BASS_ChannelPause(DWORD handle);
// Also on a decoding channel: it then gives no data until its position is set.
BOOL BASS_ChannelStop(DWORD handle);
DWORD BASS_ChannelIsActive(DWORD handle);
BOOL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO* info);
// Lengths and positions in bytes of the stream's own format.  The position
// of a mixer source, and of a playing channel, is the one being heard.
QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode);
QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode);
BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode);
double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos);
QWORD BASS_ChannelSeconds2Bytes(DWORD handle, double pos);
BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value);
BOOL BASS_ChannelGetAttribute(DWORD handle, DWORD attrib, float* value);
// Decoding channels only.  Returns the bytes written, or -1 (error
// BASS_ERROR_ENDED at the end).
DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length);
// URL streams: HTTP or ICY (whichever the answer's status line was; the
// status line first), META (the last metadata text).  Null when there is
// none; not available for file streams.  A text stays valid while the
// stream lives.
const char* BASS_ChannelGetTags(DWORD handle, DWORD tags);

HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC* proc, void* user);
BOOL BASS_ChannelRemoveSync(DWORD handle, HSYNC sync);

// Effects run on the channel's own format, higher priority first; equal
// priorities in the order they were set.
HFX BASS_ChannelSetFX(DWORD handle, DWORD type, int priority);
BOOL BASS_ChannelRemoveFX(DWORD handle, HFX fx);
// params points at the effect type's structure.
BOOL BASS_FXSetParameters(HFX handle, const void* params);
BOOL BASS_FXGetParameters(HFX handle, void* params);
BOOL BASS_FXReset(HFX handle);
