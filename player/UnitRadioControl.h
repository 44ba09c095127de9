#pragma once
// The radio: the categories' station files and the stations of the shown
// one, the station being connected with the thread that connects it, and
// the watch over the playing station's data.  The window owns one by
// value, lends it the category list, the station list and the connection
// bar, and keeps the displays; what this needs of the window comes through
// THooks.  Main thread only, but for the connecting thread's own run.

#include "player/UnitPlaybackControl.h"
#include "player/UnitRadioStation.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class QModelIndex;
class QProgressBar;
class QStyleOptionViewItem;
class QTimer;
class QTreeView;
class QTreeWidget;
class TOwnerDataModel;
struct TPlayerOptions;

class TRadioControl {
 public:
  // Every call on the main thread.
  struct THooks {
    // A station is about to be connected: what plays stops (its recording
    // included) and the window says that it connects.
    std::function<void()> ShowConnecting;
    // The window's messages, while an earlier connection ends.
    std::function<void()> ProcessMessages;
    // The volume bar as a station's volume, 0 to 100.
    std::function<int32_t()> Volume;
    // A line of the radio log, the log window shown.
    std::function<void(const QString& line)> ShowInLog;
    // A station that could not be opened: the window shows nothing playing.
    std::function<void()> ResetDisplay;
    // A category was picked: the radio page comes to the front.
    std::function<void()> ShowRadioPage;
    // The playing station sends nothing any more: ended as Stop ends it.
    std::function<void()> ConnectionLost;
  };

  TRadioControl(const TPlayerOptions& options, TPlaybackControl& playback, THooks hooks);
  // A connecting thread still running is joined first.
  ~TRadioControl();
  TRadioControl(const TRadioControl&) = delete;
  TRadioControl& operator=(const TRadioControl&) = delete;

  // The window's controls this drives; they outlive this object's use of them.
  void LendControls(QTreeWidget* radiosView, QTreeView* radioList, TOwnerDataModel* radioListItems,
                    QProgressBar* connectionBar);

  // --- life cycle ---
  // The window's creation: an empty station list.
  void CreateStations();
  // The close: the connecting thread's open and buffering give up.
  void StopConnecting();
  // The close: waits for the connecting thread, pumping between looks,
  // until giveUp(ms waited) says no more; false when it still runs then.
  bool EndThreadWithin(const std::function<bool(int64_t waitedMs)>& giveUp, const std::function<void()>& pump);
  // The window's destruction.
  void FreeStations();

  // --- categories and station files ---
  // The lines of "radios.txt": the category names.
  static QStringList DecodeRadiosText(const QByteArray& bytes);
  // The profile folder's file of a category.
  QString RadioCategoryFile(const QString& category) const;
  void CopyDefaultRadioCategories();
  void EnsureFavouritesFile();
  void LoadRadioStations();
  void ReloadRadioCategory();
  // For the new-station form: the line appended, and the list after it.
  bool AppendRadioStationLine(const QString& category, const QString& line);
  void RadioStationAdded();
  // The shown category is the favourites.
  bool FavouritesShown() const;

  // --- the category list and the station list ---
  void RadiosViewClick();
  void RadioListDblClick();
  void RadioListAdvancedCustomDrawItem(QStyleOptionViewItem& option, const QModelIndex& index) const;
  void RadiosViewCustomDrawItem(QStyleOptionViewItem& option, const QModelIndex& index) const;
  void RadiosViewResize();
  void A5Click();  // "Add to favourites"
  void R4Click();  // "Remove selected"
  QVariant RadioListData(int row, int column, int role) const;
  int32_t SelectedStationRow() const;
  void SelectStationRow(int32_t row);
  // The Play button while no music plays and a station does or the radio
  // page is shown.
  void PlaySelectedStation();

  // --- the stations and what is shown ---
  // Null before the window's creation and after its destruction.
  std::vector<TRadioStation>* Stations() const { return FRadioStations.get(); }
  // The station that plays or played last, null when there is none.
  const TRadioStation* CurrentStation() const;
  int32_t CurrentRadioIndex() const { return FCurrentRadioIndex; }
  void SetCurrentRadioIndex(int32_t index) { FCurrentRadioIndex = index; }
  // The page the window shows: 0 music, 1 radio.
  int32_t CategoryIndex() const { return FCategoryIndex; }
  void SetCategoryIndex(int32_t index) { FCategoryIndex = index; }
  const QString& CurrentRadioCatName() const { return FCurrentRadioCatName; }
  int32_t ActiveRadioListIndex() const { return FActiveRadioListIndex; }
  // The station last connected.
  const QByteArray& RadioURL() const { return FRadioURL; }

  // --- connecting and the station's channel ---
  void PlayRadio(const QByteArray& URL);
  bool RadioThreadRunning() const;
  void EndRadioThread();
  static QString BassErrorCodeToString(int ErrorCode);
  void StopRadio();
  void PauseRadio();
  void ResumeRadio();
  void SetRadioVolume(int32_t Volume);
  bool IsVelvannePaused() const;
  bool IsVelvanneStopped() const;

 private:
  void LoadStationsOfCategory(bool exactlyThree);
  void RadioThreadRun();
  void AddToRadioLog();
  // Runs f on the main thread and waits for it (the radio thread's way).
  static void RadioSynchronize(const std::function<void()>& f);
  // No data from the playing station any more: said, and ended as Stop ends it.
  void WatchRadioConnection();
  void WatchTick();
  void RadioConnectionLost();

  const TPlayerOptions& FOptions;
  TPlaybackControl& FPlayback;
  THooks FHooks;
  QTreeWidget* FRadiosView = nullptr;
  QTreeView* FRadioList = nullptr;
  TOwnerDataModel* FRadioListItems = nullptr;
  QProgressBar* FRadioConnectionBar = nullptr;

  std::unique_ptr<std::vector<TRadioStation>> FRadioStations;
  int32_t FCurrentRadioIndex = -1;
  int32_t FCategoryIndex = 0;
  QString FCurrentRadioCatName;
  int32_t FCurrentRadioCatIndex = 0;
  int32_t FActiveRadioListIndex = -1;
  QByteArray FRadioURL;  // the station being connected; the radio thread reads it
  QString FRadioLogItem;
  // The line of its category file each station of FRadioStations came from.
  std::vector<int32_t> FRadioStationLines;

  // Owns the watch; its ticks go to it, so they end with this object.
  QObject FContext;
  QTimer* FRadioWatch = nullptr;
  int64_t FRadioLastDownload = -1;  // bytes, as last seen by the watch
  int64_t FRadioLastDataMs = 0;     // when they last grew, ms of FRadioClock
  QElapsedTimer FRadioClock;

  std::atomic<bool> FRadioThreadTerminated{true};
  // Set by the close: the radio thread's open and buffering give up.
  std::shared_ptr<std::atomic<bool>> FRadioStop = std::make_shared<std::atomic<bool>>(false);
  bool FPlayRadioWaiting = false;
  QByteArray FPendingRadioURL;  // asked for while an earlier request waits
  // Last: it is joined before anything it reads goes.
  std::jthread FRadioThread;
};
