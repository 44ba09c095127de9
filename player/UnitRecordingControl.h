#pragma once
// Radio recording: encoded through the command-line encoders, or the raw
// stream kept in a ".tmp" file that gets its codec's extension and its
// title and artist when the recording ends.  The one writer of the
// recording's shared values (UnitMainGlobals.h).  The window owns one by
// value, lends it the recording panel's lists and buttons, and wires
// THooks to the radio and to itself.  Main thread only.

#include "player/UnitMainGlobals.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class QComboBox;
class QPushButton;
class QTimer;
class TTagWriter;

class TRecordingControl {
 public:
  // Every call on the main thread; an empty hook answers no, nothing or 0.
  struct THooks {
    std::function<bool()> RadioPlays;       // what plays is a station
    std::function<uint32_t()> Channel;      // the station's stream
    std::function<QString()> StationName;   // of the station that plays
    std::function<QString()> StreamTitle;   // "Artist - Title", as the station sent it
    std::function<QString()> Folder;        // where recordings go
    std::function<QString()> Bitrate;       // as typed in the recording options
    std::function<void(const QString&)> Log;        // a plain log line
    std::function<void(const QString&)> LogError;   // a dated line; the log shows
    std::function<void(const QString&)> ShowError;  // a message box over the window
  };

  explicit TRecordingControl(THooks hooks);
  ~TRecordingControl();
  TRecordingControl(const TRecordingControl&) = delete;
  TRecordingControl& operator=(const TRecordingControl&) = delete;

  // The window's recording controls; they outlive this object's use of them.
  struct TControls {
    QComboBox* FormatList = nullptr;
    QComboBox* ModeList = nullptr;
    QPushButton* RecordBtn = nullptr;
    QPushButton* StopBtn = nullptr;
  };
  void Lend(const TControls& controls) { FControls = controls; }
  // The encoders in folder (which ends with the separator).
  void SetEncoderFolder(const QString& folder);
  const QString& LamePath() const { return FLamePath; }
  const QString& OggEncPath() const { return FOggEncPath; }
  const QString& OpusEncPath() const { return FOpusEncPath; }
  const QString& FDKPath() const { return FFDKPath; }
  void SetLamePath(const QString& path) { FLamePath = path; }
  // The raw recording's tags are written with it; made by the window's
  // creation and freed by its destruction (until then, nothing is tagged).
  void CreateTagWriter();
  void FreeTagWriter();

  // The Record button: a new recording whose first file counts as a split.
  void StartNewRecording();
  void StartRadioRecording();
  void StopRadioRecording();
  // The window closes: a recording still running ends as Stop ends it (an
  // encoder after its idle time, a raw file moved and tagged).
  void ShutDown();
  // A new stream title while recording one file per song: the recording
  // starts again under the new title (the title cache holds it already).
  void RecordNextSong();
  // A new stream title: said in the log while a recording runs, and a
  // recording made one file per song goes on with the next.
  void NewStreamTitle();
  bool Running() const;  // a recording runs
  // Opens the folder recordings go to, when it is there.
  void OpenOutputFolder() const;

  TRadioRecordInfo CreateRadioRecordFileName() const;
  QString GetRecordedFileType(const QString& FileName) const;
  static QString CodecToExtension(const QString& AudioCodec);
  // The encoder's command line of a format (0 to 3), by the Windows rules.
  QString EncoderCommandLine(int32_t FormatIndex, const TRadioRecordInfo& Info, const QString& Bitrate) const;

 private:
  void RecordingDisableUI();
  void RecordingEnableUI();
  void TagRecordedFile();
  // Ends the encoder of the running recording; logs how it ended when it
  // failed, or ended before the recording did (early).
  void FinishRecordingEncoder(bool early);
  // An encoder that ended on its own stops its recording.
  void WatchRecordingEncoder();
  // Moves a finished raw recording to its codec's extension and tags it.
  void FinishRawRecording(const QString& tmpFile);
  // The bitrate text, when it is a whole number the encoder of the format
  // takes; else a message box says why and the result is empty.
  QString CheckedRecordBitrate(int32_t FormatIndex);
  void Log(const QString& text) const;
  void LogError(const QString& text) const;
  bool RadioPlays() const { return FHooks.RadioPlays && FHooks.RadioPlays(); }
  uint32_t Channel() const { return FHooks.Channel ? FHooks.Channel() : 0; }

  THooks FHooks;
  TControls FControls;
  QString FLamePath, FOggEncPath, FOpusEncPath, FFDKPath;
  std::unique_ptr<TTagWriter> FTagWriter;
  // Owns the encoder watch: it goes with this object.
  QObject FContext;
  QTimer* FRecordingEncoderWatch = nullptr;
  // The file name a raw recording's ".tmp" was planned under, before any
  // " (n)" made it free.
  QString FRawRecordPlannedName;
  QString FEncodedRecordName;  // the encoded recording's file
  // Per-song splits: when the last one was, and whether the log has said
  // that this recording's titles change too fast.
  int64_t FLastSongSplitMs = -1;
  bool FTitlesTooFastLogged = false;
};
