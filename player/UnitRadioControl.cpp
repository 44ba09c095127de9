/*
 * Plays internet radio through BASS and keeps each category's stations in a text file of the
 * profile folder. Picking a category fills two parallel vectors, the stations and the file line
 * each came from, and removing a station or copying it to the favourites goes back to the file by
 * that line. PlayRadio starts a worker thread that opens the address, waits for the buffer and
 * starts the channel. That thread reaches the window through blocking messages, so the main thread
 * must keep handling messages while it waits for a run to end. Once the run is over, a timer on
 * the main thread watches the stream for a closed or silent connection.
 */
#include "player/UnitRadioControl.h"

#include "player/UnitLogLines.h"
#include "player/UnitMainGlobals.h"
#include "player/UnitMainViews.h"
#include "player/UnitPlayerOptions.h"
#include "player/UtilFuncs.h"
#include "platform/audio/Bass.h"
#include "platform/core/AnsiCodec.h"
#include "platform/core/SafeFile.h"
#include "platform/core/TextUtils.h"
#include "platform/ui/SystemFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QProgressBar>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Both the category's name in the list and, with ".txt" added, its file name, so a change here
// would leave the stored favourites behind.
const QString kFavourites = QStringLiteral("User Favourites");
// Belongs at offset 0 of a file, so new and rewritten files begin with it while appended lines do
// not carry it.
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
  // Results other than Refused go on with whatever bytes holds; when that is empty the caller gets
  // no lines, and nothing is logged.
  if (read == TProfileRead::Refused || cut) {
    LogError(QStringLiteral("Unable to read the station file ") + path + QStringLiteral(", left as it is"));
    return {};
  }
  QStringList lines = DecodeTextFile(bytes).split(QLatin1Char('\n'));
  for (QString& l : lines)
    if (l.endsWith(QLatin1Char('\r'))) l.chop(1);
  // A text that ends in a line break splits into one empty piece too many: "a\r\nb\r\n" gives
  // three pieces, of which two are lines. Blank lines further up stay, because the callers use the
  // index in this list as the line number in the file.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// One line at the end, UTF-8 without a mark.  A file whose last line has no
// line break gets one first, or the two stations would merge into one line.
bool AppendStationLine(const QString& path, const QString& line) {
  QFile f(path);
  // ReadWrite makes a missing file, keeps the content of an existing one, and allows the last byte
  // to be read back.
  if (!f.open(QIODevice::ReadWrite)) return false;
  QByteArray out;
  if (f.size() > 0) {
    f.seek(f.size() - 1);
    // A favourites file that holds just the three mark bytes does not end in a line break either,
    // so its first station lands on the second line; loading skips the first.
    if (f.read(1) != "\n") out = "\r\n";
  }
  out += line.toUtf8() + "\r\n";
  // Puts the write at the end whether or not the last byte was read above.
  f.seek(f.size());
  return f.write(out) == out.size();
}

// Builds the whole content in memory first, and the chained calls reach Commit just when Open and
// Write have both succeeded. Every line ends in CRLF afterwards, whatever it ended in before.
bool RewriteStationFile(const QString& path, const QStringList& lines) {
  QByteArray out = kUtf8Bom;
  for (const QString& l : lines) out += l.toUtf8() + "\r\n";
  TReplaceFile file(path);
  return file.Open() && file.Write(out) && file.Commit();
}

// Blocking download, status callback, automatic free.
constexpr DWORD kRadioStreamFlags = 0x940000;
// Between two passes of the buffering loop: the buffer fills meanwhile.
constexpr DWORD kBufferingPassMs = 100;
// A playing station that sends nothing this long is gone. The sound layer
// already drops a connection idle for its net timeout; this covers one that
// stays open without data reaching the stream.
constexpr int64_t kRadioSilenceMs = 10000;
// A silent station is therefore noticed about 10000 to 10250 ms after its last data.
constexpr int kRadioWatchMs = 250;

LRESULT SendHub(THubCode code, LPARAM param) {
  return SendMessage(MainWindowHandle, WM_PLAYER_HUB, WPARAM(code), param);
}
// Passes a bare pointer into text. That holds because SendMessage returns after the window has
// handled the message; a posted message would find the bytes gone.
LRESULT SendHubText(THubCode code, const QByteArray& text) {
  return SendHub(code, reinterpret_cast<LPARAM>(text.constData()));
}

// Called once by the radio thread when a station starts and then by BASS at each change of the
// stream's metadata. Without metadata, or without a title in it, no message goes out and the shown
// title stays.
void PostRadioStreamTitle() {
  const char* meta = BASS_ChannelGetTags(RadioStream, BASS_TAG_META);
  if (!meta) return;
  if (const std::optional<QByteArray> title = StreamTitleOfMeta(QByteArray(meta)))
    SendHubText(THubCode::StreamTitle, *title);
}

void RadioMetaSyncProc(HSYNC, DWORD, DWORD, void*) { PostRadioStreamTitle(); }

// Runs on a thread of BASS, not the main one. A null buffer marks the end of the download, a
// length of 0 means that buffer is a status text ending in a null byte, and anything else is raw
// stream data for the recording.
void RadioDownloadProc(const void* buffer, DWORD length, void*) {
  if (!buffer) return;
  if (length == 0) {
    SendHubText(THubCode::ConnectionStatus, QByteArray(static_cast<const char*>(buffer)));
    return;
  }
  AppendRawRecordData(buffer, length);
}


}  // namespace

// The options and the playback control are kept as references, so both must outlive this object.
TRadioControl::TRadioControl(const TPlayerOptions& options, TPlaybackControl& playback, THooks hooks)
    : FOptions(options), FPlayback(playback), FHooks(std::move(hooks)) {}

// The jthread member joins here. The run does not look at the jthread's own stop token, so
// StopConnecting must come first if the wait is to be short.
TRadioControl::~TRadioControl() = default;

// The controls are kept as plain pointers and used without a null check, so this comes before any
// call that loads, shows or plays stations.
void TRadioControl::LendControls(QTreeWidget* radiosView, QTreeView* radioList, TOwnerDataModel* radioListItems,
                                 QProgressBar* connectionBar) {
  FRadiosView = radiosView;
  FRadioList = radioList;
  FRadioListItems = radioListItems;
  FRadioConnectionBar = connectionBar;
}

// --- life cycle -------------------------------------------------------------------------------

void TRadioControl::CreateStations() { FRadioStations = std::make_unique<std::vector<TRadioStation>>(); }

// Nothing sets the flag back, so every later connection would give up as well: this is for
// closing, not for changing stations.
void TRadioControl::StopConnecting() { FRadioStop->store(true); }

// EndRadioThread does nothing while the run goes on, so the loop rests on pump, which lets the
// window answer messages the radio thread is blocked on. giveUp is asked before each pump, so one
// that says yes at once returns without pumping. True means that the run is over; the thread
// itself may still have to be joined by a later EndRadioThread or the destructor.
bool TRadioControl::EndThreadWithin(const std::function<bool(int64_t waitedMs)>& giveUp,
                                    const std::function<void()>& pump) {
  QElapsedTimer waited;
  waited.start();
  while (RadioThreadRunning()) {
    EndRadioThread();
    if (giveUp(waited.elapsed())) return false;
    pump();
  }
  return true;
}

void TRadioControl::FreeStations() { FRadioStations.reset(); }

// --- categories and station files -----------------------------------------------------------

QStringList TRadioControl::DecodeRadiosText(const QByteArray& bytes) {
  QString text = DecodeTextFile(bytes);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QStringList lines = text.split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// The parts are joined as they are, so FAppDataFolder must already end with a separator.
QString TRadioControl::RadioCategoryFile(const QString& category) const {
  return FOptions.FAppDataFolder + category + QStringLiteral(".txt");
}

void TRadioControl::CopyDefaultRadioCategories() {
  // Row 0 is passed over, so no shipped file is looked for under its name. Column 1 holds the
  // category's name, as in RadiosViewClick.
  for (int row = 1; row < FRadiosView->topLevelItemCount(); ++row) {
    const QString name = FRadiosView->topLevelItem(row)->text(1);
    const QString target = RadioCategoryFile(name);
    // A file already in the profile may hold the user's own additions and removals, so it is kept.
    if (QFileInfo::exists(target)) continue;
    QFile::copy(AddTrailingBackslash(ProgramFolder()) + QStringLiteral("Radios/") + name + QStringLiteral(".txt"), target);
  }
}

void TRadioControl::EnsureFavouritesFile() {
  const QString path = RadioCategoryFile(kFavourites);
  // Whatever stands at the name, a dangling link included, is left alone;
  // only a missing file is made, never through a link.
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) == 0) return;
  const int fd = CreateExclusive(path);
  if (fd < 0) return;
  QFile f;
  // With AutoCloseHandle the QFile closes the descriptor once it has opened it; if the open fails
  // the descriptor is still ours, hence the close in the other branch.
  if (f.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
    f.write(kUtf8Bom);
  else
    ::close(fd);
}

// Fills both vectors from the file of the shown category. A line of four fields, "A;web;url;x", is
// taken when exactlyThree is false and skipped when it is true.
void TRadioControl::LoadStationsOfCategory(bool exactlyThree) {
  FRadioStations->clear();
  FRadioStationLines.clear();
  // The view drops its rows before the file is read, so it does not ask for stations that were
  // just cleared.
  FRadioListItems->SetItemCount(0);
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
    // The file's order is name, web page, address, but the record holds the address second, hence
    // field 2 before field 1.
    FRadioStations->push_back({BoundedName(fields.at(0)), url, fields.at(1)});
    FRadioStationLines.push_back(int32_t(i));
  }
  FRadioListItems->SetItemCount(int(FRadioStations->size()));
  FRadioListItems->Repaint();
}

void TRadioControl::LoadRadioStations() {
  FRadioStations->clear();
  FRadioStationLines.clear();
  FRadioListItems->SetItemCount(0);
  FRadioListItems->Repaint();
  // Without a category the path would be a bare ".txt" in the profile folder; the list just stays
  // empty.
  if (FCurrentRadioCatName.isEmpty()) return;
  LoadStationsOfCategory(false);
}

void TRadioControl::ReloadRadioCategory() { LoadStationsOfCategory(true); }

// Holds a new line to the form ReloadRadioCategory accepts. "A;web;url" has two semicolons and
// passes; "A;B;web;url" has three and is refused, since the extra one would shift the address out
// of its field.
bool TRadioControl::AppendRadioStationLine(const QString& category, const QString& line) {
  // Exactly one station: three fields on one line.
  if (line.contains(QLatin1Char('\r')) || line.contains(QLatin1Char('\n')) || line.count(QLatin1Char(';')) != 2)
    return false;
  return AppendStationLine(RadioCategoryFile(category), line);
}

// The new line comes last in the file, so it moves no row before it and FCurrentRadioIndex is
// kept.
void TRadioControl::RadioStationAdded() {
  ReloadRadioCategory();
  if (FCurrentRadioIndex >= 0 && FCurrentRadioIndex < int32_t(FRadioStations->size()))
    FRadioList->scrollTo(FRadioListItems->index(FCurrentRadioIndex, 0));
  FRadioListItems->Repaint();
}

bool TRadioControl::FavouritesShown() const { return FCurrentRadioCatName == kFavourites; }

// --- the category list and the station list ----------------------------------------------

int32_t TRadioControl::SelectedStationRow() const {
  const QModelIndex i = FRadioList->currentIndex();
  // A view can have a current row that is not selected, so both are asked for.
  if (!i.isValid() || !FRadioList->selectionModel()->isRowSelected(i.row(), QModelIndex())) return -1;
  // Every row returned is below the station count, so callers may index FRadioStations with it
  // once they have ruled out -1.
  return i.row() < int(FRadioStations->size()) ? i.row() : -1;
}

void TRadioControl::SelectStationRow(int32_t row) {
  // The list shows exactly the loaded stations.
  if (FRadioListItems->ItemCount() != int(FRadioStations->size()))
    FRadioListItems->SetItemCount(int(FRadioStations->size()));
  if (row < 0 || row >= FRadioListItems->ItemCount()) return;
  const QModelIndex i = FRadioListItems->index(row, 0);
  FRadioList->setCurrentIndex(i);
  FRadioList->scrollTo(i);
}

void TRadioControl::RadiosViewClick() {
  QTreeWidgetItem* item = FRadiosView->currentItem();
  if (!item || !item->isSelected()) return;
  FHooks.ShowRadioPage();
  FCurrentRadioCatName = item->text(1);
  LoadRadioStations();
  // Row numbers now refer to the new list. A station of the former category may still be playing,
  // but no row here stands for it.
  FCurrentRadioIndex = -1;
  // The category shown, which becomes the bold one when a station from it is started.
  FCurrentRadioCatIndex = FRadiosView->indexOfTopLevelItem(item);
  FRadioListItems->Repaint();
}

QVariant TRadioControl::RadioListData(int row, int column, int role) const {
  // The row is checked against both counts because they change one after the other: R4Click erases
  // the station before it lowers the item count.
  if (role != Qt::DisplayRole || row < 0 || row >= FRadioListItems->ItemCount() || row >= int(FRadioStations->size()))
    return {};
  const TRadioStation& s = (*FRadioStations)[size_t(row)];
  switch (column) {
    case 0: return s.Name;
    case 1: return s.Web;
    case 2: return QString::fromUtf8(s.URL);
    default: return {};
  }
}

void TRadioControl::RadioListAdvancedCustomDrawItem(QStyleOptionViewItem& option, const QModelIndex& index) const {
  // A paused station is not stopped and stays bold.
  option.font.setBold(!IsVelvanneStopped() && index.row() == FCurrentRadioIndex);
}

void TRadioControl::RadiosViewCustomDrawItem(QStyleOptionViewItem& option, const QModelIndex& index) const {
  option.font.setBold(index.row() == FActiveRadioListIndex);
}

void TRadioControl::RadiosViewResize() {
  FRadiosView->header()->resizeSection(0, 45);
  // The name column takes what the first column and a margin of 20 leave: a viewport of 300 gives
  // 235.
  FRadiosView->header()->resizeSection(1, FRadiosView->viewport()->width() - 45 - 20);
}

void TRadioControl::RadioListDblClick() {
  const int32_t row = SelectedStationRow();
  if (row < 0) return;
  // A double click on the station that is already playing or paused does nothing; one that has
  // stopped or has no stream is connected again.
  if (row == FCurrentRadioIndex && !(IsVelvanneStopped() || RadioStream == 0)) return;
  FCurrentRadioIndex = row;
  PlayRadio((*FRadioStations)[size_t(row)].URL);
  // Set in time although PlayRadio has already updated the category list: update() schedules a
  // paint for later.
  FActiveRadioListIndex = FCurrentRadioCatIndex;
}

void TRadioControl::A5Click() {
  // Copying a favourite into its own file would double it.
  if (FCurrentRadioCatName == kFavourites) return;
  const int32_t row = SelectedStationRow();
  if (row < 0 || size_t(row) >= FRadioStationLines.size()) return;
  const QStringList lines = ReadStationLines(RadioCategoryFile(FCurrentRadioCatName));
  const int32_t line = FRadioStationLines[size_t(row)];
  // The file is read afresh and may have become shorter since the list was loaded.
  if (line >= lines.size()) return;
  // The line goes over as it stands in the file, so fields beyond the third are kept too.
  AppendStationLine(RadioCategoryFile(kFavourites), lines.at(line));
}

void TRadioControl::R4Click() {
  const int32_t row = SelectedStationRow();
  if (row < 0 || size_t(row) >= FRadioStationLines.size()) return;
  // Keeps the index on the same station: with row 5 current, removing row 2 makes it 4, removing
  // row 5 makes it -1, and removing row 7 leaves it.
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
  FRadioListItems->SetItemCount(int(FRadioStations->size()));
  ReloadRadioCategory();
  if (!FRadioStations->empty() && FCurrentRadioIndex >= 0 && FCurrentRadioIndex < int32_t(FRadioStations->size()))
    FRadioList->scrollTo(FRadioListItems->index(FCurrentRadioIndex, 0));
}

void TRadioControl::PlaySelectedStation() {
  // A paused station is resumed whichever row is selected.
  if (IsVelvannePaused()) {
    ResumeRadio();
    return;
  }
  int32_t row = SelectedStationRow();
  if (row < 0) {
    if (FRadioStations->empty()) return;
    row = 0;
    SelectStationRow(0);
  }
  if (row == FCurrentRadioIndex && !IsVelvanneStopped()) return;
  if (!IsVelvanneStopped()) StopRadio();
  FCurrentRadioIndex = row;
  PlayRadio((*FRadioStations)[size_t(row)].URL);
  FActiveRadioListIndex = FCurrentRadioCatIndex;
}

// The pointer goes into FRadioStations and dies with the next load or removal, so it must not be
// kept.
const TRadioStation* TRadioControl::CurrentStation() const {
  if (FRadioStations && FCurrentRadioIndex >= 0 && FCurrentRadioIndex < int32_t(FRadioStations->size()))
    return &(*FRadioStations)[size_t(FCurrentRadioIndex)];
  return nullptr;
}

// --- connecting ---------------------------------------------------------------------------

QString TRadioControl::BassErrorCodeToString(int ErrorCode) {
  switch (ErrorCode) {
    case -1: return QStringLiteral("Unkown error");
    case 1: return QStringLiteral("Not enough memory");
    case 2: return QStringLiteral("Unable to open file");
    case 3: return QStringLiteral("BASS_ERROR_DRIVER");
    case 4: return QStringLiteral("BASS_ERROR_BUFLOST");
    case 5: return QStringLiteral("BASS_ERROR_HANDLE ");
    case 6: return QStringLiteral("BASS_ERROR_FORMAT");
    case 7: return QStringLiteral("BASS_ERROR_POSITION ");
    case 8: return QStringLiteral("BASS_ERROR_INIT");
    case 9: return QStringLiteral("BASS_ERROR_START ");
    case 14: return QStringLiteral("BASS_ERROR_ALREADY ");
    case 18: return QStringLiteral("BASS_ERROR_NOCHAN ");
    case 19: return QStringLiteral("BASS_ERROR_ILLTYPE ");
    case 20: return QStringLiteral("BASS_ERROR_ILLPARAM ");
    case 21: return QStringLiteral("BASS_ERROR_NO3D");
    case 22: return QStringLiteral("BASS_ERROR_NOEAX ");
    case 23: return QStringLiteral("BASS_ERROR_DEVICE ");
    case 24: return QStringLiteral("BASS_ERROR_NOPLAY");
    case 25: return QStringLiteral("BASS_ERROR_FREQ ");
    case 27: return QStringLiteral("BASS_ERROR_NOTFILE ");
    case 28: return QStringLiteral("BASS_ERROR_NOHW ");
    case 29: return QStringLiteral("BASS_ERROR_EMPTY ");
    case 31: return QStringLiteral("BASS_ERROR_NONET");
    case 32: return QStringLiteral("BASS_ERROR_CREATE ");
    case 33: return QStringLiteral("BASS_ERROR_NOFX ");
    case 34: return QStringLiteral("BASS_ERROR_NOTAVAIL");
    case 37: return QStringLiteral("BASS_ERROR_DECODE");
    case 39: return QStringLiteral("BASS_ERROR_DX ");
    case 40: return QStringLiteral("Connection timed out. Please try later.");
    case 41: return QStringLiteral("BASS_ERROR_FILEFORM");
    case 42: return QStringLiteral("BASS_ERROR_SPEAKER ");
    case 43: return QStringLiteral("BASS_ERROR_VERSION ");
    case 44: return QStringLiteral("BASS_ERROR_CODEC ");
    case 45: return QStringLiteral("BASS_ERROR_ENDED");
    case 46: return QStringLiteral("BASS_ERROR_BUSY");
    // An unlisted code gives an empty text, and the log line then ends after its label.
    default: return {};
  }
}

void TRadioControl::AddToRadioLog() { FHooks.ShowInLog(FRadioLogItem); }

// On the main thread f runs directly. From another thread its address is sent, which works because
// SendMessage does not return before the message is handled, so f and the caller's locals it
// refers to are still alive.
void TRadioControl::RadioSynchronize(const std::function<void()>& f) {
  if (GetWindowThreadId(MainWindowHandle) == GetCurrentThreadId()) {
    f();
    return;
  }
  SendMessage(MainWindowHandle, WM_RADIO_SYNC, 0, reinterpret_cast<LPARAM>(&f));
}

// Can be entered again from its own wait, since ProcessMessages lets the user pick another
// station. If B is asked for while A still connects, and C during that wait, the call for C stores
// its address and returns, and the call for B then connects C.
void TRadioControl::PlayRadio(const QByteArray& URL) {
  // A request that comes while an earlier one waits for the radio thread:
  // the latest station is the one connected.
  if (FPlayRadioWaiting) {
    FPendingRadioURL = URL;
    return;
  }
  FCategoryIndex = 1;
  FHooks.ShowConnecting();
  FPlayback.NowPlaying().SetPlaybackType(TPlaybackType::radio);
  // An empty range turns the bar into a busy indicator without a percentage.
  FRadioConnectionBar->setRange(0, 0);
  FRadioConnectionBar->show();
  if (!IsVelvanneStopped()) StopRadio();

  // Copied because URL may refer to an element of FRadioStations, which a click on a category
  // during the wait below would clear.
  QByteArray url = URL;
  if (RadioThreadRunning()) {
    FPlayRadioWaiting = true;
    FPendingRadioURL = URL;
    EndRadioThread();
    while (RadioThreadRunning()) {
      // The earlier run may be blocked in a SendMessage to this thread; waiting without handling
      // messages would leave both threads stuck.
      FHooks.ProcessMessages();
      Sleep(50);
    }
    FPlayRadioWaiting = false;
    url = FPendingRadioURL;
  }
  // The earlier run is over by now, so this join is short, and no thread reads FRadioURL while it
  // is replaced below.
  EndRadioThread();
  FRadioListItems->Repaint();
  FRadioURL = url;
  FPlayback.NowPlaying().PlayStation(url);
  WatchRadioConnection();
  FRadiosView->viewport()->update();
  // Cleared before the thread exists: left to the thread itself, a check made right after this
  // call could still take it for finished.
  FRadioThreadTerminated = false;
  FRadioThread = std::jthread([this] {
    SetURLOpenStop(FRadioStop);
    // An exception that left the thread's function would end the program. Caught here, it also
    // lets the flag below be set, without which the next PlayRadio would wait forever.
    try {
      RadioThreadRun();
    } catch (...) {
    }
    FRadioThreadTerminated = true;
  });
}

// Runs on the radio thread. It has several early returns, so whatever must happen at the end of
// each run belongs in PlayRadio's lambda, not at the bottom here.
void TRadioControl::RadioThreadRun() {
  BASS_StreamFree(RadioStream);
  SendHub(THubCode::ResetRadioDisplay, 0);
  const QByteArray url = FRadioURL;
  const HSTREAM stream = BASS_StreamCreateURL(url, 0, kRadioStreamFlags, RadioDownloadProc, nullptr);
  // Stored even when it is 0, which is how WatchTick and RadioListDblClick recognise a station
  // that could not be opened.
  RadioStream = stream;
  // The window closes: nothing more is shown or started.
  if (FRadioStop->load()) return;
  if (stream == 0) {
    // Fetched at once and on this thread, because BASS keeps its error code per thread; inside the
    // lambdas, which run on the main thread, it would be a different one.
    const int error = BASS_ErrorGetCode();
    try {
      RadioSynchronize([&] {
        FRadioLogItem = QStringLiteral("Unable to play: ") + QString::fromUtf8(url);
        AddToRadioLog();
      });
      RadioSynchronize([&] {
        FRadioLogItem = QStringLiteral("Bass radio error: ") + BassErrorCodeToString(error);
        AddToRadioLog();
      });
      RadioSynchronize([&] { FHooks.ResetDisplay(); });
    } catch (...) {
    }
    SendHub(THubCode::StopConnectionAnimation, 0);
    return;
  }

  // Each pass waits a little, and the window hears of a percentage only
  // when it changed.
  int64_t shown = -1;
  for (bool first = true;; first = false) {
    if (!first) {
      // A connection that has closed will fill the buffer no further, so what has arrived is
      // played.
      if (BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED) == 0) break;
      Sleep(kBufferingPassMs);
    }
    if (FRadioStop->load()) return;
    const DWORD end = DWORD(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END));
    // Without a known length there is no percentage, and 0 would be divided by; playing starts
    // without further waiting.
    if (end == DWORD(-1) || end == 0) break;
    const int64_t percent = int64_t(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER)) * 100 / int64_t(end);
    if (percent != shown) SendHub(THubCode::BufferingProgress, LPARAM(percent));
    shown = percent;
    // With a length of 65536, 49152 buffered bytes are 75 percent and the loop goes on; 49808 are
    // 76 and it ends.
    if (percent > 75) break;
  }

  const char* list = BASS_ChannelGetTags(stream, BASS_TAG_ICY);
  if (!list) {
    list = BASS_ChannelGetTags(stream, BASS_TAG_HTTP);
    // Just the first header string is sent, as the name until an icy-name line replaces it; with
    // no headers the name is blanked.
    SendHubText(THubCode::StationName, list ? QByteArray(list) : QByteArray());
  }
  // The tags are strings laid end to end, each closed by a null byte, with an empty one as the
  // end. The offsets 9 and 7 are the lengths of the prefixes, so "icy-br:128" shows "Bitrate:
  // 128".
  for (const char* p = list; p && *p; p += qstrlen(p) + 1) {
    const QByteArray line(p);
    if (line.startsWith("icy-name:"))
      SendHubText(THubCode::StationName, line.mid(9));
    else if (line.startsWith("icy-br:"))
      SendHubText(THubCode::Bitrate, "Bitrate: " + line.mid(7));
  }

  // Metadata that came during buffering raises no sync set afterwards, so the first title is read
  // here.
  PostRadioStreamTitle();
  BASS_ChannelSetSync(stream, BASS_SYNC_META, 0, RadioMetaSyncProc, nullptr);

  BASS_ChannelPlay(stream, 0);
  // The bar belongs to the main thread.
  int volume = 0;
  RadioSynchronize([&] { volume = FHooks.Volume(); });
  BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, float(volume) / 100.0f);

  SendHub(THubCode::RepaintStations, 0);
  SendHub(THubCode::StopConnectionAnimation, 0);
  SendHub(THubCode::RadioLyric, 0);
}

bool TRadioControl::RadioThreadRunning() const { return !FRadioThreadTerminated; }

// --- a station that goes away -------------------------------------------------------------

void TRadioControl::WatchRadioConnection() {
  // Made once and started again for later stations; a second connect would run every tick twice.
  if (!FRadioWatch) {
    FRadioWatch = new QTimer(&FContext);
    FRadioWatch->setObjectName(QStringLiteral("RadioWatch"));
    FRadioWatch->setInterval(kRadioWatchMs);
    QObject::connect(FRadioWatch, &QTimer::timeout, &FContext, [this] { WatchTick(); });
  }
  FRadioClock.start();
  // No real byte count is -1, so the first tick that sees the stream counts as new data and starts
  // the silence afresh.
  FRadioLastDownload = -1;
  FRadioLastDataMs = 0;
  FRadioWatch->start();
}

void TRadioControl::WatchTick() {
  // The watch ends itself once something other than a station is playing; the next PlayRadio
  // starts it again.
  if (FPlayback.NowPlaying().Kind() != TNowPlaying::TKind::station) {
    FRadioWatch->stop();
    return;
  }
  // Connecting and buffering are the radio thread's; a station that
  // could not be opened has no stream to watch.
  if (RadioThreadRunning() || RadioStream == 0) {
    FRadioLastDownload = -1;
    return;
  }
  const QWORD connected = BASS_StreamGetFilePosition(RadioStream, BASS_FILEPOS_CONNECTED);
  const DWORD active = BASS_ChannelIsActive(RadioStream);
  // Closed (or freed by the sound layer): gone once what came before the
  // close has been played.
  if (connected == 0 || connected == QWORD(-1)) {
    // A stalled channel counts as played out, like a stopped one; a paused one is left until it is
    // resumed.
    if (active != BASS_ACTIVE_PLAYING && active != BASS_ACTIVE_PAUSED) RadioConnectionLost();
    return;
  }
  const int64_t downloaded = int64_t(BASS_StreamGetFilePosition(RadioStream, BASS_FILEPOS_DOWNLOAD));
  const int64_t now = FRadioClock.elapsed();
  // A paused station takes nothing in once its buffer is full.
  if (downloaded != FRadioLastDownload || active != BASS_ACTIVE_PLAYING) {
    FRadioLastDownload = downloaded;
    FRadioLastDataMs = now;
  } else if (now - FRadioLastDataMs >= kRadioSilenceMs) {
    // If the count last grew at 5000 ms, the first tick at or after 15000 ms gets here.
    RadioConnectionLost();
  }
}

void TRadioControl::RadioConnectionLost() {
  FRadioWatch->stop();
  // Taken before the hook, since ending the station may clear the address the log line needs.
  const QByteArray url = FPlayback.NowPlaying().StationURL();
  // As the Stop command ends a station, its recording included.
  FHooks.ConnectionLost();
  LogError(QStringLiteral("Connection lost: ") + QString::fromUtf8(url));
}

// Returns at once while the run goes on, so waiting loops may call it freely. After a join the
// thread is no longer joinable, which makes a second call do nothing.
void TRadioControl::EndRadioThread() {
  // The run cannot be cut short; a finished one is collected here.
  if (FRadioThreadTerminated && FRadioThread.joinable()) FRadioThread.join();
}

// --- the station's channel ------------------------------------------------------------------

void TRadioControl::PauseRadio() {
  if (BASS_ChannelIsActive(RadioStream) == BASS_ACTIVE_PLAYING) BASS_ChannelPause(RadioStream);
}

void TRadioControl::ResumeRadio() {
  // The 0 means no restart: the stream goes on from where it was paused.
  if (BASS_ChannelIsActive(RadioStream) == BASS_ACTIVE_PAUSED) BASS_ChannelPlay(RadioStream, 0);
}

// The stream is stopped but not freed; RadioStream keeps its handle until the next run frees it.
void TRadioControl::StopRadio() {
  if (BASS_ChannelIsActive(RadioStream) != BASS_ACTIVE_STOPPED) BASS_ChannelStop(RadioStream);
}

void TRadioControl::SetRadioVolume(int32_t Volume) {
  // BASS takes 0 to 1, so a bar at 50 becomes 0.5, the same scale RadioThreadRun uses at the
  // start.
  BASS_ChannelSetAttribute(RadioStream, BASS_ATTRIB_VOL, float(Volume) / 100.0f);
}

bool TRadioControl::IsVelvannePaused() const { return BASS_ChannelIsActive(RadioStream) == BASS_ACTIVE_PAUSED; }

// BASS also reports a handle of 0 as stopped, so this is true after a failed open. A stalled
// stream is not stopped.
bool TRadioControl::IsVelvanneStopped() const { return BASS_ChannelIsActive(RadioStream) == BASS_ACTIVE_STOPPED; }
