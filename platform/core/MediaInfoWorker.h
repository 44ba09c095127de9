#pragma once
// The MediaInfo values adding needs from one file, read in this process or
// in a worker process of our own.  libmediainfo takes one process-wide lock
// many times in every parse, so threads of one process wait on each other;
// processes do not.  A worker reads requests on its standard input and
// answers on its standard output, one file at a time.

#include "platform/core/MediaInfoDll.h"

#include <QIODevice>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>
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
// The same on a file opened already; it reads from the file's start.
int64_t LeadingID3v2Size(QIODevice& file);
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

// How long a read may go without progress, and at most: a worker copy that
// is not working (IsWorking) for kMediaInfoStallMs (stopped, or blocked in an open or read
// that does not return) or reads one file for longer than
// kMediaInfoMaxReadMs is ended and the file tried once more by a fresh copy.
// A file takes MediaInfo milliseconds; one that makes it work for minutes
// still uses CPU all along, and a loaded machine still gives every runnable
// process CPU many times a second.
constexpr int kMediaInfoStallMs = 15000;
constexpr int kMediaInfoMaxReadMs = 180000;

// Whether a thread or process that used cpuNs of CPU over wallNs is working
// rather than waiting: a tenth of the time at least.  Some waits in the
// kernel cost a little CPU all along (an open waiting for a lease to be
// broken wakes every tick: about 1 %), and a working one still gets far more
// than a tenth on a loaded machine.
inline bool IsWorking(int64_t cpuNs, int64_t wallNs) { return cpuNs * 10 >= wallNs; }

// The worker processes of one command.  One process is started when the
// first copy is wanted, loads the library and has its tables made; every
// worker is a copy of it (fork), so none pays for that again.  Ending it
// ends them all.  Copies are made only as more reads run at once than
// there are idle ones, so a command whose files mostly need no MediaInfo
// has few or none.
class TMediaInfoWorkers {
 public:
  // One copy: its socket and process.
  struct TCopy {
    int Socket = -1;
    pid_t Pid = -1;
  };
  // The first process, kept by a thread of its own.
  struct TFirst;

  // An empty program, or one that cannot be started: no workers.
  explicit TMediaInfoWorkers(const QString& program);
  ~TMediaInfoWorkers();
  TMediaInfoWorkers(const TMediaInfoWorkers&) = delete;
  TMediaInfoWorkers& operator=(const TMediaInfoWorkers&) = delete;

  // Whether copies can be had (the program is there and has not failed).
  bool Running() const;
  // An idle copy, or a new one; Socket -1 when none can be made.  A new
  // copy is made only while the reads asked for so far justify it (one copy
  // for each kReadsPerCopy); beyond that the caller waits for one to come
  // free, storing the time in heartbeat meanwhile.
  TCopy Acquire(std::atomic<int64_t>* heartbeat = nullptr);
  // A copy done with its read goes back to the idle ones.
  void Release(TCopy copy);
  // A copy taken by Acquire is gone (ended, or died).
  void Discarded();
  static constexpr int kReadsPerCopy = 16;
  // Ends the processes now; no copy is had from here on.
  void End();
  // The copies made so far, and the first processes started.
  int CopiesMade() const;
  int ProcessesStarted() const;

 private:
  TCopy NewCopy();
  bool Fork(TFirst& first, TCopy& copy);

  const QString FProgram;
  mutable std::mutex FLock;  // guards everything below; one request at a time to the first process
  std::shared_ptr<TFirst> FFirst;
  std::condition_variable FCopyFree;  // a copy went back or away
  std::vector<TCopy> FIdle;
  int FStarts = 0;
  int FCopies = 0;   // made
  int FLive = 0;     // made and not discarded
  int FRequests = 0;  // Acquire calls
  bool FFailed = false;
};

// One worker process, or this process when there are none.  Start and
// Finish are the two halves of one read, so that the caller can work while
// the worker reads; used by one thread, except Kill.  A copy that dies on a
// file, stalls or overruns its time is replaced and the file read once more
// by the fresh copy; Lost then tells that both failed.
class TMediaInfoReader {
 public:
  explicit TMediaInfoReader(TMediaInfoWorkers* workers);
  ~TMediaInfoReader();
  TMediaInfoReader(const TMediaInfoReader&) = delete;
  TMediaInfoReader& operator=(const TMediaInfoReader&) = delete;

  void Start(const QString& fileName, TMediaInfoRead how);
  // False when MediaInfo could not be used for the file (no handle, or its
  // worker copies ended or stalled on it twice).
  bool Finish(TMediaInfoValues& values);
  // The last Finish failed because the copies ended or stalled on the file.
  bool Lost() const { return FLost; }
  // From any thread: a read under way ends at once and fails; later reads
  // fail too.
  void Kill();
  bool InWorker() const { return FSocket.load() >= 0; }
  // While Finish waits on a copy that makes progress it stores the time
  // (steady clock, ns) here, for whoever watches this thread's progress.
  void SetHeartbeat(std::atomic<int64_t>* beat) { FHeartbeat = beat; }

 private:
  bool Send();
  enum class TAwait { Answered, Failed, Killed };
  TAwait Await(TMediaInfoValues& values);
  void Drop(bool endCopy);

  TMediaInfoWorkers* FWorkers;  // null: this process reads
  QString FFileName;
  TMediaInfoRead FHow = TMediaInfoRead::Entry;
  bool FSent = false;
  bool FLost = false;
  pid_t FPid = -1;  // of the copy behind FSocket
  std::atomic<bool> FKilled{false};
  std::atomic<int> FSocket{-1};
  std::atomic<int64_t>* FHeartbeat = nullptr;
};
