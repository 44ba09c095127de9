#pragma once
// Real M4A fixtures made once per test program by ffmpeg and mutagen, and
// the outside checks that judge what the MP4 library wrote.

#include "containers/MP4TagLibrary.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

class QProcess;

namespace Mp4Fixtures {

struct TRun {
  int ExitCode = -1;
  QByteArray Out, Err;
};
TRun Run(const QString& Program, const QStringList& Args);

// A program started now and waited for later, so that checks run side by side.
class TAsyncRun {
 public:
  TAsyncRun(const QString& Program, const QStringList& Args);
  ~TAsyncRun();
  TRun Wait();

 private:
  std::unique_ptr<QProcess> FProcess;
};
// The fixture helper script (rebuild, mutagen-tag, mutagen-pad, dump).
TRun Script(const QStringList& Args);

// The program-wide folder that holds the fixtures.
QString Dir();
// Path of a named fixture, made on first use:
//   "moovlast.m4a", "faststart.m4a"       one track, ffmpeg's items
//   "twotrack_moovlast.m4a", "twotrack_faststart.m4a"
//   "cover.m4a"                            PNG cover as "covr"
//   "mutagen.m4a"                          items and padding by mutagen
//   "co64.m4a"                             twotrack_faststart with co64
//   "adts.m4a"                             ADTS AAC under an M4A name
QString Fixture(const QString& Name);
// A fresh copy of a fixture in a folder of its own, for a test to change.
QString CopyOf(const QString& Name, const QString& Folder);

QByteArray ReadAll(const QString& Path);
void WriteAll(const QString& Path, const QByteArray& Bytes);
// Files in Folder whose names end with ".tmp".
QStringList TempFiles(const QString& Folder);

// md5 of every audio track's decoded samples, and ffmpeg's complaints while
// decoding them, from one ffmpeg run.
struct TDecode {
  QStringList Md5;
  QByteArray Errors;
};
TDecode Decode(const QString& Path, int Tracks);
// "stream,pos" of every packet (ffprobe).
QList<QPair<int, qint64>> PacketPositions(const QString& Path);
// mutagen's items: name -> list of values (see the script's dump).
QJsonObject MutagenItems(const QString& Path);
// The three checks at once.
struct TChecks {
  TDecode Decoded;
  QList<QPair<int, qint64>> Packets;
  QJsonObject Items;
};
TChecks CheckAll(const QString& Path, int Tracks);
// The same for many files with one ffmpeg and one mutagen run (ffmpeg runs
// again for each file only when it complained).
QList<TChecks> CheckMany(const QStringList& Paths, int Tracks);
// Ours in the same shape, for the kinds mutagen knows.
QJsonObject OurItems(TMP4Tag& Tag);

struct TTopAtom {
  QByteArray Name;
  qint64 Start = 0, Size = 0;
};
QList<TTopAtom> TopLevel(const QByteArray& File);
// Offsets and sizes of the atoms on a path such as {"moov","udta","meta"}.
QList<TTopAtom> Children(const QByteArray& File, const QList<QByteArray>& Path);

}  // namespace Mp4Fixtures
