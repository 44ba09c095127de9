#pragma once
// Fetches a song's page from one of three lyric sites on a worker thread,
// cuts the lyric out of the HTML and saves it into the profile's lyric
// folder.  What it shows goes to its report (the lyric panel), always on
// the main thread through Synchronize (a sent message to a window of the
// main thread).

#include "platform/ui/SystemFolders.h"
#include "platform/win/Windows.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

enum TLyricDownloaderStatus { lsDownloading, lsDone, lsError, lsIdle };

// The song under whose name a downloaded lyric is saved.
class TItemInfo {
 public:
  QString Title;
  QString Artist;
  QString Album;
};

constexpr int32_t LyricSiteCount = 3;

// The host a site's list entry shows and its opening marker names.
QString LyricSiteHost(int32_t index);
// The address a site's page paths follow (ends with "/").  The environment
// variable VELVANNE_LYRIC_SERVER (e.g. "http://127.0.0.1:8080"), read once,
// sends every site to that server under "/" + host + "/".
QString LyricSiteAddress(int32_t index);
// True while a site has no real host (and no test server stands in for
// it): no download is started for it.
bool LyricSiteIsPlaceholder(int32_t index);
// Artist or title as the site spells it in its page names.
QString NormalizeForSite(int32_t index, const QString& text);
// The page path after the site's address, artist and title normalised and
// percent-encoded (a "/" inside a name cannot add a path segment).
QString LyricPagePath(int32_t index, const QString& artist, const QString& title);
QString CleanLyricLine(const QString& line);
// The cleaned lyric lines of a page (its lines already trimmed).
QStringList CollectLyricLines(int32_t index, const QStringList& pageLines);
// The page as trimmed UTF-8 lines.
QStringList PageLines(const QByteArray& page);
// Lyric lines as stored: UTF-8 with a byte-order mark, CR LF after each line.
QByteArray LyricFileBytes(const QStringList& lines);
// Lyric files are a few kilobytes; a longer one is read up to here.
constexpr qint64 kMaxLyricFileSize = 1 << 20;  // bytes
// The lines of a lyric file, decoded by DecodeTextFile (AnsiCodec.h).  It
// is read as a profile file (ReadProfileFile), so a FIFO, a device or a
// link out of the folder gives nothing and *result Refused.
QStringList ReadLyricFile(const QString& path, TProfileRead* result = nullptr);
// A lyric's file name in the lyric folder: title, artist and album; the
// characters a path cannot hold, or that would leave the folder, dropped.
QString CreateLyricFileName(const QString& Title, const QString& Artist, const QString& Album);

// Where a download shows.  Called on the main thread only.
class TLyricReport {
 public:
  // The chosen site, as the source list shows it.
  virtual int32_t LyricSourceIndex() const = 0;
  virtual bool LogLyricFailures() const = 0;
  virtual void ShowLyricStatus(const QString& text) = 0;
  // The lines of a download: shown, and their width taken.
  virtual void ShowLyricLines(const QStringList& lines) = 0;
  // A run has ended: the song's names back in their boxes, the controls on.
  virtual void RestoreLyricControls(const QString& title, const QString& artist, const QString& album) = 0;

 protected:
  ~TLyricReport() = default;
};

class TLyricDownloader {
 public:
  // report may be null: nothing is shown.
  explicit TLyricDownloader(const QString& LyricFolder, TLyricReport* report = nullptr);
  ~TLyricDownloader();
  TLyricDownloader(const TLyricDownloader&) = delete;
  TLyricDownloader& operator=(const TLyricDownloader&) = delete;

  // A download still running is stopped first.
  void Start();
  // Ends the running download and waits for the worker, serving its
  // synchronised calls meanwhile.
  void Stop();
  const QString& LyricFolder() const { return FLyricFolder; }

  const QString& SongTitle() const { return FTitle; }
  void SetSongTitle(const QString& value) { FTitle = value; }
  const QString& Artist() const { return FArtist; }
  void SetArtist(const QString& value) { FArtist = value; }
  const QString& Album() const { return FAlbum; }
  void SetAlbum(const QString& value) { FAlbum = value; }
  TLyricDownloaderStatus Status() const { return FStatus; }
  // The lines of the last download; read them only while no download runs.
  const QStringList& Lyrics() const { return FLyricFile; }
  TItemInfo& ItemInfo() { return FItemInfo; }
  // Connection and whole-transfer limits (milliseconds).
  void SetTimeouts(int32_t connectMs, int32_t totalMs);
  // The address of the page asked for last (for the log line).
  QString LastURL() const { return FLastURL; }

 private:
  // One run's own copy of what it works on, taken on the main thread at
  // Start, so that a run never reads controls or fields the main thread
  // changes meanwhile.
  struct TJob {
    QString Title, Artist, Album;
    TItemInfo Item;
    int32_t SourceIndex = 0;
    bool LogFailures = false;
    QString URL;
    QString LyricFolder;
    int32_t ConnectTimeoutMs = 0, TotalTimeoutMs = 0;
    QString FLyricStatusMsg, FLogLine;  // the worker's, read in its sync calls
    std::atomic<bool> Terminated{false};
  };
  using TJobPtr = std::shared_ptr<TJob>;

  DWORD ThreadRun(const TJobPtr& job);
  void PageDownloaderDoneStream(const TJobPtr& job, const QByteArray& page);
  void PageDownloaderError(const TJobPtr& job, const QString& text);
  void ThreadStopped(const TJobPtr& job);
  void SetStatus(const TJob& job, TLyricDownloaderStatus status);
  // The page, or the error text; false when the run was stopped.
  static bool Download(const TJob& job, QByteArray& page, QString& error);
  void Synchronize(const TJob& job, const std::function<void()>& method);
  void SyncStatus(const TJob& job);
  void SyncLog(const TJob& job);
  void SyncShowLyric(const TJob& job, const QStringList& lines);
  void SyncRestoreLyricControls(const TJob& job);

  TLyricReport* FReport;
  HANDLE FThread = 0;
  QString FTitle, FArtist, FAlbum;
  std::atomic<TLyricDownloaderStatus> FStatus{lsIdle};
  QStringList FLyricFile;  // main thread
  QString FLyricFolder;
  TItemInfo FItemInfo;
  int32_t FLyricSourceIndex = 0;
  TJobPtr FJob;  // the running one
  QString FLastURL;
  HWND FSyncWindow = 0;
  int32_t FConnectTimeoutMs = 15000;
  int32_t FTotalTimeoutMs = 30000;
};
