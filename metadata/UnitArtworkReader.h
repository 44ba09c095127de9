#pragma once
// Finds the cover of the track that starts playing: a picture file in its
// folder or a picture in its tags, JPEG and PNG shrunk to 300 pixels wide,
// and shows it with a one-line description.  The folder is listed on a
// worker; the rest of the search and the showing run on the main thread;
// three worker components do the waiting and the hand-over, and one of them
// shrinks a picture stepped to with the arrows.

#include "metadata/UnitArtworkInfo.h"
#include "platform/win/Windows.h"
#include "metadata/UnitTagTypes.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TTagReader;

// Where the reader shows its results; the main window implements it.
// Called on the main thread only.
class TArtworkView {
 public:
  virtual ~TArtworkView() = default;
  virtual void ShowCoverImage(const QImage& Image) = 0;
  virtual void ShowCoverInfo(const QString& Text) = 0;
  virtual void Log(const QString& Text) = 0;
  // 0 "External cover art first", 1 "Internal cover art first".
  virtual int32_t CoverArtListIndex() const = 0;
};

// A worker that runs one job per Start on a thread of its own.  A Start
// while a job runs replaces the job waiting after it (the latest wins).
// Its jobs reach the main thread through a message window made there.
class TArtworkThread {
 public:
  explicit TArtworkThread(HWND SyncWindow);
  ~TArtworkThread() { Terminate(); }
  TArtworkThread(const TArtworkThread&) = delete;
  TArtworkThread& operator=(const TArtworkThread&) = delete;

  // True when it replaced a job that had not started.
  bool Start(std::function<void()> Job);
  // From a job: runs Fn on the main thread and waits for it.  False (Fn not
  // run) once the window is gone.
  bool Synchronize(const std::function<void()>& Fn);
  // Waits for the running job and takes no more.  Destroy the window first
  // when the job may be waiting in Synchronize.
  void Terminate();

 private:
  void Loop();

  HWND FSyncWindow;
  std::mutex FMutex;
  std::condition_variable FWake;
  std::function<void()> FJob;  // waiting to run
  bool FTerminated = false;
  std::thread FThread;
};

class TArtworkReader {
 public:
  explicit TArtworkReader(std::unique_ptr<TArtworkView> View);
  ~TArtworkReader();
  TArtworkReader(const TArtworkReader&) = delete;
  TArtworkReader& operator=(const TArtworkReader&) = delete;

  void Start();
  void LoadNextExternalCoverArt();
  void LoadPrevExternalCoverArt();

  // A search or the shrinking of a stepped-to picture is under way.
  bool IsBusy() const { return FBusy || FResizeJobs > 0; }
  const QString& SongPath() const { return FSongPath; }
  void SetSongPath(const QString& Value) { FSongPath = Value; }
  const QStringList& ExternalArtworkFiles() const { return FExternalArtworkFiles; }
  const QString& DefaultImgPath() const { return FDefaultImgPath; }
  void SetDefaultImgPath(const QString& Value) { FDefaultImgPath = Value; }
  const QString& AppDataFolder() const { return FAppDataFolder; }
  void SetAppDataFolder(const QString& Value);
  int32_t ExternalArtworkIndex() const { return FExternalArtworkIndex; }

 private:
  // Worker side.
  void SearchThreadRun(const QString& songPath);
  void InfoThreadRun();
  // Main thread.
  // pictures: the picture files of the track's folder, listed on the worker.
  void SelectCoverSource(const QString& songPath, const QStringList& pictures);
  bool ReadExternal(const QStringList& pictures);
  bool ReadEmbedded(const QString& songPath);
  void ShowEmbedded(TCoverArtType kind);
  void ShowCoverFile();
  void ShowCover();
  void ShowCoverInfo();
  void ShowDefaultPicture();
  void StepTo(int32_t index);
  void StartInfoUpdate();

  std::unique_ptr<TArtworkView> FView;
  HWND FSyncWindow = 0;  // on the main thread; the workers' hand-overs
  QString FSongPath;
  QImage FJpeg, FPng;  // the decoded embedded cover
  QStringList FExternalArtworkFiles;
  int32_t FExternalArtworkIndex = -1;
  QString FTempCoverPath;  // profile folder + "cover"
  QString FCoverArtFileToLoad;  // main thread only
  QString FDefaultImgPath;
  std::atomic<bool> FBusy{false};  // a search
  std::atomic<int> FResizeJobs{0};  // stepped-to pictures not yet shown
  std::unique_ptr<TTagReader> FTagReader;
  QString FAppDataFolder;
  TCoverArtType FCoverType = TCoverArtType::none;
  QByteArray FCoverStream;  // an embedded BMP or GIF cover
  QImage FCoverImage;       // FCoverStream decoded, off the main thread
  QString FCoverArtInfoStr;
  TArtworkInfo FArtworkInfo;
  // Last, so that they stop before anything their jobs touch goes.
  std::unique_ptr<TArtworkThread> FThread, FResizeThread, FInfoUpdateThread;
};
