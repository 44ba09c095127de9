// The radio categories and their station files: the category list, the
// station list and its pop-up commands.
#include "player/UnitLog.h"
#include "player/UnitMain.h"
#include "player/UnitNewRadio.h"
#include "player/UnitPlaylistFiles.h"
#include "player/UnitRadioInfo.h"
#include "player/UtilFuncs.h"
#include "platform/core/AnsiCodec.h"
#include "platform/core/SafeFile.h"
#include "platform/core/TextUtils.h"
#include "platform/ui/SystemFolders.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QTreeView>
#include <QTreeWidget>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kFavourites = QStringLiteral("User Favourites");
const QByteArray kUtf8Bom = "\xEF\xBB\xBF";

// Shipped categories hold a few hundred stations.
constexpr qint64 kMaxStationFileSize = 4 << 20;  // bytes
// Longer than the addresses servers and browsers take.
constexpr qsizetype kMaxStationAddressBytes = 8192;

// Station files: decoded by DecodeTextFile, so one that an older version or
// another tool wrote in Windows-1252 reads as written.  Read as
// profile files (ReadProfileFile); anything else, or a file longer than
// the cap, gives no lines, so it is never rewritten from a part.
QStringList ReadStationLines(const QString& path) {
  QByteArray bytes;
  bool cut = false;
  const TProfileRead read = ReadProfileFile(path, kMaxStationFileSize, &bytes, &cut);
  if (read == TProfileRead::Refused || cut) {
    LogError(QStringLiteral("Unable to read the station file ") + path + QStringLiteral(", left as it is"));
    return {};
  }
  QStringList lines = DecodeTextFile(bytes).split(QLatin1Char('\n'));
  for (QString& l : lines)
    if (l.endsWith(QLatin1Char('\r'))) l.chop(1);
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// One line at the end, UTF-8 without a mark.  A file whose last line has no
// line break gets one first, or the two stations would merge into one line.
bool AppendStationLine(const QString& path, const QString& line) {
  QFile f(path);
  if (!f.open(QIODevice::ReadWrite)) return false;
  QByteArray out;
  if (f.size() > 0) {
    f.seek(f.size() - 1);
    if (f.read(1) != "\n") out = "\r\n";
  }
  out += line.toUtf8() + "\r\n";
  f.seek(f.size());
  return f.write(out) == out.size();
}

bool RewriteStationFile(const QString& path, const QStringList& lines) {
  QByteArray out = kUtf8Bom;
  for (const QString& l : lines) out += l.toUtf8() + "\r\n";
  TReplaceFile file(path);
  return file.Open() && file.Write(out) && file.Commit();
}

// Enter and leave of one widget, or its resizes.
class TEventHook : public QObject {
 public:
  TEventHook(QObject* target, QEvent::Type type, std::function<void()> fn)
      : QObject(target), FType(type), FFn(std::move(fn)) {
    target->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == FType) FFn();
    return false;
  }

 private:
  QEvent::Type FType;
  std::function<void()> FFn;
};

}  // namespace

QString TMainForm::RadioCategoryFile(const QString& category) const {
  return FOptions.FAppDataFolder + category + QStringLiteral(".txt");
}

void TMainForm::ConnectRadio() {
  connect(RadiosView, &QTreeWidget::itemClicked, this, [this] { RadiosViewClick(); });
  connect(RadioList, &QAbstractItemView::doubleClicked, this, [this] { RadioListDblClick(); });
  RadioList->setItemDelegate(new TCustomDrawDelegate(
      [this](QStyleOptionViewItem& o, const QModelIndex& i) { RadioListAdvancedCustomDrawItem(o, i); }, RadioList));
  RadiosView->setItemDelegate(new TCustomDrawDelegate(
      [this](QStyleOptionViewItem& o, const QModelIndex& i) { RadiosViewCustomDrawItem(o, i); }, RadiosView));
  FFormFilters.emplace_back(new TEventHook(RadioList, QEvent::Enter, [this] { RadioListMouseEnter(); }));
  FFormFilters.emplace_back(new TEventHook(RadioList, QEvent::Leave, [this] { RadioListMouseLeave(); }));
  // The list's own area is sized after the list's resize event.
  FFormFilters.emplace_back(new TEventHook(RadiosView->viewport(), QEvent::Resize, [this] { RadiosViewResize(); }));
  RadiosView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void TMainForm::CopyDefaultRadioCategories() {
  for (int row = 1; row < RadiosView->topLevelItemCount(); ++row) {
    const QString name = RadiosView->topLevelItem(row)->text(1);
    const QString target = RadioCategoryFile(name);
    if (QFileInfo::exists(target)) continue;
    QFile::copy(AddTrailingBackslash(ProgramFolder()) + QStringLiteral("Radios/") + name + QStringLiteral(".txt"), target);
  }
}

void TMainForm::EnsureFavouritesFile() {
  const QString path = RadioCategoryFile(kFavourites);
  // Whatever stands at the name, a dangling link included, is left alone;
  // only a missing file is made, never through a link.
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) == 0) return;
  const int fd = CreateExclusive(path);
  if (fd < 0) return;
  QFile f;
  if (f.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
    f.write(kUtf8Bom);
  else
    ::close(fd);
}

void TMainForm::LoadStationsOfCategory(bool exactlyThree) {
  FRadioStations->clear();
  FRadioStationLines.clear();
  RadioListItems->SetItemCount(0);
  const QStringList lines = ReadStationLines(RadioCategoryFile(FCurrentRadioCatName));
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString line = Trim(lines.at(i));
    if (line.isEmpty()) continue;
    const QStringList fields = line.split(QLatin1Char(';'));
    if (exactlyThree ? fields.size() != 3 : fields.size() < 3) continue;
    // The URL keeps its UTF-8 bytes: an 8-bit code page would turn
    // characters it lacks into "?" and break the address.
    // An address longer than any server takes is no station.
    const QByteArray url = fields.at(2).toUtf8();
    if (url.size() > kMaxStationAddressBytes || fields.at(1).size() > kMaxStationAddressBytes) continue;
    FRadioStations->push_back({BoundedName(fields.at(0)), url, fields.at(1)});
    FRadioStationLines.push_back(int32_t(i));
  }
  RadioListItems->SetItemCount(int(FRadioStations->size()));
  RadioListItems->Repaint();
}

void TMainForm::LoadRadioStations() {
  FRadioStations->clear();
  FRadioStationLines.clear();
  RadioListItems->SetItemCount(0);
  RadioListItems->Repaint();
  if (FCurrentRadioCatName.isEmpty()) return;
  LoadStationsOfCategory(false);
}

void TMainForm::ReloadRadioCategory() { LoadStationsOfCategory(true); }

int32_t TMainForm::SelectedStationRow() const {
  const QModelIndex i = RadioList->currentIndex();
  if (!i.isValid() || !RadioList->selectionModel()->isRowSelected(i.row(), QModelIndex())) return -1;
  return i.row() < int(FRadioStations->size()) ? i.row() : -1;
}

void TMainForm::SelectStationRow(int32_t row) {
  // The list shows exactly the loaded stations.
  if (RadioListItems->ItemCount() != int(FRadioStations->size())) RadioListItems->SetItemCount(int(FRadioStations->size()));
  if (row < 0 || row >= RadioListItems->ItemCount()) return;
  const QModelIndex i = RadioListItems->index(row, 0);
  RadioList->setCurrentIndex(i);
  RadioList->scrollTo(i);
}

void TMainForm::RadiosViewClick() {
  QTreeWidgetItem* item = RadiosView->currentItem();
  if (!item || !item->isSelected()) return;
  FuncPages->setCurrentIndex(1);
  FCurrentRadioCatName = item->text(1);
  LoadRadioStations();
  FCurrentRadioIndex = -1;
  FCurrentRadioCatIndex = RadiosView->indexOfTopLevelItem(item);
  RadioListItems->Repaint();
}

QVariant TMainForm::RadioListData(int row, int column, int role) const {
  if (role != Qt::DisplayRole || row < 0 || row >= RadioListItems->ItemCount() || row >= int(FRadioStations->size()))
    return {};
  const TRadioStation& s = (*FRadioStations)[size_t(row)];
  switch (column) {
    case 0: return s.Name;
    case 1: return s.Web;
    case 2: return QString::fromUtf8(s.URL);
    default: return {};
  }
}

void TMainForm::RadioListAdvancedCustomDrawItem(QStyleOptionViewItem& option, const QModelIndex& index) {
  option.font.setBold(!IsVelvanneStopped() && index.row() == FCurrentRadioIndex);
}

void TMainForm::RadiosViewCustomDrawItem(QStyleOptionViewItem& option, const QModelIndex& index) {
  option.font.setBold(index.row() == FActiveRadioListIndex);
}

void TMainForm::RadiosViewResize() {
  RadiosView->header()->resizeSection(0, 45);
  RadiosView->header()->resizeSection(1, RadiosView->viewport()->width() - 45 - 20);
}

void TMainForm::RadioListDblClick() {
  const int32_t row = SelectedStationRow();
  if (row < 0) return;
  if (row == FCurrentRadioIndex && !(IsVelvanneStopped() || RadioStream == 0)) return;
  FCurrentRadioIndex = row;
  PlayRadio((*FRadioStations)[size_t(row)].URL);
  FActiveRadioListIndex = FCurrentRadioCatIndex;
}

void TMainForm::RadioListMouseEnter() {
  if (isEnabled() && isVisible()) RadioList->setFocus();
}

void TMainForm::RadioListMouseLeave() {
  if (isEnabled() && isVisible()) VolumeBar->setFocus();
}

void TMainForm::S6Click() {
  if (SelectedStationRow() < 0) return;
  auto* form = new TRadioInfoForm(nullptr, &FHosts);
  form->setAttribute(Qt::WA_DeleteOnClose);
  form->show();
}

void TMainForm::A5Click() {
  if (FCurrentRadioCatName == kFavourites) return;
  const int32_t row = SelectedStationRow();
  if (row < 0 || size_t(row) >= FRadioStationLines.size()) return;
  const QStringList lines = ReadStationLines(RadioCategoryFile(FCurrentRadioCatName));
  const int32_t line = FRadioStationLines[size_t(row)];
  if (line >= lines.size()) return;
  AppendStationLine(RadioCategoryFile(kFavourites), lines.at(line));
}

void TMainForm::A6Click() {
  if (FCurrentRadioCatName == kFavourites || !NewRadioForm) return;
  EnableMainWindow(false);
  NewRadioForm->RadioCategory = FCurrentRadioCatName;
  NewRadioForm->Portable = false;
  NewRadioForm->show();
}

void TMainForm::R4Click() {
  const int32_t row = SelectedStationRow();
  if (row < 0 || size_t(row) >= FRadioStationLines.size()) return;
  if (row == FCurrentRadioIndex)
    FCurrentRadioIndex = -1;
  else if (row < FCurrentRadioIndex)
    --FCurrentRadioIndex;
  const QString path = RadioCategoryFile(FCurrentRadioCatName);
  QStringList lines = ReadStationLines(path);
  const int32_t line = FRadioStationLines[size_t(row)];
  if (line < lines.size()) {
    lines.removeAt(line);
    RewriteStationFile(path, lines);
  }
  FRadioStations->erase(FRadioStations->begin() + row);
  FRadioStationLines.erase(FRadioStationLines.begin() + row);
  RadioListItems->SetItemCount(int(FRadioStations->size()));
  ReloadRadioCategory();
  if (!FRadioStations->empty() && FCurrentRadioIndex >= 0 && FCurrentRadioIndex < int32_t(FRadioStations->size()))
    RadioList->scrollTo(RadioListItems->index(FCurrentRadioIndex, 0));
}

bool TMainForm::AppendRadioStationLine(const QString& category, const QString& line) {
  // Exactly one station: three fields on one line.
  if (line.contains(QLatin1Char('\r')) || line.contains(QLatin1Char('\n')) || line.count(QLatin1Char(';')) != 2)
    return false;
  return AppendStationLine(RadioCategoryFile(category), line);
}

void TMainForm::RadioStationAdded() {
  ReloadRadioCategory();
  if (FCurrentRadioIndex >= 0 && FCurrentRadioIndex < int32_t(FRadioStations->size()))
    RadioList->scrollTo(RadioListItems->index(FCurrentRadioIndex, 0));
  RadioListItems->Repaint();
}
