// URL streams: the connection (libcurl), ICY metadata, playlists, tags,
// download positions and the channel that plays the decoded frames.

#include "platform/audio/Bass.h"
#include "platform/audio/BassCoreImpl.h"
#include "platform/audio/BassNetImpl.h"
#include "platform/audio/CurlDll.h"
#include "platform/audio/LateLoad.h"

#include <QList>
#include <QUrl>
#include <algorithm>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>


namespace vvaudio {
namespace {

constexpr size_t kRingBytes = 64 * 1024;
constexpr size_t kMaxPlaylistBytes = 256 * 1024;
constexpr int kMaxPlaylistHops = 3;
constexpr size_t kMaxMetas = 256;
constexpr auto kStopWait = std::chrono::milliseconds(3000);

// Set per thread by SetURLOpenStop. BASS_StreamCreateURL copies it into the shared state, because
// the download runs on another thread, where this variable has its own value.
thread_local std::shared_ptr<const std::atomic<bool>> tlsOpenStop;

// Runs a user callback with the "inside a callback" count raised, so that
// a thread freeing the stream does not wait for this one.  None starts once
// the stream is freed: its user data may be gone.
template <class F>
void UserCall(TNetShared& net, F f) {
  {
    std::lock_guard<std::mutex> lk(net.M);
    if (net.Stop) return;
    ++net.InCallback;
    net.Cv.notify_all();
  }
  // An exception must not pass through libcurl's C frames, nor skip the decrement below, which
  // would leave InCallback raised for good.
  try {
    f();
  } catch (...) {
  }
  std::lock_guard<std::mutex> lk(net.M);
  --net.InCallback;
  net.Cv.notify_all();
}

bool StartsWithNoCase(const QByteArray& s, const char* prefix) {
  return s.size() >= qsizetype(std::strlen(prefix)) && qstrnicmp(s.constData(), prefix, std::strlen(prefix)) == 0;
}

QByteArray HeaderValue(const QByteArray& line) {
  const qsizetype colon = line.indexOf(':');
  return colon < 0 ? QByteArray() : line.mid(colon + 1).trimmed();
}

bool IsPlaylistType(const QByteArray& contentType) {
  // Parameters are cut off first, so "Audio/X-Scpls; charset=utf-8" still matches.
  const QByteArray t = contentType.split(';').first().trimmed().toLower();
  return t == "audio/x-scpls" || t == "audio/scpls" || t == "application/pls+xml" || t == "audio/x-mpegurl" ||
         t == "audio/mpegurl" || t == "application/x-mpegurl" || t == "application/vnd.apple.mpegurl";
}

bool HasPlaylistSuffix(const QByteArray& url) {
  // Looks at the path alone, so a query does not hide the suffix: "/live.M3U?id=1" counts as a
  // playlist.
  const QByteArray path = QUrl::fromEncoded(url).path(QUrl::FullyEncoded).toLatin1().toLower();
  return path.endsWith(".pls") || path.endsWith(".m3u") || path.endsWith(".m3u8");
}

// One HTTP transfer; the download thread may run several (playlists).
class TTransfer {
 public:
  TTransfer(std::shared_ptr<TNetShared> net, DOWNLOADPROC* proc, void* user, int timeoutMs, bool playlists)
      : Net(std::move(net)), Proc(proc), User(user), TimeoutMs(timeoutMs), FollowPlaylists(playlists) {}

  QByteArray PlaylistBody;
  bool IsPlaylist = false;
  bool AudioStarted = false;

  // Performs the transfer on the calling thread and returns when it is over. Results are left in
  // AudioStarted, IsPlaylist with PlaylistBody, and Failure; errors also go to the shared state,
  // where the opening thread sees them. lastHop makes a playlist answer pass as audio.
  void Run(const QByteArray& url, bool lastHop) {
    LastHop = lastHop;
    Url = url;
    CURL* c = Curl().curl_easy_init();
    if (!c) {
      SetFailure(BASS_ERROR_MEM);
      return;
    }
    // Asks the server to mix title blocks into the audio; its icy-metaint header then gives their
    // spacing, which OnData needs to take them out again.
    curl_slist* headers = Curl().curl_slist_append(nullptr, "Icy-MetaData: 1");
    // Some servers answer with this status line instead of an HTTP one; the alias makes libcurl
    // accept it as a 200 answer.
    curl_slist* aliases = Curl().curl_slist_append(nullptr, "ICY 200 OK");
    Curl().curl_easy_setopt(c, CURLOPT_URL, url.constData());
    Curl().curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    Curl().curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    Curl().curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    Curl().curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    Curl().curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    Curl().curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    Curl().curl_easy_setopt(c, CURLOPT_HTTP200ALIASES, aliases);
    Curl().curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    Curl().curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Transfers run on worker threads, where libcurl must not use signals for its timeouts.
    Curl().curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Limits the connection phase only. Silence after that is caught by ProgressCb.
    Curl().curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(TimeoutMs));
    Curl().curl_easy_setopt(c, CURLOPT_USERAGENT, "Velvanne");
    Curl().curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &HeaderCb);
    Curl().curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    Curl().curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteCb);
    Curl().curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    Curl().curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    Curl().curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &ProgressCb);
    Curl().curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    // The two socket callbacks keep Net->Sockets equal to the sockets now open, so that
    // StopNetWorkers can shut them down from another thread.
    Curl().curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &OpenSocketCb);
    Curl().curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, Net.get());
    Curl().curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, &CloseSocketCb);
    Curl().curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, Net.get());
    LastData = Started = std::chrono::steady_clock::now();
    const CURLcode rc = Curl().curl_easy_perform(c);
    Curl().curl_easy_cleanup(c);
    Curl().curl_slist_free_all(headers);
    Curl().curl_slist_free_all(aliases);
    if (rc == CURLE_OK || AudioStarted) return;  // a drop after the start is just the end
    // A callback that refused the data has already recorded the precise reason; libcurl reports
    // just a generic abort for it.
    if (Failure) return;
    SetFailure(rc == CURLE_OPERATION_TIMEDOUT || TimedOut ? BASS_ERROR_TIMEOUT : BASS_ERROR_FILEOPEN);
  }

  bool Failed() const { return Failure != 0; }

 private:
  std::shared_ptr<TNetShared> Net;
  DOWNLOADPROC* Proc;
  void* User;
  int TimeoutMs;
  bool FollowPlaylists;
  bool LastHop = true;
  QByteArray Url;
  int Failure = 0;
  bool TimedOut = false;
  bool Collecting = false;
  std::chrono::steady_clock::time_point LastData;
  std::chrono::steady_clock::time_point Started;

  // The answer being read.
  QByteArray StatusLine;
  QList<QByteArray> Lines;
  QByteArray ContentType;
  int64_t ContentLength = -1;
  int64_t MetaInt = 0;
  bool HasLocation = false;

  // ICY metadata interleaving.
  int64_t UntilMeta = 0;
  int MetaLeft = -1;  // -1: not inside a metadata block
  QByteArray MetaBuf;

  void SetFailure(int code) {
    Failure = code;
    std::lock_guard<std::mutex> lk(Net->M);
    // The first error wins, so a later, less specific one does not hide the cause from the opening
    // thread.
    if (!Net->Error) Net->Error = code;
    Net->Cv.notify_all();
  }

  bool Stopping() {
    std::lock_guard<std::mutex> lk(Net->M);
    return Net->Stop;
  }

  static size_t HeaderCb(char* data, size_t size, size_t n, void* self) {
    // Returning a count other than the one offered makes libcurl abort the transfer; that is how a
    // false from OnHeader or OnData ends it.
    return static_cast<TTransfer*>(self)->OnHeader(QByteArray(data, qsizetype(size * n))) ? size * n : 0;
  }
  static size_t WriteCb(char* data, size_t size, size_t n, void* self) {
    return static_cast<TTransfer*>(self)->OnData(data, size * n) ? size * n : 0;
  }
  static curl_socket_t OpenSocketCb(void* data, curlsocktype, curl_sockaddr* address) {
    auto* net = static_cast<TNetShared*>(data);
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    // Stop is tested under the same lock that adds the socket. Either StopNetWorkers finds it in
    // the list, or it is closed here; none slips in between.
    std::lock_guard<std::mutex> lk(net->M);
    if (net->Stop) {
      ::close(fd);
      return CURL_SOCKET_BAD;
    }
    net->Sockets.push_back(fd);
    return fd;
  }
  static int CloseSocketCb(void* data, curl_socket_t fd) {
    auto* net = static_cast<TNetShared*>(data);
    {
      // Taken out before it closes: a stop never shuts down a number that
      // has meanwhile become another file.
      std::lock_guard<std::mutex> lk(net->M);
      std::erase(net->Sockets, int(fd));
    }
    return ::close(fd);
  }
  static int ProgressCb(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<TTransfer*>(self);
    // A nonzero return aborts the transfer. libcurl calls this regularly even when no data flows,
    // so a stop or a timeout is noticed on a silent connection too.
    if (t->Stopping()) return 1;
    const auto now = std::chrono::steady_clock::now();
    // Before the answer's headers, bytes that trickle in do not put the
    // time limit off.
    if ((now - t->LastData > std::chrono::milliseconds(t->TimeoutMs)) ||
        (!t->AudioStarted && now - t->Started > std::chrono::milliseconds(t->TimeoutMs))) {
      t->TimedOut = true;
      return 1;
    }
    return 0;
  }

  bool OnHeader(QByteArray line) {
    LastData = std::chrono::steady_clock::now();
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    // Each answer of a redirect chain starts with its own status line, so what was gathered from
    // the one before is dropped. Otherwise a redirect's length or type could be taken for the
    // stream's.
    if (line.startsWith("HTTP/") || line.startsWith("ICY ")) {
      StatusLine = line;
      Lines.clear();
      ContentType.clear();
      ContentLength = -1;
      MetaInt = 0;
      HasLocation = false;
      return true;
    }
    if (!line.isEmpty()) {
      Lines.push_back(line);
      if (StartsWithNoCase(line, "content-type:")) ContentType = HeaderValue(line);
      else if (StartsWithNoCase(line, "content-length:")) ContentLength = HeaderValue(line).toLongLong();
      else if (StartsWithNoCase(line, "icy-metaint:")) MetaInt = std::max<int64_t>(0, HeaderValue(line).toLongLong());
      else if (StartsWithNoCase(line, "location:")) HasLocation = true;
      return true;
    }
    // The end of one answer's headers.
    const QList<QByteArray> parts = StatusLine.split(' ');
    // "HTTP/1.1 302 Found" and "ICY 200 OK" both carry the code as their second word; a line
    // without one gives 0 and is refused below.
    const int code = parts.size() > 1 ? parts[1].toInt() : 0;
    // An interim answer: the real one follows on the same connection.
    if (code >= 100 && code < 200) return true;
    if (code >= 300 && code < 400 && HasLocation) return true;  // followed
    if (code < 200 || code >= 300) {
      SetFailure(BASS_ERROR_FILEOPEN);
      return false;
    }
    // The suffix counts only if the server does not call the content audio, so a stream at an
    // address ending in .m3u still plays. On the last hop a playlist goes to the decoder like any
    // other data, which ends a chain of playlists.
    if (FollowPlaylists && !LastHop && (IsPlaylistType(ContentType) ||
                                        (HasPlaylistSuffix(Url) && !ContentType.toLower().startsWith("audio/")))) {
      IsPlaylist = true;
      Collecting = true;
      return true;
    }
    // Builds a run of NUL-terminated strings closed by an empty one, such as "ICY 200 OK", NUL,
    // "icy-br:128", NUL, NUL. BASS_ChannelGetTags hands out a pointer to exactly this form.
    QByteArray list = StatusLine;
    list.append('\0');
    for (const QByteArray& l : Lines) {
      list.append(l);
      list.append('\0');
    }
    list.append('\0');
    {
      std::lock_guard<std::mutex> lk(Net->M);
      Net->Status = StatusLine;
      Net->HeaderList = list;
      Net->Icy = StatusLine.startsWith("ICY");
      Net->ContentType = ContentType;
      Net->ContentLength = ContentLength;
    }
    UntilMeta = MetaInt;
    AudioStarted = true;
    // Called after the lock is released, since UserCall takes Net->M itself, and before
    // HeadersDone is set. So the user has seen the status line before the opening thread goes on.
    if (Proc) {
      const QByteArray status = StatusLine;
      UserCall(*Net, [&] { Proc(status.constData(), 0, User); });
    }
    std::lock_guard<std::mutex> lk(Net->M);
    Net->HeadersDone = true;
    Net->Cv.notify_all();
    return !Net->Stop;
  }

  // Splits the body into audio and metadata; state carries over between calls, as libcurl cuts the
  // data anywhere. With MetaInt 100 and length bytes 2 and 1, a chunk of 250 bytes is 100 audio, 1
  // length, 32 text, 100 audio, 1 length and 16 text.
  bool OnData(const char* data, size_t n) {
    LastData = std::chrono::steady_clock::now();
    if (Collecting) {
      if (size_t(PlaylistBody.size()) + n > kMaxPlaylistBytes) {
        SetFailure(BASS_ERROR_FILEFORM);
        return false;
      }
      PlaylistBody.append(data, qsizetype(n));
      return true;
    }
    // Body bytes of an answer that was not accepted as audio, such as a redirect's, are swallowed.
    if (!AudioStarted) return true;
    while (n > 0) {
      if (MetaInt <= 0 || (MetaLeft < 0 && UntilMeta > 0)) {
        const size_t k = MetaInt <= 0 ? n : size_t(std::min<int64_t>(UntilMeta, int64_t(n)));
        if (!Audio(data, k)) return false;
        data += k;
        n -= k;
        UntilMeta -= int64_t(k);
        continue;
      }
      if (MetaLeft < 0) {  // the length byte
        // The byte counts units of 16, so a block has at most 255 * 16 = 4080 bytes. Without the
        // unsigned cast, values above 127 would turn negative.
        MetaLeft = static_cast<unsigned char>(*data) * 16;
        MetaBuf.clear();
        ++data;
        --n;
      } else {
        const size_t k = std::min<size_t>(size_t(MetaLeft), n);
        MetaBuf.append(data, qsizetype(k));
        data += k;
        n -= k;
        MetaLeft -= int(k);
      }
      // Also reached directly after a length byte of 0: the empty block ends at once and the next
      // audio stretch begins.
      if (MetaLeft == 0) {
        MetaLeft = -1;
        UntilMeta = MetaInt;
        Meta();
      }
    }
    return true;
  }

  // Audio bytes: to the user first (a raw recording), then to the decoder.
  bool Audio(const char* data, size_t n) {
    if (n == 0) return true;
    if (Proc) UserCall(*Net, [&] { Proc(data, DWORD(n), User); });
    std::unique_lock<std::mutex> lk(Net->M);
    Net->Downloaded += int64_t(n);
    // Waiting here blocks libcurl's write callback, so the socket is not read while the ring is
    // full and the server is slowed to the decoder's pace. Data larger than the free space goes in
    // piece by piece.
    while (n > 0) {
      Net->Cv.wait(lk, [&] { return Net->Stop || Net->RingSize < Net->Capacity(); });
      if (Net->Stop) return false;
      const size_t k = Net->PutLocked(data, n);
      data += k;
      n -= k;
      Net->Cv.notify_all();
    }
    LastData = std::chrono::steady_clock::now();  // waiting for room is not idling
    return true;
  }

  void Meta() {
    // The text is padded with NULs to a multiple of 16, so it ends at the first one, or at the
    // block's end if it fills it.
    const qsizetype nul = MetaBuf.indexOf('\0');
    const QByteArray text = nul < 0 ? MetaBuf : MetaBuf.left(nul);
    if (text.isEmpty()) return;  // an empty block: no change
    DWORD channel = 0;
    {
      std::lock_guard<std::mutex> lk(Net->M);
      // Servers repeat the current title; a sync is wanted only when it changes.
      if (!Net->Metas.empty() && Net->Metas.back() == text) return;
      // Older texts are kept because BASS_ChannelGetTags returns a pointer into the newest one; it
      // stays in the list until 256 newer texts have arrived.
      Net->Metas.push_back(text);
      while (Net->Metas.size() > kMaxMetas) Net->Metas.pop_front();
      channel = Net->Channel;
    }
    // Still 0 while BASS_StreamCreateURL has not registered the stream. The text is stored by
    // then, but there is no channel to call syncs for.
    if (!channel) return;
    auto ch = FindChannel(channel);
    if (!ch) return;
    TDeferred d;
    {
      // Net->M has been released by now and must be: TNetStream::Read takes it while its caller
      // holds the channel's lock, so nesting them the other way round here could deadlock.
      std::lock_guard<std::mutex> lk(ch->Lock);
      if (ch->Freed) return;
      ch->QueueSyncs(BASS_SYNC_META, 0, d, TSyncWhen::Any);
    }
    if (d.Calls.empty()) return;
    UserCall(*Net, [&] {
      ++ch->InSync;
      for (const TDeferred::TCall& c : d.Calls) c.Proc(c.Sync, c.Channel, c.Data, c.User);
      --ch->InSync;
    });
  }
};

// The body of the download worker. Hops run from 0 to 3, so up to three playlists are followed and
// a fourth transfer has to be the audio. However it ends, DownloadEnded is set and waiters are
// woken, or the opening thread would sit out its time limit.
void Download(const std::shared_ptr<TNetShared>& net, QByteArray url, DOWNLOADPROC* proc, void* user, int timeoutMs,
              bool playlists) {
  bool audio = false;
  for (int hop = 0; hop <= kMaxPlaylistHops; ++hop) {
    TTransfer t(net, proc, user, timeoutMs, playlists);
    t.Run(url, hop == kMaxPlaylistHops);
    audio = t.AudioStarted;
    if (t.Failed() || !t.IsPlaylist) break;
    url = PercentEncodeHigh(FirstPlaylistEntry(t.PlaylistBody));
    if (url.isEmpty()) {
      std::lock_guard<std::mutex> lk(net->M);
      if (!net->Error) net->Error = BASS_ERROR_FILEFORM;
      break;
    }
  }
  {
    std::lock_guard<std::mutex> lk(net->M);
    net->DownloadEnded = true;
    // Keeps the rule that an ended download without headers leaves an error behind.
    if (!net->HeadersDone && !net->Error) net->Error = BASS_ERROR_FILEOPEN;
    net->Cv.notify_all();
  }
  // A null buffer tells the user that the download is over. It is sent only if audio had started,
  // and UserCall drops it once the stream is stopped.
  if (audio && proc) UserCall(*net, [&] { proc(nullptr, 0, user); });
}

std::shared_ptr<TNetStream> NetStreamOf(DWORD handle) {
  auto ch = FindChannel(handle);
  if (!ch) return nullptr;
  auto s = std::dynamic_pointer_cast<TNetStream>(ch);
  if (!s) SetError(BASS_ERROR_NOTAVAIL);
  return s;
}

}  // namespace

size_t TNetShared::TakeLocked(char* out, size_t n) {
  n = std::min(n, RingSize);
  for (size_t done = 0; done < n;) {
    // Copies up to the ring's physical end, then wraps. In a ring of 65536 bytes with RingHead at
    // 65000, taking 1000 bytes copies 536, then 464 from the start, and leaves RingHead at 464.
    const size_t k = std::min(n - done, Ring.size() - RingHead);
    std::memcpy(out + done, Ring.data() + RingHead, k);
    RingHead = (RingHead + k) % Ring.size();
    done += k;
  }
  RingSize -= n;
  return n;
}

size_t TNetShared::PutLocked(const char* in, size_t n) {
  // Takes only what fits and returns that count; the caller offers the rest again. A full ring
  // returns 0.
  n = std::min(n, Ring.size() - RingSize);
  for (size_t done = 0; done < n;) {
    const size_t tail = (RingHead + RingSize) % Ring.size();
    const size_t k = std::min(n - done, Ring.size() - tail);
    std::memcpy(Ring.data() + tail, in + done, k);
    RingSize += k;
    done += k;
  }
  return n;
}

TChannel::TRead TNetStream::Read(float* out, int64_t frames, TDeferred&) {
  int64_t n = 0;
  bool ended = false;
  {
    std::lock_guard<std::mutex> lk(Net->M);
    // PcmHead and Pcm.size() count single floats, so dividing by Chans gives frames.
    const int64_t have = int64_t(Net->Pcm.size() - Net->PcmHead) / Chans;
    n = std::min(have, frames);
    std::copy_n(Net->Pcm.data() + Net->PcmHead, n * Chans, out);
    Net->PcmHead += size_t(n * Chans);
    // A short read alone is not the end: the decoder may just be behind. Only when it has finished
    // too will no more come.
    ended = n < frames && Net->DecodeEnded;
    Net->Cv.notify_all();
  }
  ApplyEffects(out, n);
  Frames += n;
  return {n, ended};
}

bool TNetStream::SetPositionLocked(int64_t) { return Fail(BASS_ERROR_NOTAVAIL, false); }

bool TNetStream::IsDecodeActive() const {
  std::lock_guard<std::mutex> lk(Net->M);
  // Decoded frames still waiting keep the channel active after the decoder has ended.
  return !(Net->DecodeEnded && Net->PcmHead == Net->Pcm.size());
}

void TNetStream::Release() { StopNetWorkers(Net, kStopWait); }

void StartNetWorker(const std::shared_ptr<TNetShared>& net, std::function<void()> body) {
  {
    std::lock_guard<std::mutex> lk(net->M);
    // Counted before the thread starts; counted inside it, a StopNetWorkers in between would see 0
    // workers and return too early.
    ++net->Workers;
  }
  TLateLibraryThread::Start([net, body = std::move(body)]() mutable {
    {
      std::lock_guard<std::mutex> lk(net->M);
      net->WorkerIds.push_back(std::this_thread::get_id());
    }
    body();
    body = nullptr;  // what it holds goes before the count says it ended
    std::lock_guard<std::mutex> lk(net->M);
    auto& ids = net->WorkerIds;
    ids.erase(std::remove(ids.begin(), ids.end(), std::this_thread::get_id()), ids.end());
    --net->Workers;
    net->Cv.notify_all();
  });
}

void StopNetWorkers(const std::shared_ptr<TNetShared>& net, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lk(net->M);
  // Set under the lock before the notify, so threads waiting for room or data wake up, see it and
  // leave.
  net->Stop = true;
  net->Cv.notify_all();
  // The transfer's wait for a byte that trickles, or for a connection,
  // ends now.
  for (const int fd : net->Sockets) ::shutdown(fd, SHUT_RDWR);
  const auto& ids = net->WorkerIds;
  // A worker can get here itself when a user callback frees the stream. Waiting would then be
  // waiting for its own end.
  if (std::find(ids.begin(), ids.end(), std::this_thread::get_id()) != ids.end()) return;
  // A running callback also ends the wait, as it may itself depend on the thread that is stopping.
  // The workers own the shared state jointly, so leaving them to finish later does not pull it
  // from under them.
  net->Cv.wait_for(lk, wait, [&] { return net->Workers == 0 || net->InCallback > 0; });
}

// In a PLS body the http(s) entry with the lowest number wins, wherever it stands; otherwise the
// body is read as M3U and its first http(s) line is taken. Returns an empty array when there is
// none, which Download reports as a format error.
QByteArray FirstPlaylistEntry(const QByteArray& body) {
  const QList<QByteArray> lines = body.split('\n');
  const bool pls = body.trimmed().toLower().startsWith("[playlist]");
  int bestIndex = INT32_MAX;
  QByteArray best;
  for (QByteArray line : lines) {
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    QByteArray entry = line;
    int index = 0;
    if (pls) {
      if (!StartsWithNoCase(line, "file")) continue;
      const qsizetype eq = line.indexOf('=');
      if (eq < 0) continue;
      // For "File12=..." eq is 6, so the two characters from position 4 give 12. "File=..." has no
      // number, gives 0 and sorts first.
      index = line.mid(4, eq - 4).toInt();
      entry = line.mid(eq + 1).trimmed();
    }
    if (!StartsWithNoCase(entry, "http://") && !StartsWithNoCase(entry, "https://")) continue;
    if (!pls) return entry;
    // Strictly less: of two entries with the same number the earlier stays.
    if (index < bestIndex) {
      bestIndex = index;
      best = entry;
    }
  }
  return best;
}

QByteArray PercentEncodeHigh(const QByteArray& url) {
  static const char hex[] = "0123456789ABCDEF";
  QByteArray out;
  out.reserve(url.size());
  for (const char ch : url) {
    const auto b = static_cast<unsigned char>(ch);
    // Encodes control characters, spaces and non-ASCII bytes only: 0xE9 becomes %E9. A '%' passes
    // unchanged, so an address that is already encoded is not encoded twice.
    if (b >= 0x80 || b <= 0x20 || b == 0x7F) {
      out.append('%');
      out.append(hex[b >> 4]);
      out.append(hex[b & 15]);
    } else {
      out.append(ch);
    }
  }
  return out;
}

}  // namespace vvaudio

using namespace vvaudio;

void SetURLOpenStop(std::shared_ptr<const std::atomic<bool>> stop) { tlsOpenStop = std::move(stop); }

// Blocks the caller through three stages: the answer's headers, the decoder's finding of the
// format, and the prebuffering. The channel is registered last, so a failure in the first two only
// has to stop the workers.
HSTREAM BASS_StreamCreateURL(const QByteArray& url, DWORD, DWORD flags, DOWNLOADPROC* proc, void* user) {
  if (!LayerInitialised()) return 0;
  const TInLateLibraries inLibraries;
  const QByteArray encoded = PercentEncodeHigh(url.trimmed());
  if (!StartsWithNoCase(encoded, "http://") && !StartsWithNoCase(encoded, "https://"))
    return Fail(BASS_ERROR_FILEOPEN, HSTREAM(0));
  if (!CurlLoad(tlsOpenStop.get())) return Fail(BASS_ERROR_FILEOPEN, HSTREAM(0));
  const int timeoutMs = int(BASS_GetConfig(BASS_CONFIG_NET_TIMEOUT));
  const bool playlists = BASS_GetConfig(BASS_CONFIG_NET_PLAYLIST) != 0;
  const DWORD prebuf = BASS_GetConfig(BASS_CONFIG_NET_PREBUF);

  auto net = std::make_shared<TNetShared>();
  net->Ring.resize(kRingBytes);
  net->OpenStop = tlsOpenStop;
  net->OpenDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  StartNetWorker(net, [net, encoded, proc, user, timeoutMs, playlists] {
    Download(net, encoded, proc, user, timeoutMs, playlists);
  });
  int error = 0;
  {
    std::unique_lock<std::mutex> lk(net->M);
    net->WaitWhileOpening(lk, [&] { return net->HeadersDone || net->DownloadEnded; });
    if (!net->HeadersDone) error = net->Error ? net->Error : BASS_ERROR_FILEOPEN;
  }
  TNetFormat format;
  // A decoder that fails without naming a reason counts as an unknown format.
  if (!error && !StartNetDecoding(net, timeoutMs, format, error) && !error) error = BASS_ERROR_FILEFORM;
  if (error) {
    // A stopped open does not wait for its download either: that thread
    // holds only the shared state and ends at its next progress call.
    const bool stopped = net->OpenStop && net->OpenStop->load();
    StopNetWorkers(net, stopped ? std::chrono::milliseconds(0) : kStopWait);
    return Fail(error, HSTREAM(0));
  }
  if (prebuf > 0) {
    std::unique_lock<std::mutex> lk(net->M);
    // Running out of time here is no error; playback starts with what there is. With a capacity of
    // 65536 and prebuf 75, the wait ends at 49152 bytes.
    net->Cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] {
      return net->Stop || net->DownloadEnded || net->RingSize * 100 >= net->Capacity() * prebuf;
    });
  }
  {
    std::lock_guard<std::mutex> lk(net->M);
    net->Opening = false;
    net->Cv.notify_all();
  }
  auto s = std::make_shared<TNetStream>();
  s->Net = net;
  s->Url = encoded;
  s->Rate = format.Rate;
  s->Chans = format.Chans;
  s->CType = format.CType;
  s->OrigRes = DWORD(std::max(0, format.Bits));
  s->FileName = QString::fromLatin1(encoded);
  s->Flags = flags;
  const HSTREAM h = RegisterChannel(s);
  {
    std::lock_guard<std::mutex> lk(net->M);
    net->Channel = h;
  }
  SetError(BASS_OK);
  return h;
}

// The pointer belongs to the stream and must not be used after it is gone. The same header list
// answers either the HTTP or the ICY tag, depending on the status line, and the other one gives
// null.
const char* BASS_ChannelGetTags(DWORD handle, DWORD tags) {
  auto s = NetStreamOf(handle);
  if (!s) return nullptr;
  std::lock_guard<std::mutex> lk(s->Net->M);
  const TNetShared& n = *s->Net;
  const char* result = nullptr;
  switch (tags) {
    case BASS_TAG_HTTP: result = !n.Icy && !n.HeaderList.isEmpty() ? n.HeaderList.constData() : nullptr; break;
    case BASS_TAG_ICY: result = n.Icy && !n.HeaderList.isEmpty() ? n.HeaderList.constData() : nullptr; break;
    case BASS_TAG_META: result = n.Metas.empty() ? nullptr : n.Metas.back().constData(); break;
    default: return Fail(BASS_ERROR_NOTAVAIL, static_cast<const char*>(nullptr));
  }
  SetError(result ? BASS_OK : BASS_ERROR_NOTAVAIL);
  return result;
}

namespace vvaudio {

// For BASS_StreamGetFilePosition: true when handle is a URL stream.
bool NetFilePosition(DWORD handle, DWORD mode, QWORD& result) {
  auto ch = FindChannel(handle);
  auto s = std::dynamic_pointer_cast<TNetStream>(ch);
  // Also taken when the handle names no channel, as casting a null pointer gives null; result is
  // left alone.
  if (!s) return false;
  std::lock_guard<std::mutex> lk(s->Net->M);
  const TNetShared& n = *s->Net;
  SetError(BASS_OK);
  switch (mode) {
    case BASS_FILEPOS_CURRENT: result = QWORD(n.Consumed); break;
    case BASS_FILEPOS_DOWNLOAD: result = QWORD(n.Downloaded); break;
    // The end is the server's stated length, unless that is unknown or the stream was opened with
    // BASS_STREAM_BLOCK; then the buffer's capacity stands in for it.
    case BASS_FILEPOS_END:
      result = n.ContentLength > 0 && !(s->Flags & BASS_STREAM_BLOCK) ? QWORD(n.ContentLength) : QWORD(n.Capacity());
      break;
    case BASS_FILEPOS_START: result = 0; break;
    case BASS_FILEPOS_BUFFER: result = QWORD(n.RingSize); break;
    case BASS_FILEPOS_CONNECTED: result = n.DownloadEnded ? 0 : 1; break;
    // Still returns true: the handle was a URL stream, and the failure is told by the -1 and the
    // thread's error.
    default: result = Fail(BASS_ERROR_ILLTYPE, QWORD(-1)); break;
  }
  return true;
}

}  // namespace vvaudio
