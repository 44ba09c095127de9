/*
 * Answers the calls other windows make on the main window by passing them to the form or to its
 * playback, radio, playlist and panel parts. Nothing is kept here but the reference to the form,
 * so an answer reflects the form's state at the moment of the call. The methods for found rows and
 * stations do more than pass a call on: they stop what is playing before they start something
 * else, and they refresh the views after changing the queue.
 */
#include "player/UnitMainHosts.h"

#include "player/UnitMain.h"
#include "player/UnitMusicPlayer.h"

#include <QTimer>
#include <QTreeView>
#include <algorithm>

void TMainFormHosts::EnableMainWindow(bool enable) { FForm.Panels().EnableMainWindow(enable); }
TPlayerOptions& TMainFormHosts::Options() { return FForm.Options(); }
const TPlayerOptions& TMainFormHosts::Options() const { return FForm.Options(); }

TSkinManager* TMainFormHosts::Skins() { return FForm.sSkinManager1; }
void TMainFormHosts::SetSkinActive(bool active) { FForm.SetSkinActive(active); }

void TMainFormHosts::PlaylistItemTextChanged() {
  FForm.ChangePlaylistColumnNames();
  FForm.PlayList->viewport()->update();
}

void TMainFormHosts::SetPlayerBuffer(uint32_t Buffer) { FForm.Playback().SetPlayerBuffer(Buffer); }

void TMainFormHosts::UpdateEQ() { FForm.UpdateEQ(); }
void TMainFormHosts::EnableEQ() { FForm.EnableEQ(); }
void TMainFormHosts::DisableEQ() { FForm.DisableEQ(); }
QPalette TMainFormHosts::WindowPalette() const { return FForm.palette(); }
QPalette TMainFormHosts::ListPalette() const { return FForm.PlaylistView->palette(); }

void TMainFormHosts::RadioRecordOutputFolderBtnClick() { FForm.RadioRecordOutputFolderBtnClick(); }

bool TMainFormHosts::AppendRadioStationLine(const QString& category, const QString& line) {
  return FForm.Radio().AppendRadioStationLine(category, line);
}
void TMainFormHosts::RadioStationAdded() { FForm.Radio().RadioStationAdded(); }

const TRadioStation* TMainFormHosts::SelectedStation() const {
  // A negative row means no selection and gives null. Otherwise the pointer leads into the station
  // vector, so it holds just until that vector changes.
  const int32_t row = FForm.Radio().SelectedStationRow();
  return row < 0 ? nullptr : &(*FForm.Radio().Stations())[size_t(row)];
}

const TPlayItemList* TMainFormHosts::SelectedPlaylist() const { return FForm.Playlists().Selected(); }
const std::vector<TRadioStation>* TMainFormHosts::Stations() const { return FForm.Radio().Stations(); }
int32_t TMainFormHosts::PlayListRowCount() const { return FForm.Playlists().SelectedCount(); }
void TMainFormHosts::ScrollToItem(int32_t row) { FForm.ScrollToItem(row); }
void TMainFormHosts::SelectStationRow(int32_t row) { FForm.Radio().SelectStationRow(row); }

void TMainFormHosts::PlayFoundRow(int32_t row) {
  FForm.Playback().PositionTimer->stop();
  // Without an engine there is nothing to stop, but StartRow is still called.
  if (TMusicPlayer* engine = FForm.Playback().Engine()) engine->Stop();
  FForm.StartRow(row);
}

void TMainFormHosts::PlayFoundStation(int32_t index) {
  FForm.StopRadio();
  FForm.Radio().SetCurrentRadioIndex(index);
  // The station list's play command starts the station it shows selected.
  FForm.Radio().SelectStationRow(index);
  FForm.Radio().PlaySelectedStation();
}

void TMainFormHosts::QueueFoundRow(int32_t row) {
  TQueueList* queue = FForm.Playlists().SelectedQueue();
  // With rows 4 and 7 queued, adding 7 again changes nothing; without a queue the call also ends
  // here.
  if (!queue || std::find(queue->begin(), queue->end(), row) != queue->end()) return;
  queue->push_back(row);
  FForm.TrackList().RefreshTrackViews();
  FForm.PlaylistChanged();
}
