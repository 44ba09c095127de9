// "Save playlist" and "Load playlist": the selected playlist to and from
// ".ppf", ".m3u" and ".m3u8" files.
#include "player/UnitDialogs.h"
#include "player/UnitMain.h"
#include "player/UnitPlaylistExchange.h"

#include <QFileInfo>
#include <QMenu>
#include <QPushButton>
#include <QTreeView>

namespace {
// The chosen entry's index goes with the name to ExchangeFileName, so the order of the entries
// here matters.
const QString kSaveFilter = QStringLiteral("Player Playlist|*.ppf|M3U|*.m3u|M3U8|*.m3u8");
const QString kLoadFilter = QStringLiteral("Supported|*.m3u;*.m3u8;*.ppf");

// Reads the whole file into memory. A file that can't be opened gives an empty array, the same as
// an empty file, so callers can't tell the two apart.
QByteArray FileContent(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}
}  // namespace

void TMainForm::PlaylistMenuBtnClick() {
  PlaylistMenu->popup(PlaylistMenuBtn->mapToGlobal(QPoint(0, PlaylistMenuBtn->height())));
}

void TMainForm::s3Click() {
  if (PlayListRowCount() == 0) return;
  int filterIndex = 0;
  const QString chosen = SaveFileDialog(this, kSaveFilter, &filterIndex);
  if (chosen.isEmpty()) return;
  const QString fileName = ExchangeFileName(chosen, filterIndex);
  // The format follows the final name, not the filter; a format outside the three cases writes
  // nothing.
  switch (ExchangeFormatOf(fileName)) {
    case efPpf: SavePpfPlaylist(fileName); break;
    case efM3U: SaveM3UPlaylist(fileName, false); break;
    case efM3U8: SaveM3UPlaylist(fileName, true); break;
    default: break;
  }
}

// Both writers take all lines in one go and handle no messages meanwhile,
// so no removal can shrink the list under them.
void TMainForm::SavePpfPlaylist(const QString& FileName) {
  const TPlayItemList* list = SelectedPlaylist();
  if (!list) return;
  QStringList lines;
  lines.reserve(qsizetype(list->size()));
  for (const auto& e : *list) lines.append(PpfLine(*e));
  if (!WriteExchangeFile(FileName, FormatPpfLines(lines))) Log(QStringLiteral("Couldn't save playlist ") + FileName);
}

void TMainForm::SaveM3UPlaylist(const QString& FileName, bool UTF8) {
  const TPlayItemList* list = SelectedPlaylist();
  if (!list) return;
  QStringList paths;
  paths.reserve(qsizetype(list->size()));
  for (const auto& e : *list) paths.append(e->FullFileName());
  if (!WriteExchangeFile(FileName, FormatM3ULines(paths, UTF8))) Log(QStringLiteral("Couldn't save playlist ") + FileName);
}

// Runs the dialog and the loading with the track list's repainting off and two control panels
// disabled. Nothing returns early: a cancelled dialog passes through the refresh as well, since
// the controls have to come back on.
void TMainForm::L1Click() {
  PlayList->setUpdatesEnabled(false);
  PlaylistListPanel->setEnabled(false);
  ShortcutPanel->setEnabled(false);
  {
    // Ends with the inner block, before the lists are refreshed and RunPendingHandOvers is called.
    const TMessageLoopScope loop = MessageLoop();
    const QString fileName = OpenFileDialog(this, kLoadFilter);
    // Lower case lets "List.M3U8" match "m3u8".
    const QString extension = QFileInfo(fileName).suffix().toLower();
    if (!fileName.isEmpty() && (extension == QLatin1String("m3u") || extension == QLatin1String("m3u8")))
      LoadM3UPlaylist(fileName);
    else if (!fileName.isEmpty() && extension == QLatin1String("ppf"))
      LoadPpfPlaylist(fileName);
  }
  PlaylistChanged();
  PlayListItems->SetItemCount(PlayListRowCount());
  UpdateFilesStatus();
  ReLayOut();
  PlayList->setUpdatesEnabled(true);
  PlaylistListPanel->setEnabled(true);
  ShortcutPanel->setEnabled(true);
  RunPendingHandOvers();
}

// Notes the selected playlist, its list and the store's generation before any line is read, and
// hands them to StillWorkingOn through the stop test given to AddPathsInOrder.
void TMainForm::LoadM3UPlaylist(const QString& FileName) {
  if (!QFileInfo(FileName).isFile()) return;
  const int32_t playlist = FPlaylistStore.SelectedIndex();
  const TPlayItemList* list = SelectedPlaylist();
  const uint64_t generation = FPlaylistStore.Generation();
  const QString folder = QFileInfo(FileName).absolutePath();
  QStringList paths;
  for (const QString& line : ParseM3UPlaylist(FileContent(FileName))) {
    if (line.isEmpty()) continue;
    // The playlist file's own folder is the base for resolving the line. An empty result is logged
    // like a missing file, and the remaining lines still load.
    const QString path = ResolveM3UPath(folder, line);
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || !info.isReadable())
      Log(QStringLiteral("Couldn't add ") + line + QStringLiteral(" from ") + FileName +
          QStringLiteral(" because it names no readable file."));
    else
      paths << path;
  }
  // The files go to the playlist the command started on, or nowhere.
  AddPathsInOrder(paths, [&] { return !StillWorkingOn(playlist, list, generation); });
}

// Appends to the tracks already in the list rather than replacing them. The entries come
// ready-made from the parser, and no file is checked here.
void TMainForm::LoadPpfPlaylist(const QString& FileName) {
  if (!QFileInfo(FileName).isFile()) return;
  TPlayItemList* list = SelectedPlaylist();
  if (!list) return;
  for (auto& e : ParsePpfPlaylist(FileContent(FileName))) list->push_back(std::move(e));
  PlayListItems->SetItemCount(int(list->size()));
}
