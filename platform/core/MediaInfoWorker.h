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
// Opens the file in an open-ready handle ("Legacy" already set), reads the
// values and closes it again.
TMediaInfoValues ReadMediaInfoValues(MediaInfoHandle handle, const QString& fileName, TMediaInfoRead how);

// The worker's side: answers requests from in until it closes; the result
// is the program's exit code.
int ServeMediaInfoRequests(int in, int out);

// One worker process, or this process when none can be started.  Start and
// Finish are the two halves of one read, so the caller can work while the
// worker reads; used by one thread, except Kill.
class TMediaInfoReader {
 public:
  // An empty program reads in this process.
  explicit TMediaInfoReader(QString program);
  ~TMediaInfoReader();  // ends the worker
  TMediaInfoReader(const TMediaInfoReader&) = delete;
  TMediaInfoReader& operator=(const TMediaInfoReader&) = delete;

  void Start(const QString& fileName, TMediaInfoRead how);
  // False when MediaInfo could not be used for the file (no handle, or the
  // worker died on it).
  bool Finish(TMediaInfoValues& values);
  // From any thread: a read under way ends at once and fails; later reads
  // fail too.
  void Kill();
  bool InWorker() const { return FPid.load() > 0; }

 private:
  bool Spawn();
  void Reap();

  QString FProgram;  // emptied when no worker can be started
  QString FFileName;
  TMediaInfoRead FHow = TMediaInfoRead::Entry;
  bool FSent = false;
  std::atomic<bool> FKilled{false};  // set by Kill: no new worker after it
  int FRestarts = 0;
  std::atomic<pid_t> FPid{-1};
  int FSocket = -1;  // both ways to the worker
};
