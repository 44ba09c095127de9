// The main window's own keys of "settings.ini" that the playlists and
// local playback rely on.
#include "player/UnitMain.h"
#include "platform/ui/IniFiles.h"
#include "platform/ui/SystemFolders.h"

#include <QComboBox>

namespace {
const QString kPlayer = QStringLiteral("player");
const QString kItemIndex = QStringLiteral("itemindex");
const QString kVolume = QStringLiteral("volume");
const QString kOrder = QStringLiteral("order");
const QString kLastDir = QStringLiteral("lastdir");
const QString kPlaylistIndex = QStringLiteral("playlistindex");
}  // namespace

void TMainForm::LoadPlayerSettings() {
  const TMemIniFile ini(FAppDataFolder + QStringLiteral("settings.ini"));
  const int32_t itemIndex = ini.ReadInteger(kPlayer, kItemIndex, -1);
  VolumeBar->setValue(ini.ReadInteger(kPlayer, kVolume, 50));
  const int32_t order = ini.ReadInteger(kPlayer, kOrder, 0);
  if (order >= 0 && order < PlaybackOrderList->count()) PlaybackOrderList->setCurrentIndex(order);
  FLastDir = ini.ReadString(kPlayer, kLastDir, GetDocumentsFolder());

  // A stored playlist that no longer exists falls back to the last one.
  int32_t playlist = ini.ReadInteger(kPlayer, kPlaylistIndex, 0);
  if (playlist < 0 || playlist >= int32_t(FPlayListFiles.size())) playlist = int32_t(FPlayListFiles.size()) - 1;
  FSelectedPlaylistIndex = playlist;
  // The stored row belongs to the stored playlist, so it is set once that
  // playlist is the selected one.
  if (TPlaylistFile* file = SelectedPlaylistFile()) file->CurrentItemIndex = itemIndex < -1 ? -1 : itemIndex;
  SelectPlaylistViewRow(FSelectedPlaylistIndex);
  PlaylistViewClick();
}

void TMainForm::SavePlayerSettings() {
  if (FAppDataFolder.isEmpty()) return;
  TMemIniFile ini(FAppDataFolder + QStringLiteral("settings.ini"));
  const TPlaylistFile* file = SelectedPlaylistFile();
  ini.WriteInteger(kPlayer, kItemIndex, file ? file->CurrentItemIndex : -1);
  ini.WriteInteger(kPlayer, kVolume, VolumeBar->value());
  ini.WriteInteger(kPlayer, kOrder, PlaybackOrderList->currentIndex());
  ini.WriteString(kPlayer, kLastDir, FLastDir);
  ini.WriteInteger(kPlayer, kPlaylistIndex, FSelectedPlaylistIndex);
  ini.UpdateFile();
}
