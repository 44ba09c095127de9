// File streams, their creators and the plug-ins.

#include "platform/audio/Bass.h"
#include "platform/audio/BassAddons.h"
#include "platform/audio/BassCoreImpl.h"
#include "platform/audio/BassFx.h"
#include "platform/audio/BassNetImpl.h"
#include "platform/audio/BassStreamImpl.h"
#include "platform/audio/LateLoad.h"

#include <QFile>
#include <QFileInfo>
#include <map>
#include <mutex>

namespace vvaudio {

// Plays an audio file as a channel whose samples are pulled through one decoder. Most of the
// create functions hand a list of format rules to CreateFileStream, which opens the decoder
// against them, copies its properties into a new stream and registers that. Reads, seeks and
// position queries then go to the decoder, with two flags remembering a stop and a reached end.
// Loading a plug-in only enters its kind in a table guarded by PluginLock; BASS_StreamCreateFile
// adds the rules of the kinds it finds there to the core ones.
TChannel::TRead TFileStream::Read(float* out, int64_t frames, TDeferred& deferred) {
  // A stopped stream gives no frames but does not count as ended, so no end sync is queued for it.
  if (Stopped) return {0, false};
  const int64_t n = Dec->Read(out, frames);
  ApplyEffects(out, n);
  // Only a short read tells the end: 1000 frames for 1024 asked ends the stream, while a full last
  // 1024 leaves it to the next read, which gets 0.
  const bool ended = n < frames;
  // Reads can go on after the end; the flag keeps them from queueing the syncs again until a seek
  // clears it.
  if (ended && !EndQueued) {
    EndQueued = true;
    // For a channel that is not a decoding one, only the mixtime syncs are queued here.
    QueueSyncs(BASS_SYNC_END, 0, deferred, IsDecode() ? TSyncWhen::Any : TSyncWhen::Mixtime);
  }
  return {n, ended};
}

bool TFileStream::SetPositionLocked(int64_t frame) {
  // A failed seek returns before the flags are touched, so a stopped or ended stream stays so.
  if (!Dec->Seek(frame)) return Fail(BASS_ERROR_POSITION, false);
  Stopped = false;
  EndQueued = false;
  for (auto& fx : Effects) fx->Reset();
  return true;
}

bool TFileStream::IsDecodeActive() const {
  if (Stopped) return false;
  const int64_t length = Dec->Length();
  // A negative length cannot be compared with the position, so then only a short read seen by Read
  // ends the stream. With a known length of 1000, position 1000 is already inactive.
  return !(EndQueued || (length >= 0 && Dec->Position() >= length));
}

namespace {

// --- which creator takes what -------------------------------------------------------------

enum class TPluginKind { Aac, Wma, Tak };

struct TPlugin {
  HPLUGIN Handle;
  TPluginKind Kind;
};

std::mutex PluginLock;
// Takes no lock itself: callers hold PluginLock for as long as they use the reference.
std::map<HPLUGIN, TPlugin>& Plugins() {
  static std::map<HPLUGIN, TPlugin> plugins;
  return plugins;
}

// A rule joins container names, codec names and the channel type they give: the same codec is AAC
// in its raw container and MP4 in mov.
const std::vector<TFormatRule>& AacRules() {
  static const std::vector<TFormatRule> r{{{"aac"}, {"aac"}, BASS_CTYPE_STREAM_AAC},
                                          {{"mov"}, {"aac"}, BASS_CTYPE_STREAM_MP4}};
  return r;
}
const std::vector<TFormatRule>& WmaRules() {
  static const std::vector<TFormatRule> r{
      {{"asf"}, {"wmav1", "wmav2", "wmapro", "wmalossless", "wmavoice"}, BASS_CTYPE_STREAM_WMA}};
  return r;
}
const std::vector<TFormatRule>& TakRules() {
  static const std::vector<TFormatRule> r{{{"tak"}, {"tak"}, BASS_CTYPE_STREAM_TAK}};
  return r;
}

// Core rules come first, then those of each loaded plug-in. pluginOf gets one pair for each added
// rule: with only the AAC plug-in loaded, six rules become eight and pluginOf holds its handle
// twice.
std::vector<TFormatRule> CoreRules(std::vector<std::pair<HPLUGIN, DWORD>>* pluginOf = nullptr) {
  std::vector<TFormatRule> r{{{"mp3"}, {"mp3"}, BASS_CTYPE_STREAM_MP3},
                             {{"mp3"}, {"mp2"}, BASS_CTYPE_STREAM_MP2},
                             {{"mp3"}, {"mp1"}, BASS_CTYPE_STREAM_MP1},
                             {{"ogg"}, {"vorbis"}, BASS_CTYPE_STREAM_VORBIS},
                             {{"wav", "w64"}, {}, BASS_CTYPE_STREAM_WAV},
                             {{"aiff"}, {}, BASS_CTYPE_STREAM_AIFF}};
  // The rules are copied out, so the file is later opened without this lock.
  std::lock_guard<std::mutex> lk(PluginLock);
  for (const auto& [h, p] : Plugins()) {
    const auto& extra = p.Kind == TPluginKind::Aac ? AacRules() : p.Kind == TPluginKind::Wma ? WmaRules() : TakRules();
    for (const TFormatRule& rule : extra) {
      r.push_back(rule);
      if (pluginOf) pluginOf->push_back({h, rule.CType});
    }
  }
  return r;
}

HSTREAM CreateFileStream(const QString& file, QWORD offset, QWORD length, DWORD flags,
                         const std::vector<TFormatRule>& rules, const std::vector<std::pair<HPLUGIN, DWORD>>& pluginOf = {}) {
  if (!LayerInitialised()) return 0;
  int error = 0;
  auto dec = TDecoder::Open(file, offset, length, rules, (flags & BASS_STREAM_PRESCAN) != 0, error);
  if (!dec) return Fail(error, HSTREAM(0));
  auto s = std::make_shared<TFileStream>();
  s->Rate = dec->Rate();
  s->Chans = dec->Channels();
  s->CType = dec->CType();
  // Clamped before the cast, as -1 would become 4294967295 in the unsigned field.
  s->OrigRes = DWORD(std::max(0, dec->BitsPerSample()));
  s->FileName = file;
  s->Flags = flags;
  // The plug-in rules give channel types that no core rule gives, so the type alone leads back to
  // the plug-in.
  for (const auto& [h, ctype] : pluginOf)
    if (ctype == s->CType) s->Plugin = h;
  // Moved only after the properties above are read, since dec is empty afterwards, and before
  // registering, since Read uses Dec unchecked.
  s->Dec = std::move(dec);
  const HSTREAM h = RegisterChannel(s);
  SetError(BASS_OK);
  return h;
}

}  // namespace
}  // namespace vvaudio

using namespace vvaudio;

// Goes by the file name alone, in any case and from any directory; the file itself is not opened.
HPLUGIN BASS_PluginLoad(const QString& file, DWORD) {
  const QString name = QFileInfo(file).fileName().toLower();
  TPluginKind kind;
  // Remembers which report field to test, so one check below serves all three kinds.
  bool TLateLoadReport::*decoder;
  if (name == QLatin1String("bass_aac.dll")) {
    kind = TPluginKind::Aac;
    decoder = &TLateLoadReport::Aac;
  } else if (name == QLatin1String("basswma.dll")) {
    kind = TPluginKind::Wma;
    decoder = &TLateLoadReport::Wma;
  } else if (name == QLatin1String("bass_tak2.4.dll")) {
    kind = TPluginKind::Tak;
    decoder = &TLateLoadReport::Tak;
  } else {
    return Fail(BASS_ERROR_FILEOPEN, HPLUGIN(0));
  }
  // The plug-in is there when FFmpeg decodes its format.  Start-up loads
  // the plug-ins before FFmpeg is loaded: then the late load's report
  // (OnLateLoadsDone) tells instead.
  if (const std::optional<TLateLoadReport> r = LateLoadReport(); r && !((*r).*decoder))
    return Fail(BASS_ERROR_FILEFORM, HPLUGIN(0));
  {
    std::lock_guard<std::mutex> lk(PluginLock);
    // Loading a kind already in the table returns its existing handle.
    for (const auto& [h, p] : Plugins())
      if (p.Kind == kind) {
        SetError(BASS_OK);
        return h;
      }
  }
  const HPLUGIN h = NewHandle();
  std::lock_guard<std::mutex> lk(PluginLock);
  Plugins()[h] = {h, kind};
  SetError(BASS_OK);
  return h;
}

BOOL BASS_PluginFree(HPLUGIN handle) {
  std::lock_guard<std::mutex> lk(PluginLock);
  // Handle 0 unloads all plug-ins and succeeds even when there are none. Streams already created
  // keep their decoders.
  if (handle == 0) {
    Plugins().clear();
  } else if (!Plugins().erase(handle)) {
    return Fail(BASS_ERROR_HANDLE, 0);
  }
  SetError(BASS_OK);
  return 1;
}

HSTREAM BASS_StreamCreateFile(const QString& file, QWORD offset, QWORD length, DWORD flags) {
  // Filled in the same pass as the rules, so both describe the same set of plug-ins even if one is
  // freed meanwhile.
  std::vector<std::pair<HPLUGIN, DWORD>> pluginOf;
  const std::vector<TFormatRule> rules = CoreRules(&pluginOf);
  return CreateFileStream(file, offset, length, flags, rules, pluginOf);
}

HSTREAM BASS_AAC_StreamCreateFile(const QString& file, QWORD offset, QWORD length, DWORD flags) {
  // Uses the plug-in's rules directly: it works without the plug-in loaded, and no plug-in handle
  // is set on the stream.
  return CreateFileStream(file, offset, length, flags, AacRules());
}

HSTREAM BASS_ALAC_StreamCreateFile(const QString& file, QWORD offset, QWORD length, DWORD flags) {
  static const std::vector<TFormatRule> r{{{"mov"}, {"alac"}, BASS_CTYPE_STREAM_ALAC}};
  return CreateFileStream(file, offset, length, flags, r);
}

HSTREAM BASS_FLAC_StreamCreateFile(const QString& file, QWORD offset, QWORD length, DWORD flags) {
  static const std::vector<TFormatRule> r{{{"flac"}, {"flac"}, BASS_CTYPE_STREAM_FLAC},
                                          {{"ogg"}, {"flac"}, BASS_CTYPE_STREAM_FLAC_OGG}};
  return CreateFileStream(file, offset, length, flags, r);
}

HSTREAM BASS_APE_StreamCreateFile(const QString& file, QWORD offset, QWORD length, DWORD flags) {
  static const std::vector<TFormatRule> r{{{"ape"}, {"ape"}, BASS_CTYPE_STREAM_APE}};
  return CreateFileStream(file, offset, length, flags, r);
}

HSTREAM BASS_AC3_StreamCreateFile(const QString& file, QWORD offset, QWORD length, DWORD flags) {
  static const std::vector<TFormatRule> r{{{"ac3", "eac3"}, {"ac3", "eac3"}, BASS_CTYPE_STREAM_AC3}};
  return CreateFileStream(file, offset, length, flags, r);
}

HSTREAM BASS_WV_StreamCreateFile(const QString& file, QWORD offset, QWORD length, DWORD flags) {
  static const std::vector<TFormatRule> r{{{"wv"}, {"wavpack"}, BASS_CTYPE_STREAM_WV}};
  return CreateFileStream(file, offset, length, flags, r);
}

// Never yields a stream: the file is opened only to tell one that cannot be read from one whose
// format is refused.
HSTREAM BASS_OFR_StreamCreateFile(const QString& file, QWORD, QWORD, DWORD) {
  if (!LayerInitialised()) return 0;
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return Fail(BASS_ERROR_FILEOPEN, HSTREAM(0));
  return Fail(BASS_ERROR_FORMAT, HSTREAM(0));
}

HSTREAM BASS_SPX_StreamCreateFile(const QString& file, QWORD offset, QWORD length, DWORD flags) {
  static const std::vector<TFormatRule> r{{{"ogg"}, {"speex"}, BASS_CTYPE_STREAM_SPX}};
  return CreateFileStream(file, offset, length, flags, r);
}

HSTREAM BASS_TTA_StreamCreateFile(const QString& file, QWORD offset, QWORD length, DWORD flags) {
  static const std::vector<TFormatRule> r{{{"tta"}, {"tta"}, BASS_CTYPE_STREAM_TTA}};
  return CreateFileStream(file, offset, length, flags, r);
}

HSTREAM BASS_OPUS_StreamCreateFile(const QString& file, QWORD offset, QWORD length, DWORD flags) {
  static const std::vector<TFormatRule> r{{{"ogg"}, {"opus"}, BASS_CTYPE_STREAM_OPUS}};
  return CreateFileStream(file, offset, length, flags, r);
}

QWORD BASS_StreamGetFilePosition(HSTREAM handle, DWORD mode) {
  auto ch = FindChannel(handle);
  if (!ch) return QWORD(-1);
  // Network streams are asked first; what they answer is returned before the file stream check.
  if (QWORD net = 0; NetFilePosition(handle, mode, net)) return net;
  // The raw pointer is valid as long as ch holds its share of the channel.
  auto* s = dynamic_cast<TFileStream*>(ch.get());
  if (!s) return Fail(BASS_ERROR_NOTFILE, QWORD(-1));
  std::lock_guard<std::mutex> lk(ch->Lock);
  // Set before the switch, so the default case can still replace it with its own error.
  SetError(BASS_OK);
  switch (mode) {
    case BASS_FILEPOS_CURRENT: return QWORD(s->Dec->FileCurrent());
    case BASS_FILEPOS_START: return 0;
    case BASS_FILEPOS_END: return QWORD(s->Dec->FileSize());
    default: return Fail(BASS_ERROR_NOTAVAIL, QWORD(-1));
  }
}

DWORD BASS_FX_GetVersion() { return 0x0100; }
