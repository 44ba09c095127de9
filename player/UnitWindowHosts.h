#pragma once
// What the other windows ask of the main window: one small interface per
// window, which the main window's shell implements and hands to the window
// when it is made.  Every call is on the main thread.

#include "player/UnitPlaylistFiles.h"
#include "player/UnitRadioStation.h"

#include <QPalette>
#include <QString>
#include <cstdint>
#include <vector>

struct TPlayerOptions;
class TSkinManager;

// The About window: the main window was disabled while it was open.
class TAboutHost {
 public:
  virtual void EnableMainWindow(bool enable) = 0;

 protected:
  ~TAboutHost() = default;
};

class TSettingsHost {
 public:
  // What the window edits; the features read it as they need it.
  virtual TPlayerOptions& Options() = 0;
  // The skins of every window; null until the main window has made them.
  virtual TSkinManager* Skins() = 0;
  virtual void SetSkinActive(bool active) = 0;
  // "Playlist item text:" changed: new column captions, the rows redrawn.
  virtual void PlaylistItemTextChanged() = 0;
  virtual void SetPlayerBuffer(uint32_t Buffer) = 0;  // ms

 protected:
  ~TSettingsHost() = default;
};

class TEQHost {
 public:
  virtual const TPlayerOptions& Options() const = 0;
  // The sliders' gains to the engine's bands.
  virtual void UpdateEQ() = 0;
  virtual void EnableEQ() = 0;
  virtual void DisableEQ() = 0;
  // The main window's colours, and those of its lists.
  virtual QPalette WindowPalette() const = 0;
  virtual QPalette ListPalette() const = 0;

 protected:
  ~TEQHost() = default;
};

class TRecordOptionsHost {
 public:
  virtual const TPlayerOptions& Options() const = 0;
  // "Open": the output folder of the recordings.
  virtual void RadioRecordOutputFolderBtnClick() = 0;
  virtual void EnableMainWindow(bool enable) = 0;

 protected:
  ~TRecordOptionsHost() = default;
};

class TNewRadioHost {
 public:
  // Appends the station's line to the category's file.
  virtual bool AppendRadioStationLine(const QString& category, const QString& line) = 0;
  // The new station is in its file: the list shows it.
  virtual void RadioStationAdded() = 0;
  virtual void EnableMainWindow(bool enable) = 0;

 protected:
  ~TNewRadioHost() = default;
};

class TStationInfoHost {
 public:
  // The station selected in the station list; null when none is.
  virtual const TRadioStation* SelectedStation() const = 0;

 protected:
  ~TStationInfoHost() = default;
};

class TSearchHost {
 public:
  // What a search reads: the selected playlist's rows, the category's
  // stations; null when there are none.
  virtual const TPlayItemList* SelectedPlaylist() const = 0;
  virtual const std::vector<TRadioStation>* Stations() const = 0;
  virtual int32_t PlayListRowCount() const = 0;
  virtual void ScrollToItem(int32_t row) = 0;
  virtual void SelectStationRow(int32_t row) = 0;
  // Stops what plays and starts a found row or station.
  virtual void PlayFoundRow(int32_t row) = 0;
  virtual void PlayFoundStation(int32_t index) = 0;
  // Adds a row to the selected playlist's queue unless it is queued.
  virtual void QueueFoundRow(int32_t row) = 0;
  virtual void EnableMainWindow(bool enable) = 0;

 protected:
  ~TSearchHost() = default;
};
