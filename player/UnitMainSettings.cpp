// The main window's part of "settings.ini": panels, lists, columns and the
// skin in use.
#include "player/UnitMain.h"
#include "player/UnitSearch.h"
#include "player/UnitSettings.h"
#include "platform/ui/IniFiles.h"
#include "platform/ui/SkinManager.h"
#include "platform/ui/SystemFolders.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <QEvent>
#include <algorithm>

using namespace SettingsKeys;

namespace {

// Default widths in pixels of the track list's sections 0 to 7, which the ini file keeps under the
// keys 1 to 8.
const int kColumnWidths[8] = {200, 200, 200, 150, 150, 150, 150, 50};
// Without a screen: larger than any screen.
constexpr int kMaxPaneSize = 16384;  // pixels

// A stored list index outside the list counts as missing.
void SetListIndex(QComboBox* list, int32_t index, int32_t def) {
  // In a list of 3, indexes 0 to 2 are kept; 3 or -1 selects def.
  list->setCurrentIndex(index >= 0 && index < list->count() ? index : def);
}

bool Horizontal(const QSplitter* splitter) { return splitter->orientation() == Qt::Horizontal; }

// Remembers a pane's size while it is shown: a hidden pane has none, and
// its stored size must survive until it is shown again.
class TPaneSizeKeeper : public QObject {
 public:
  TPaneSizeKeeper(QWidget* pane, bool horizontal) : QObject(pane), FPane(pane), FHorizontal(horizontal) {
    // Keeper() finds the object by this name; the class has no Q_OBJECT of its own, so its type
    // alone would not tell it from other QObject children.
    setObjectName(QStringLiteral("PaneSizeKeeper"));
    pane->installEventFilter(this);
  }
  int Size = -1;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // isHidden() is false for a pane whose window is merely not shown yet, so sizes given before
    // the first show count too. A size of 0 is not taken, which keeps the last real size.
    if (event->type() == QEvent::Resize && !FPane->isHidden()) {
      const int size = FHorizontal ? FPane->width() : FPane->height();
      if (size > 0) Size = size;
    }
    return false;
  }

 private:
  QWidget* FPane;
  bool FHorizontal;
};

// One keeper per pane, made at first use. A new one each time would start at -1 and forget the
// size of a hidden pane.
TPaneSizeKeeper* Keeper(const QSplitter* splitter, QWidget* pane) {
  if (auto* k = pane->findChild<TPaneSizeKeeper*>(QStringLiteral("PaneSizeKeeper"), Qt::FindDirectChildrenOnly))
    return k;
  return new TPaneSizeKeeper(pane, Horizontal(splitter));
}

int PaneSize(const QSplitter* splitter, QWidget* pane) {
  const TPaneSizeKeeper* keeper = Keeper(splitter, pane);
  if (keeper->Size >= 0) return keeper->Size;
  return Horizontal(splitter) ? pane->width() : pane->height();
}

// One pane of a splitter to size; the stretching pane takes the difference.
// The window keeps its size: where the stretching pane cannot shrink so far,
// the splitter holds its minimum and the pane gets less.
void SetPaneSize(QSplitter* splitter, QWidget* pane, int size, int stretchIndex) {
  size = std::max(size, 0);
  // Recorded before the layout, so a size that cannot be applied now is still the one saved. If
  // the pane is shown, a resize from setSizes() then replaces it with the size it really got.
  Keeper(splitter, pane)->Size = size;
  const int i = splitter->indexOf(pane);
  if (i < 0 || stretchIndex >= splitter->count()) return;
  QList<int> sizes = splitter->sizes();
  // With sizes {500, 100}, stretchIndex 0 and the pane at 1, a size of 120 gives {480, 120}: the
  // sum stays 600 unless the stretching pane would drop below 0.
  sizes[stretchIndex] = std::max(0, sizes[stretchIndex] + sizes[i] - size);
  sizes[i] = size;
  splitter->setSizes(sizes);
}

QSize ScreenRoom(const QWidget* window) {
  const QScreen* screen = window->screen();
  return screen ? screen->availableGeometry().size() : QSize(kMaxPaneSize, kMaxPaneSize);
}

QCheckBox* SearchCloseBox() {
  return SearchForm ? SearchForm->findChild<QCheckBox*>(QStringLiteral("chkCloseOnPlayBtn")) : nullptr;
}

}  // namespace

// FormShow calls this after LoadPlaylists, because the stored playlist index is checked against
// the playlists in the store. The radio categories must already be in RadiosView, which FormCreate
// fills.
void TMainForm::LoadPlayerSettings() {
  const TMemIniFile ini(FOptions.FAppDataFolder + kSettingsFile);
  CheckProfileIni(ini);
  // No stored size is larger than the screen: a pane or column of any
  // size costs memory and time as it is laid out.
  const QSize room = ScreenRoom(this);
  const int32_t itemIndex = ini.ReadInteger(kPlayer, kItemIndex, -1);
  VolumeBar->setValue(ini.ReadInteger(kPlayer, kVolume, 50));
  SetListIndex(PlaybackOrderList, ini.ReadInteger(kPlayer, kOrder, 0), 0);
  FAdding.SetLastDir(ini.ReadString(kPlayer, kLastDir, GetDocumentsFolder()));

  const int32_t category = ini.ReadInteger(kRadio, kCat, 0);
  if (category >= 0 && category < RadiosView->topLevelItemCount()) {
    QTreeWidgetItem* row = RadiosView->topLevelItem(category);
    RadiosView->setCurrentItem(row);
    // Setting the current item emits no itemClicked, so the signal is sent by hand for whatever
    // reacts to a category click.
    emit RadiosView->itemClicked(row, 0);  // the category click
  }
  FRadio.SetCurrentRadioIndex(ini.ReadInteger(kRadio, kCurr, -1));

  SetPaneSize(QueueSplitter, QueueList, std::min(ini.ReadInteger(kUi, kQueueH, 120), room.height()), 0);
  SetListIndex(RadioRecordFormatList, ini.ReadInteger(kRadio, kRecFormat2, 0), 0);
  SetListIndex(RadioRecordModeList, ini.ReadInteger(kRadio, kRecMethod, 0), 0);
  FLyricsPanel.SetLyricSourceSetting(ini.ReadInteger(kLyric, kSource2, 1));
  const int32_t source = FLyricsPanel.LyricSourceSetting();
  if (source >= 0 && source < LyricSourceList->count()) LyricSourceList->setCurrentIndex(source);
  FOptions.FSearchCloseSetting = ini.ReadBool(kSearch, kClose, true);
  if (QCheckBox* box = SearchCloseBox()) box->setChecked(FOptions.FSearchCloseSetting);
  SetPaneSize(PanelSplitter, LyricPanel, std::min(ini.ReadInteger(kPlayer, kLyricW, 250), room.width()), 1);

  // A stored playlist that no longer exists falls back to the last one.
  int32_t playlist = ini.ReadInteger(kPlayer, kPlaylistIndex, 0);
  // With 3 playlists a stored 5 becomes 2; with none the index is -1, which is why SelectedFile()
  // is checked below.
  if (playlist < 0 || playlist >= FPlaylistStore.Count()) playlist = FPlaylistStore.Count() - 1;
  FPlaylistStore.Select(playlist);
  // The stored row belongs to the stored playlist, so it is set once that
  // playlist is the selected one.
  if (TPlaylistFile* file = FPlaylistStore.SelectedFile()) file->CurrentItemIndex = itemIndex < -1 ? -1 : itemIndex;
  SelectListRow(PlaylistView, FPlaylistStore.SelectedIndex());
  PlaylistViewClick();

  int32_t categoryIndex = ini.ReadInteger(kGeneral, kCategoryIndex, 1);
  // 0 and 1 are accepted; anything else becomes 1. The same index then goes to the radio control
  // and both page widgets, which keeps them in step.
  if (categoryIndex < 0 || categoryIndex > 1) categoryIndex = 1;
  FRadio.SetCategoryIndex(categoryIndex);
  CategoryPages->setCurrentIndex(categoryIndex);
  FuncPages->setCurrentIndex(categoryIndex);

  FPanels.SetPanelShown(TPanelLayout::TPanel::QueueList, !ini.ReadBool(kPlayer, kQueueVisible, true));
  FPanels.SetPanelShown(TPanelLayout::TPanel::LeftPanel, !ini.ReadBool(kPlayer, kCatVisible, true));
  FPanels.SetPanelShown(TPanelLayout::TPanel::RightPanel, !ini.ReadBool(kPlayer, kLyricVisible, true));

  const int32_t skin = ini.ReadInteger(kSettings, kSkin2, 1);
  CoverPanel->setFixedHeight(std::clamp(ini.ReadInteger(kSettings, kCoverHeight, 182), 0, room.height()));
  // Both side panes take their room from pane 1, one after the other: widening one from 200 to 250
  // and the other from 200 to 255 leaves it 105 narrower.
  SetPaneSize(PanelSplitter, CategoryPages, std::min(ini.ReadInteger(kSettings, kCategoryWidth, 255), room.width()),
              1);

  if (SettingsForm) {
    SettingsForm->HueBar->setValue(ini.ReadInteger(kSettings, kHue, 0));
    SettingsForm->SaturationBar->setValue(ini.ReadInteger(kSettings, kSatu, 0));
    SettingsForm->BrightnessBar->setValue(ini.ReadInteger(kSettings, kBright, 0));
    // Called by hand because setValue() emits no change when the value stays the same, for
    // instance a stored 0 on a bar at 0.
    SettingsForm->HueBarChange();
    SettingsForm->SaturationBarChange();
    SettingsForm->BrightnessBarChange();
  }

  for (int i = 0; i < 8; ++i)
    PlayList->header()->resizeSection(
        i, std::clamp(ini.ReadInteger(kColumns, QString::number(i + 1), kColumnWidths[i]), 0, room.width()));

  // The skin is last, so that this return skips no other setting.
  if (!sSkinManager1) return;
  if (skin < 1 || skin > kMaxSkinIndex) {
    SetSkinActive(false);
  } else {
    sSkinManager1->BeginUpdate();
    SetSkinActive(true);
    sSkinManager1->EndUpdate();
  }
}

void TMainForm::SavePlayerSettings() {
  // Without a profile folder the path would be the bare file name, in the working directory.
  if (FOptions.FAppDataFolder.isEmpty()) return;
  TMemIniFile ini(FOptions.FAppDataFolder + kSettingsFile);
  CheckProfileIni(ini);
  const TPlaylistFile* file = FPlaylistStore.SelectedFile();
  ini.WriteInteger(kPlayer, kItemIndex, file ? file->CurrentItemIndex : -1);
  ini.WriteInteger(kPlayer, kVolume, VolumeBar->value());
  ini.WriteInteger(kPlayer, kOrder, PlaybackOrderList->currentIndex());
  ini.WriteString(kPlayer, kLastDir, FAdding.LastDir());
  // indexOfTopLevelItem() gives -1 when no category is current; 0 is stored then.
  ini.WriteInteger(kRadio, kCat, std::max(0, RadiosView->indexOfTopLevelItem(RadiosView->currentItem())));
  ini.WriteInteger(kGeneral, kFunc, FuncPages->currentIndex());
  ini.WriteInteger(kRadio, kCurr, FRadio.CurrentRadioIndex());
  // PaneSize() gives the last size the pane had while shown, so hiding the queue does not
  // overwrite its stored height.
  ini.WriteInteger(kUi, kQueueH, PaneSize(QueueSplitter, QueueList));
  ini.WriteInteger(kRadio, kRecFormat2, RadioRecordFormatList->currentIndex());
  ini.WriteInteger(kRadio, kRecMethod, RadioRecordModeList->currentIndex());
  // An empty list has the index -1; the setting is written instead, so the stored source is not
  // lost.
  ini.WriteInteger(kLyric, kSource2, LyricSourceList->count() > 0 ? LyricSourceList->currentIndex() : FLyricsPanel.LyricSourceSetting());
  const QCheckBox* searchClose = SearchCloseBox();
  ini.WriteBool(kSearch, kClose, searchClose ? searchClose->isChecked() : FOptions.FSearchCloseSetting);
  ini.WriteInteger(kPlayer, kLyricW, PaneSize(PanelSplitter, LyricPanel));
  ini.WriteInteger(kPlayer, kPlaylistIndex, FPlaylistStore.SelectedIndex());
  // isHidden() tells what was asked of the panel itself; isVisible() would also be false whenever
  // the main window is not on screen.
  ini.WriteBool(kPlayer, kQueueVisible, !QueueList->isHidden());
  ini.WriteBool(kPlayer, kLyricVisible, !LyricPanel->isHidden());
  ini.WriteBool(kPlayer, kCatVisible, !CategoryPages->isHidden());
  ini.WriteInteger(kSettings, kCoverHeight, CoverPanel->height());
  ini.WriteInteger(kSettings, kCategoryWidth, PaneSize(PanelSplitter, CategoryPages));
  ini.WriteInteger(kGeneral, kCategoryIndex, FRadio.CategoryIndex());
  for (int i = 0; i < 8; ++i) ini.WriteInteger(kColumns, QString::number(i + 1), PlayList->header()->sectionSize(i));
  // A file left alone was named when it was read.
  if (!ini.UpdateFile() && ini.LoadResult() != TProfileRead::Refused && !ini.Cut()) Log(QStringLiteral("Unable to save settings: ") + ini.FileName());
}
