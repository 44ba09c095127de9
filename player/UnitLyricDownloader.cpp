/*
 * Finds a song's lyric on one of three sites and saves it as a text file. Start copies what a run
 * needs into a TJob and starts a worker, which fetches the page with libcurl, picks out the lyric
 * by the chosen site's markers, shows it and writes the file. The worker reaches the report
 * through Synchronize, which blocks until the window's thread has run the call. Stop flags the job
 * and keeps serving such calls until the worker ends, so neither waits for the other forever. The
 * site rules and file helpers are free functions that need no downloader.
 */
#include "player/UnitLyricDownloader.h"

#include "platform/audio/CurlDll.h"
#include "platform/core/AnsiCodec.h"
#include "platform/core/SafeFile.h"
#include "platform/core/TextUtils.h"
#include "player/UnitLogLines.h"
#include "player/UtilFuncs.h"

#include <QFile>
#include <QRegularExpression>
#include <initializer_list>
#include <memory>

namespace {

const char kUserAgent[] = "Mozilla/5.0 (Windows NT 6.1; WOW64; rv:37.0) Gecko/20100101 Firefox/37.0";
constexpr UINT kSyncMessage = WM_USER + 1;
constexpr int kPollMs = 100;     // the worker looks at the transfer this often
constexpr int kStopStepMs = 50;  // Stop waits in steps of this
// A lyric page is a few hundred kilobytes; anything far beyond is refused
// rather than held in memory.
constexpr qsizetype kMaxPageBytes = 16 * 1024 * 1024;

// Lower case for A to Z only, as the sites' page names expect.
QString LowerAscii(QString s) {
  // Adding 32 turns "A" (65) into "a" (97). Letters outside A to Z pass unchanged, so "Ö" is still
  // a capital afterwards.
  for (QChar& c : s)
    if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
  return s;
}

// Trims after the removal, so a sign dropped from either end leaves no blank there: "Help !"
// without "!" becomes "Help".
QString Remove(const QString& s, const QString& what) { return Trim(QString(s).remove(what)); }

QString RemoveEach(QString s, std::initializer_list<const char16_t*> items) {
  for (const char16_t* item : items) s = Remove(s, QString::fromUtf16(item));
  return s;
}

// Takes both cases, because LowerAscii leaves "Ö" as it is: "Motörhead" gives "motorhead" after
// both steps.
QString ReplaceOUmlaut(QString s) {
  return s.replace(QChar(0x00D6), u'o').replace(QChar(0x00F6), u'o');
}

// libcurl is reached through the table Curl() gives, so its handles need deleters that call
// through it. unique_ptr does not call them for a null handle.
struct TCurlEasyDeleter {
  void operator()(CURL* h) const { Curl().curl_easy_cleanup(h); }
};
struct TCurlMultiDeleter {
  void operator()(CURLM* h) const { Curl().curl_multi_cleanup(h); }
};

// libcurl's write callback, called once for each piece of the body. The size is checked before
// appending, so the page never grows past kMaxPageBytes; a return value other than n makes libcurl
// end the transfer.
size_t AppendBody(char* data, size_t size, size_t count, void* target) {
  auto* page = static_cast<QByteArray*>(target);
  const size_t n = size * count;
  if (page->size() + qsizetype(n) > kMaxPageBytes) return 0;  // ends the transfer with a write error
  page->append(data, qsizetype(n));
  return n;
}

}  // namespace

// --- the three sites ---------------------------------------------------------

namespace {

// One lyric site: how its song pages are named and where the lyric stands
// in them.
class TLyricSite {
 public:
  virtual ~TLyricSite() = default;
  virtual const char* Host() const = 0;
  // An artist or title as the site's page names spell it.
  virtual QString Normalize(const QString& text) const = 0;
  // Expects names already normalised and percent-encoded. The path has no leading "/" because the
  // site's address ends with one.
  virtual QString PagePath(const QString& artist, const QString& title) const {
    return title + QStringLiteral("-lyrics-") + artist + QStringLiteral(".html");
  }
  virtual bool IsOpeningLine(const QString& line) const = 0;
  // CollectLyricLines asks this before the lyric has opened too, so the marker must not match a
  // line that stands above the lyric.
  virtual bool IsEndLine(const QString& line) const = 0;
  // Whether the opening line holds the lyric's first line.
  virtual bool OpeningLineIsLyric() const { return true; }
  // A line inside the lyric that is not part of it.
  virtual bool Skips(const QString&) const { return false; }
};

class TLyricSiteOne : public TLyricSite {
 public:
  const char* Host() const override { return "www.lyricsone.example"; }
  // Joins the words and drops the punctuation: "Don't Stop (Live)" becomes "dontstoplive".
  QString Normalize(const QString& text) const override {
    QString s = Remove(text, QStringLiteral(" "));
    s = LowerAscii(s);
    s = Remove(s, QStringLiteral("&"));
    s = ReplaceOUmlaut(s);
    s = Remove(s, QStringLiteral("'"));
    return RemoveEach(s, {u",", u"!", u"?", u"(", u")", u"[", u"]", u"-", u"."});
  }
  QString PagePath(const QString& artist, const QString& title) const override {
    return QStringLiteral("lyrics/") + artist + QLatin1Char('/') + title + QStringLiteral(".html");
  }
  // The opening line names the site's own host.
  bool IsOpeningLine(const QString& line) const override {
    return line.startsWith(QStringLiteral("<!-- Usage of ") + QLatin1String(Host()) + QStringLiteral(" content"));
  }
  bool IsEndLine(const QString& line) const override { return line == QStringLiteral("<!-- MxM banner -->"); }
  bool OpeningLineIsLyric() const override { return false; }
};

class TLyricSiteTwo : public TLyricSite {
 public:
  const char* Host() const override { return "www.lyricstwo.example"; }
  // " & " must go before blanks become underscores, or it would no longer match: "Simon &
  // Garfunkel" gives "simonandgarfunkel". Apostrophes, parentheses and hyphens stay in the name,
  // unlike on the first site.
  QString Normalize(const QString& text) const override {
    QString s = text;
    s.replace(QStringLiteral(" & "), QStringLiteral("and"));
    s = LowerAscii(s);
    s.replace(u' ', u'_');
    s = ReplaceOUmlaut(s);
    return RemoveEach(s, {u",", u"!", u"?", u"[", u"]", u"."});
  }
  // Only the start is compared, since the first lyric line follows the tag on the same line.
  // CleanLyricLine strips the tag later.
  bool IsOpeningLine(const QString& line) const override { return line.startsWith(QStringLiteral("<pre id=\"from_pre\">")); }
  bool IsEndLine(const QString& line) const override {
    return !line.startsWith(QStringLiteral("<pre id=\"from_pre\">")) &&
           line.startsWith(QStringLiteral("<pre id=\"to_pre\" style=\"display"));
  }
  bool Skips(const QString& line) const override { return line.startsWith(QStringLiteral("<span style=\"font-size")); }
};

class TLyricSiteThree : public TLyricSite {
 public:
  const char* Host() const override { return "www.lyricsthree.example"; }
  // Words are joined by hyphens, and " & " counts as a single gap: "Simon & Garfunkel" gives
  // "simon-garfunkel". Hyphens already in the name stay.
  QString Normalize(const QString& text) const override {
    QString s = text;
    s.replace(QStringLiteral(" & "), QStringLiteral("-"));
    s = LowerAscii(s);
    s.replace(u' ', u'-');
    s = ReplaceOUmlaut(s);
    s = Remove(s, QStringLiteral("'"));
    return RemoveEach(s, {u",", u"!", u"?", u"(", u")", u"[", u"]", u"."});
  }
  bool IsOpeningLine(const QString& line) const override { return line == QStringLiteral("<div id=\"lyrics-body-text\">"); }
  bool IsEndLine(const QString& line) const override {
    return line.startsWith(QStringLiteral("<p class=\"writers\"><strong>Songwriters</strong>"));
  }
};

// The site of an index; any index past the first two takes the third's rules.
const TLyricSite& Site(int32_t index) {
  // The site objects hold no data, so the main thread and the worker can share them.
  static const TLyricSiteOne one;
  static const TLyricSiteTwo two;
  static const TLyricSiteThree three;
  if (index == 0) return one;
  if (index == 1) return two;
  return three;
}

}  // namespace

// --- site rules -------------------------------------------------------------

QString LyricSiteHost(int32_t index) {
  // An index out of range falls back to the first site here, but to the third in Site. Start
  // therefore sets such an index to 0 before it builds an address and a path from it.
  return QString::fromLatin1(Site(index >= 0 && index < LyricSiteCount ? index : 0).Host());
}

namespace {
const QString& LyricServer() {
  static const QString server = qEnvironmentVariable("VELVANNE_LYRIC_SERVER");
  return server;
}
}  // namespace

QString LyricSiteAddress(int32_t index) {
  // The host stays in the path, which keeps the three sites apart on the one server.
  if (!LyricServer().isEmpty()) return LyricServer() + QLatin1Char('/') + LyricSiteHost(index) + QLatin1Char('/');
  return QStringLiteral("https://") + LyricSiteHost(index) + QLatin1Char('/');
}

bool LyricSiteIsPlaceholder(int32_t index) {
  // ".example" is reserved and never resolves: asking for it only ends in
  // an error line on every song.
  return LyricServer().isEmpty() && LyricSiteHost(index).endsWith(QStringLiteral(".example"));
}

QString NormalizeForSite(int32_t index, const QString& text) { return Site(index).Normalize(text); }

QString LyricPagePath(int32_t index, const QString& artist, const QString& title) {
  // Normalising comes first because it looks for the plain signs; once encoded, they would no
  // longer match. PagePath adds its own "/" after the encoding, so those remain separators.
  const QString a = PercentEncode(NormalizeForSite(index, artist));
  const QString t = PercentEncode(NormalizeForSite(index, title));
  return Site(index).PagePath(a, t);
}

QString CleanLyricLine(const QString& line) {
  static const QString crlf = QStringLiteral("\r\n");
  static const std::pair<QString, QString> steps[] = {
      {QStringLiteral("<div id=\"lyrics-body-text\">"), QString()},
      {QStringLiteral("</p><p class='verse'>"), crlf},
      {QStringLiteral("<p class='verse'>"), crlf},
      {QStringLiteral("<p class=''verse''> "), crlf},
      {QStringLiteral("</p>"), QString()},
      {QStringLiteral("\t"), QString()},
      {QStringLiteral("</div>"), QString()},
      {QStringLiteral("<br />"), QString()},
      {QStringLiteral("<i>"), QString()},
      {QStringLiteral("</div>"), QString()},
      {QStringLiteral("</i>"), QString()},
      {QStringLiteral("<!-- start of lyrics -->"), QString()},
      {QStringLiteral("<pre id=\"from_pre\">"), QString()},
      {QStringLiteral("</pre>"), QString()},
      {QStringLiteral("<br/>"), QString()},
      {QString(QChar(0x00BA)), QString(QChar(0x015F))},
      {QString(QChar(0x00FE)), QString(QChar(0x015F))},
      {QStringLiteral("<br>"), QString()},
      {QStringLiteral("&quot;"), QStringLiteral("\"")},
  };
  QString s = line;
  // The steps run in order, each on the result of the one before. The verse break that begins with
  // "</p>" must precede the plain "</p>", or it would never match. A break in mid-line stays
  // inside the string: "one</p><p class='verse'>two" becomes "one", CR LF, "two", a single list
  // entry that fills two lines in the saved file.
  for (const auto& [from, to] : steps) s = Trim(s.replace(from, to));
  return s;
}

// Walks the page once in two states, before and inside the lyric. Without an opening line the
// result is empty; without an end line everything to the end of the page is taken.
QStringList CollectLyricLines(int32_t index, const QStringList& pageLines) {
  const TLyricSite& site = Site(index);
  QStringList lines;
  bool open = false;
  for (const QString& line : pageLines) {
    if (!open) {
      // An end marker ahead of any opening means the page holds no lyric to collect.
      if (site.IsEndLine(line)) return {};
      if (site.IsOpeningLine(line)) {
        open = true;
        if (site.OpeningLineIsLyric()) lines.append(Trim(CleanLyricLine(line)));
      }
      continue;
    }
    if (site.IsEndLine(line)) break;
    if (site.Skips(line)) continue;
    lines.append(Trim(CleanLyricLine(line)));
  }
  return lines;
}

QStringList PageLines(const QByteArray& page) {
  // CR LF stands first in the pattern, so that it counts as one break and not two. "a\r\nb\n"
  // splits into "a", "b" and an empty string, which is dropped below; an empty page gives no
  // lines.
  static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
  QStringList lines = QString::fromUtf8(page).split(breaks);
  // A final line break ends the last line; it does not start an empty one.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  for (QString& line : lines) line = Trim(line);
  return lines;
}

QByteArray LyricFileBytes(const QStringList& lines) {
  QByteArray bytes("\xEF\xBB\xBF");
  for (const QString& line : lines) {
    bytes += line.toUtf8();
    bytes += "\r\n";
  }
  return bytes;
}

QStringList ReadLyricFile(const QString& path, TProfileRead* result) {
  QByteArray bytes;
  const TProfileRead read = ReadProfileFile(path, kMaxLyricFileSize, &bytes);
  // Set before the early return, so a caller can tell a file that was not read from an empty one.
  if (result) *result = read;
  if (read != TProfileRead::Read) return {};
  const QString text = DecodeTextFile(bytes);
  static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
  QStringList lines = text.split(breaks);
  // Drops just the one empty entry after the final break; blank lines inside the lyric stay, and
  // lines are not trimmed here.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// --- the downloader -----------------------------------------------------------

QString CreateLyricFileName(const QString& Title, const QString& Artist, const QString& Album) {
  // "AC/DC" loses its slash: title "Thunder", artist "AC/DC" and album "Live" give
  // "Thunder_ACDC_Live.txt".
  QString name = Title + QLatin1Char('_') + Artist + QLatin1Char('_') + Album + QStringLiteral(".txt");
  // Also what keeps a tag from naming a file outside the lyric folder; a
  // NUL would cut the path short where the system takes it.
  for (QChar c : QStringLiteral("<>:\"|/?*\\")) name.remove(c);
  name.remove(QChar(0));
  return name;
}

TLyricDownloader::TLyricDownloader(const QString& LyricFolder, TLyricReport* report)
    : FReport(report), FLyricFolder(LyricFolder) {
  // The window belongs to the thread that creates it, and its messages run there, so the
  // downloader must be constructed on the main thread. lParam points to the function that
  // Synchronize passes.
  FSyncWindow = CreateMessageWindow([](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (msg != kSyncMessage) return DefWindowProc(hwnd, msg, wParam, lParam);
    try {
      (*reinterpret_cast<const std::function<void()>*>(lParam))();
    } catch (...) {
      // A failing synchronised step must not end the run's bookkeeping.
    }
    return 0;
  });
}

TLyricDownloader::~TLyricDownloader() {
  // The worker sends to the window, so it has to end before the window is destroyed.
  Stop();
  if (FSyncWindow) DestroyWindow(FSyncWindow);
}

// Takes effect at the next Start; a running job keeps the limits it copied.
void TLyricDownloader::SetTimeouts(int32_t connectMs, int32_t totalMs) {
  FConnectTimeoutMs = connectMs;
  FTotalTimeoutMs = totalMs;
}

void TLyricDownloader::Start() {
  // FThread stays set after a worker ends by itself, so this also closes the handle of a finished
  // run.
  if (FThread) Stop();
  FStatus = lsDownloading;
  // "The Beatles" is searched as "Beatles". FArtist itself changes, so the artist box gets the
  // short name back when the run ends; FItemInfo, which names the file, is not touched.
  if (FArtist.left(4).toLower() == QStringLiteral("the ")) FArtist = Trim(FArtist.mid(3));
  FLyricFile.clear();
  // The worker never reads controls: what it needs is taken here.
  FLyricSourceIndex = FReport ? FReport->LyricSourceIndex() : 0;
  if (FLyricSourceIndex < 0 || FLyricSourceIndex >= LyricSiteCount) FLyricSourceIndex = 0;
  // Ends the run before any thread exists, so the report is called directly and the controls come
  // back at once.
  if (LyricSiteIsPlaceholder(FLyricSourceIndex)) {
    FStatus = lsDone;
    if (!FReport) return;
    FReport->ShowLyricStatus(QStringLiteral("No lyric site is set up"));
    FReport->RestoreLyricControls(FTitle, FArtist, FAlbum);
    return;
  }
  auto job = std::make_shared<TJob>();
  job->Title = FTitle;
  job->Artist = FArtist;
  job->Album = FAlbum;
  job->Item = FItemInfo;
  job->SourceIndex = FLyricSourceIndex;
  job->LogFailures = FReport && FReport->LogLyricFailures();
  job->URL = LyricSiteAddress(FLyricSourceIndex) + LyricPagePath(FLyricSourceIndex, FArtist, FTitle);
  job->LyricFolder = FLyricFolder;
  job->ConnectTimeoutMs = FConnectTimeoutMs;
  job->TotalTimeoutMs = FTotalTimeoutMs;
  FLastURL = job->URL;
  FJob = job;
  // The lambda holds its own reference to the job, which keeps it alive after Stop has let go of
  // FJob.
  FThread = CreateThread(nullptr, 0, [this, job] { return ThreadRun(job); }, 0, nullptr);
  if (!FThread) {
    FJob.reset();
    FStatus = lsDone;
    return;
  }
  SetThreadPriority(FThread, THREAD_PRIORITY_LOWEST);
}

// Call it on the thread that owns FSyncWindow, as only that thread can serve the worker's
// messages. It returns once the worker has ended, so it may take as long as the worker needs to
// notice the flag.
void TLyricDownloader::Stop() {
  // Taken first: a message served below may start the next run.
  const HANDLE thread = FThread;
  const TJobPtr job = std::move(FJob);
  FThread = 0;
  if (thread) {
    // The transfer loop looks at this flag on each round; SetStatus and Synchronize do nothing
    // once it is set.
    job->Terminated = true;
    // The worker may be inside a synchronised call: serve sent messages
    // (and only those) while waiting for it.
    for (;;) {
      // Wakes when the thread ends, when a sent message arrives or after kStopStepMs. A plain wait
      // for the thread would deadlock with a worker blocked in SendMessage.
      const DWORD r = MsgWaitForMultipleObjects(1, &thread, FALSE, kStopStepMs, QS_SENDMESSAGE);
      if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) break;
      MSG msg;
      // PeekMessage delivers pending sent messages whatever its filter says. The filter names a
      // number just past kSyncMessage and nothing is removed, so posted messages such as input
      // stay queued.
      PeekMessage(&msg, 0, kSyncMessage + 1, kSyncMessage + 1, PM_NOREMOVE);
    }
    CloseHandle(thread);
  }
  // If a message served above started a new run, FThread is set again and that run's lsDownloading
  // must stand.
  if (!FThread) FStatus = lsDone;
}

// A stopped run must not overwrite the status of the one that replaced it.
void TLyricDownloader::SetStatus(const TJob& job, TLyricDownloaderStatus status) {
  if (!job.Terminated) FStatus = status;
}

void TLyricDownloader::Synchronize(const TJob& job, const std::function<void()>& method) {
  if (job.Terminated) return;  // stopped: nothing more of this run reaches the window
  // SendMessage returns only after the window procedure has run the function, so method and
  // whatever it captures by reference may live on the worker's stack.
  SendMessage(FSyncWindow, kSyncMessage, 0, reinterpret_cast<LPARAM>(&method));
}

DWORD TLyricDownloader::ThreadRun(const TJobPtr& job) {
  job->FLyricStatusMsg = QStringLiteral("Searching...");
  SyncStatus(*job);
  QByteArray page;
  QString error;
  // A stopped run skips both handlers. Otherwise an empty error text means the page arrived.
  if (Download(*job, page, error)) {
    if (error.isEmpty())
      PageDownloaderDoneStream(job, page);
    else
      PageDownloaderError(job, error);
  }
  ThreadStopped(job);
  return 0;
}

// A true result means only that the run was not stopped; failures also return true, with error
// filled. The multi interface is used so that the loop regains control between steps and can see
// Terminated.
bool TLyricDownloader::Download(const TJob& job, QByteArray& page, QString& error) {
  if (!CurlLoad()) {
    error = QStringLiteral("cannot load libcurl");
    return true;
  }
  std::unique_ptr<CURL, TCurlEasyDeleter> easy(Curl().curl_easy_init());
  std::unique_ptr<CURLM, TCurlMultiDeleter> multi(Curl().curl_multi_init());
  if (!easy || !multi) {
    error = QStringLiteral("cannot start a transfer");
    return true;
  }
  char errorText[CURL_ERROR_SIZE] = {};
  const QByteArray url = job.URL.toUtf8();
  CURL* h = easy.get();
  Curl().curl_easy_setopt(h, CURLOPT_URL, url.constData());
  Curl().curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  Curl().curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed, so their protocols are limited as well as that of the first address.
  Curl().curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  Curl().curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  Curl().curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  // Makes an HTTP status of 400 or above a failure, so that an error page is not searched for a
  // lyric.
  Curl().curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  // Keeps libcurl from using signals for its timeouts, which does not suit a program with several
  // threads.
  Curl().curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  Curl().curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // curl_easy_setopt is variadic and reads numeric options as long, hence the casts.
  Curl().curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(job.ConnectTimeoutMs));
  Curl().curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(job.TotalTimeoutMs));
  Curl().curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  Curl().curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendBody);
  Curl().curl_easy_setopt(h, CURLOPT_WRITEDATA, &page);
  Curl().curl_multi_add_handle(multi.get(), h);

  int running = 1;
  bool stopped = false;
  while (running) {
    if (job.Terminated) {
      stopped = true;
      break;
    }
    if (Curl().curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    // Returns early on network activity, and otherwise after kPollMs, which bounds how late a stop
    // is noticed here.
    if (running) Curl().curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr);
  }
  // Stays in place when the loop broke off before the transfer finished, so that case is reported
  // as an error too.
  CURLcode result = CURLE_FAILED_INIT;
  int left = 0;
  while (CURLMsg* m = Curl().curl_multi_info_read(multi.get(), &left))
    if (m->msg == CURLMSG_DONE) result = m->data.result;
  Curl().curl_multi_remove_handle(multi.get(), h);
  if (stopped) return false;
  if (result != CURLE_OK) {
    error = QString::fromUtf8(errorText);
    // libcurl does not fill the buffer for every failure; the general text for the code then
    // stands in.
    if (error.isEmpty()) error = QString::fromUtf8(Curl().curl_easy_strerror(result));
  }
  return true;
}

void TLyricDownloader::PageDownloaderDoneStream(const TJobPtr& job, const QByteArray& page) {
  // Uses the setting copied at Start, because the worker must not ask the report itself.
  const auto logFailure = [this, &job] {
    if (!job->LogFailures) return;
    job->FLogLine = QStringLiteral("Failed to download lyric from ") + job->URL;
    SyncLog(*job);
  };
  if (page.isEmpty()) {
    job->FLyricStatusMsg = QStringLiteral("Downloaded file is empty");
    SyncStatus(*job);
    SyncRestoreLyricControls(*job);
    logFailure();
    SetStatus(*job, lsError);
    return;
  }
  const QStringList lines = CollectLyricLines(job->SourceIndex, PageLines(page));
  // Shown before the checks and the saving, so a page without a lyric also replaces the lines of
  // the previous run.
  SyncShowLyric(*job, lines);
  // A single line does not count as a lyric: it is shown but not saved.
  if (lines.size() < 2) {
    job->FLyricStatusMsg = QStringLiteral("Could not found any lyrics");
    SyncStatus(*job);
    logFailure();
  } else if (!job->Terminated) {
    // The name comes from Item, not from the searched title and artist. The folder is joined as it
    // stands, so it must end with a separator.
    const QString fileName =
        job->LyricFolder + CreateLyricFileName(job->Item.Title, job->Item.Artist, job->Item.Album);
    // Only over a lyric file of our own: never through a link out of the
    // folder, never over a FIFO, a device or a file we cannot read.
    const QString target = ProfileWriteTarget(fileName);
    if (target.isEmpty() || !ReplaceFileContentFresh(target, LyricFileBytes(lines))) {
      job->FLyricStatusMsg =
          QStringLiteral("Loaded downloaded lyric but cannot save to file ") + fileName + QStringLiteral(".txt");
      SyncStatus(*job);
    }
  }
  // Reached whether or not a lyric was found or saved, so the controls come back in each case.
  SyncRestoreLyricControls(*job);
  SetStatus(*job, lsDone);
}

void TLyricDownloader::PageDownloaderError(const TJobPtr& job, const QString& text) {
  // Set before the calls below, so the report already sees lsError while it handles them.
  SetStatus(*job, lsError);
  job->FLyricStatusMsg = QStringLiteral("Lyric downloader error msg: ") + text;
  SyncStatus(*job);
  SyncRestoreLyricControls(*job);
}

void TLyricDownloader::ThreadStopped(const TJobPtr& job) { SetStatus(*job, lsDone); }

void TLyricDownloader::SyncStatus(const TJob& job) {
  // The worker waits inside this call, so it cannot change the job's text while the main thread
  // reads it. The same holds for the other Sync methods.
  Synchronize(job, [this, &job] {
    if (FReport) FReport->ShowLyricStatus(job.FLyricStatusMsg);
  });
}

void TLyricDownloader::SyncLog(const TJob& job) {
  Synchronize(job, [&job] { LogLine(job.FLogLine); });
}

void TLyricDownloader::SyncShowLyric(const TJob& job, const QStringList& lines) {
  Synchronize(job, [this, &lines] {
    // Assigned inside the call so that FLyricFile is changed on the main thread only.
    FLyricFile = lines;
    if (FReport) FReport->ShowLyricLines(lines);
  });
}

void TLyricDownloader::SyncRestoreLyricControls(const TJob& job) {
  Synchronize(job, [this, &job] {
    // Gives back the names the run started with, not what the downloader's fields hold by now.
    if (FReport) FReport->RestoreLyricControls(job.Title, job.Artist, job.Album);
  });
}
