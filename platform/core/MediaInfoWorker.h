#pragma once
// The MediaInfo values adding needs from one file, read in this process or
// in a worker process of our own.  libmediainfo takes one process-wide lock
// many times in every parse, so threads of one process wait on each other;
// processes do not.  A worker reads requests on its standard input and
// answers on its standard output, one file at a time.

#include "platform/core/MediaInfoDll.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <sys/types.h>

enum class TMediaInfoRead : uint32_t {
  Entry = 1,  // the audio after a leading ID3v2 tag (the tag reader reads the tag)
  Whole = 2,  // the whole file, as a cue sheet's audio file is read
};

struct TMediaInfoValues {
  bool Opened = false;
  // Of the first audio stream.
  QString Duration3, Bitrate, Channels, Codec, Format, SampleRate;
  // "Duration" of the first video and of the general stream.
  QString VideoDuration, GeneralDuration;
};

// Bytes of a leading ID3v2 tag (header, body and footer), 0 when none.
int64_t LeadingID3v2Size(const QString& fileName);
// Opens the file in MediaInfo as its audio data after a leading ID3v2 tag;
// files without one are opened whole.  Non-zero on success.
size_t OpenMediaInfoSkippingID3v2(void* handle, const QString& fileName);
// MP4 files are read first at MediaInfo's lowest ParseSpeed, which skips
// their audio frames and takes a third of the time; QuickValuesHold tells
// whether what it gave is what the default speed gives, else the file is
// read again at that speed.  (WAV is not: at the lowest speed MediaInfo
// misses DTS carried as PCM after about 56 KB of silence.)
bool IsMp4File(const QString& fileName);
bool QuickValuesHold(const TMediaInfoValues& lowestSpeedValues);
// Opens the file in an open-ready handle ("Legacy" already set), reads the
// values and closes it again.  quickWhereSame sets the ParseSpeed for the
// file as above, which the library keeps for the whole process: only a
// process that reads one file at a time may ask for it.
TMediaInfoValues ReadMediaInfoValues(MediaInfoHandle handle, const QString& fileName, TMediaInfoRead how,
                                     bool quickWhereSame = false);

// The worker's side: answers requests from in until it closes, and makes
// copies of itself on request; the result is the program's exit code.
int ServeMediaInfoRequests(int in, int out);

// The worker processes of one command.  One process is started, loads the
// library and has its tables made; every worker is a copy of it (fork), so
// none pays for that again.  Ending it ends them all.
class TMediaInfoWorkers {
 public:
  // An empty program, or one that cannot be started: no workers.
  explicit TMediaInfoWorkers(const QString& program);
  ~TMediaInfoWorkers();
  TMediaInfoWorkers(const TMediaInfoWorkers&) = delete;
  TMediaInfoWorkers& operator=(const TMediaInfoWorkers&) = delete;

  bool Running() const { return FPid > 0; }
  // A socket to a new copy, or -1.  From any thread.
  int NewWorker();

 private:
  std::mutex FLock;  // one request at a time on FSocket
  pid_t FPid = -1;
  int FSocket = -1;
};

// One worker process, or this process when there are none.  Start and
// Finish are the two halves of one read, so that the caller can work while
// the worker reads; used by one thread, except Kill.
class TMediaInfoReader {
 public:
  explicit TMediaInfoReader(TMediaInfoWorkers* workers);
  ~TMediaInfoReader();
  TMediaInfoReader(const TMediaInfoReader&) = delete;
  TMediaInfoReader& operator=(const TMediaInfoReader&) = delete;

  void Start(const QString& fileName, TMediaInfoRead how);
  // False when MediaInfo could not be used for the file (no handle, or the
  // worker died on it).
  bool Finish(TMediaInfoValues& values);
  // From any thread: a read under way ends at once and fails; later reads
  // fail too.
  void Kill();
  bool InWorker() const { return FSocket.load() >= 0; }

 private:
  void Drop();

  TMediaInfoWorkers* FWorkers;  // null: this process reads
  QString FFileName;
  TMediaInfoRead FHow = TMediaInfoRead::Entry;
  bool FSent = false;
  std::atomic<bool> FKilled{false};
  std::atomic<int> FSocket{-1};
};
