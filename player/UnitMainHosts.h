/*
 * Lets one object stand for the main window towards seven kinds of window, each of which sees just
 * its own interface. The object holds a reference to the form and turns interface calls into calls
 * on it, so the windows can work without knowing the form's type. Where several interfaces declare
 * the same function, a single override serves them all.
 */
#pragma once
// The main window as the other windows see it: the shell's side of each
// window's interface, owned by the form and handed to the windows it wires.

#include "player/UnitWindowHosts.h"

class TMainForm;

class TMainFormHosts final : public TAboutHost,
                             public TSettingsHost,
                             public TEQHost,
                             public TRecordOptionsHost,
                             public TNewRadioHost,
                             public TStationInfoHost,
                             public TSearchHost {
 public:
  explicit TMainFormHosts(TMainForm& form) : FForm(form) {}
  TMainFormHosts(const TMainFormHosts&) = delete;
  TMainFormHosts& operator=(const TMainFormHosts&) = delete;

  void EnableMainWindow(bool enable) override;
  TPlayerOptions& Options() override;
  const TPlayerOptions& Options() const override;

  TSkinManager* Skins() override;
  void SetSkinActive(bool active) override;
  void PlaylistItemTextChanged() override;
  void SetPlayerBuffer(uint32_t Buffer) override;

  void UpdateEQ() override;
  void EnableEQ() override;
  void DisableEQ() override;
  QPalette WindowPalette() const override;
  QPalette ListPalette() const override;

  void RadioRecordOutputFolderBtnClick() override;

  bool AppendRadioStationLine(const QString& category, const QString& line) override;
  void RadioStationAdded() override;

  // Null when no station row is selected.
  const TRadioStation* SelectedStation() const override;

  const TPlayItemList* SelectedPlaylist() const override;
  const std::vector<TRadioStation>* Stations() const override;
  int32_t PlayListRowCount() const override;
  void ScrollToItem(int32_t row) override;
  void SelectStationRow(int32_t row) override;
  void PlayFoundRow(int32_t row) override;
  void PlayFoundStation(int32_t index) override;
  void QueueFoundRow(int32_t row) override;

 private:
  // Not owned: the form must outlive this object and any window that still calls it.
  TMainForm& FForm;
};
