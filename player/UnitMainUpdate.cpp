// The update check at start-up: one number fetched from the home page's
// "version.txt"; a newer one offers the home page.
//
// VELVANNE_UPDATE_URL, read once, replaces the home-page link as the place
// of "version.txt" (the tests point it at a local server).
#include "player/UnitCompanions.h"
#include "player/UnitMain.h"

#include "player/UnitPlayerOptions.h"
#include "player/globals.h"
#include "platform/audio/CurlDll.h"
#include "platform/core/AnsiCodec.h"
#include "platform/core/TextUtils.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Shell.h"

#include <atomic>
#include <thread>

namespace {

constexpr qsizetype MaxVersionFileBytes = 64 * 1024;
constexpr long ConnectTimeoutSeconds = 10;
constexpr long TotalTimeoutSeconds = 30;

struct TDownload {
  QByteArray Body;
  const std::atomic<bool>* Abort = nullptr;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* d = static_cast<TDownload*>(user);
  const size_t n = size * count;
  if (d->Body.size() + qsizetype(n) > MaxVersionFileBytes) return 0;  // not a version file
  d->Body.append(data, qsizetype(n));
  return n;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<TDownload*>(user)->Abort->load() ? 1 : 0;
}

// The body of a successful answer; empty for any failure.
QByteArray HttpGet(const QByteArray& url, const std::atomic<bool>& abort) {
  if (!CurlLoad()) return {};
  CURL* curl = Curl().curl_easy_init();
  if (!curl) return {};
  TDownload d;
  d.Abort = &abort;
  Curl().curl_easy_setopt(curl, CURLOPT_URL, url.constData());
  Curl().curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  Curl().curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  Curl().curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  Curl().curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // An error page is no version file.
  Curl().curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  Curl().curl_easy_setopt(curl, CURLOPT_USERAGENT, "JEDI-VCL");
  Curl().curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  Curl().curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
  Curl().curl_easy_setopt(curl, CURLOPT_TIMEOUT, TotalTimeoutSeconds);
  Curl().curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  Curl().curl_easy_setopt(curl, CURLOPT_WRITEDATA, &d);
  Curl().curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
  Curl().curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &d);
  Curl().curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  const CURLcode rc = Curl().curl_easy_perform(curl);
  Curl().curl_easy_cleanup(curl);
  return rc == CURLE_OK ? d.Body : QByteArray();
}

QString UpdateLocation() {
  static const QString override = qEnvironmentVariable("VELVANNE_UPDATE_URL");
  return override.isEmpty() ? GlobalVars.HelpHomePageLink : override;
}

// Lines as a string list reads them: a last line break ends the last line.
QStringList TextLines(const QByteArray& bytes) {
  QString text = bytes.startsWith("\xEF\xBB\xBF") ? QString::fromUtf8(bytes.mid(3)) : AnsiDecode(bytes);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QStringList lines = text.split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

}  // namespace

// The download of "version.txt" on its own thread; its answer reaches the
// companions through the event loop.
class TUpdateChecker {
 public:
  TUpdateChecker(TCompanions* owner, QObject* context, QByteArray url)
      : FThread([this, owner, context, url] { Execute(owner, context, url); }) {}
  ~TUpdateChecker() {
    FAbort = true;
    FThread.join();
  }

 private:
  void Execute(TCompanions* owner, QObject* context, const QByteArray& url) {
    const QByteArray body = HttpGet(url, FAbort);
    if (FAbort) return;
    // Companions gone meanwhile (their context with them) drop the call.
    QMetaObject::invokeMethod(
        context,
        [owner, body] {
          owner->UpdateChecker.reset();
          owner->UpdateCheckerDoneStream(body);
        },
        Qt::QueuedConnection);
  }
  std::atomic<bool> FAbort{false};
  std::thread FThread;  // last: it starts once the flag exists
};

void TCompanions::StartUpdateCheckIfWanted() {
  if (FOptions.FCheckUpdatesOnStart) UpdateThreadExecute();
}

void TCompanions::UpdateThreadExecute() {
  if (UpdateChecker) return;
  QString url = UpdateLocation();
  if (!url.endsWith(QLatin1Char('/'))) url += QLatin1Char('/');
  url += QStringLiteral("version.txt");
  UpdateChecker = std::make_shared<TUpdateChecker>(this, &FContext, url.toUtf8());
}

void TCompanions::UpdateCheckerDoneStream(const QByteArray& Stream) {
  if (Stream.isEmpty()) return;
  const QStringList lines = TextLines(Stream);
  int32_t version = 0;
  if (lines.size() != 1 || !TryStrToInt(lines.first(), version) || version <= 1) return;
  if (MessageBox(FHooks.Window ? FHooks.Window() : nullptr,
                 QStringLiteral("There is a new version. Would you like to go homepage and download it?"),
                 QStringLiteral("New Version"), TMsgIcon::Question, TMsgButtons::YesNo) == TMsgResult::Yes)
    ShellOpen(GlobalVars.HelpHomePageLink);
}

void TMainForm::UpdateThreadExecute() { FCompanions.UpdateThreadExecute(); }
void TMainForm::UpdateCheckerDoneStream(const QByteArray& Stream) { FCompanions.UpdateCheckerDoneStream(Stream); }
