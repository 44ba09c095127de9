/*
 * Shows MediaInfo's report on a file as a two-column list and exports the rows as text or CSV. A
 * path comes from the browse dialog, a pipe message or a report prepared by the caller, and goes
 * through LoadMediaReport to ReadReport, which fills the list; the export reads the rows back from
 * there. Other pipe messages change the skin or raise the window. Events are processed during a
 * load, so a newer path can arrive in the middle of one: FLoading and FPendingPath make it wait,
 * and FReportRequests tells each caller whether its path is still the newest.
 */
#include "viewer/UnitMain.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHelpEvent>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolTip>
#include <QTreeWidget>
#include <QtEndian>
#include <algorithm>
#include <sys/stat.h>

#include "platform/core/MediaInfoDll.h"
#include "platform/core/SafeFile.h"
#include "platform/core/TextUtils.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/SkinManager.h"

// Set by main. The form's destructor clears it only if it still points to that form.
TMainForm* MainForm = nullptr;

namespace {

const QString kTitle = QStringLiteral("Quorrel");
constexpr int kClientWidth = 635;
constexpr int kClientHeight = 628;
// Holds for typing and pasting only. A path from the dialog or the pipe is set by setText, which
// does not send textEdited, and may be longer.
constexpr int kMaxTypedPath = 255;

// Removes the first occurrence wherever it stands. "Skin:none" without "Skin:" gives "none"; a
// text that lacks the part comes back unchanged.
QString RemoveFirst(const QString& text, const QString& what) {
  QString result = text;
  const qsizetype at = result.indexOf(what);
  if (at >= 0) result.remove(at, what.size());
  return result;
}

// While this is empty, Terminate quits the application.
std::function<void()> gTerminate;

void Terminate() {
  if (gTerminate) {
    gTerminate();
    return;
  }
  // Taken when the event loop next runs, as creation goes on meanwhile.
  QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

// stat follows links, so a link to a regular file counts. A folder, a FIFO, a device, a missing
// file and an empty path do not.
bool IsRegularFile(const QString& path) {
  struct stat st {};
  return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void SetTerminateHandler(std::function<void()> handler) { gTerminate = std::move(handler); }

// --- TFileNameEdit -----------------------------------------------------------

TFileNameEdit::TFileNameEdit(QWidget* parent) : QLineEdit(parent) {
  BrowseAction = addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
  BrowseAction->setObjectName(QStringLiteral("BrowseAction"));
  BrowseAction->setToolTip(QStringLiteral("Browse"));
  connect(BrowseAction, &QAction::triggered, this, &TFileNameEdit::ExecuteDialog);
  // textEdited (typing only) comes before textChanged (every change).
  connect(this, &QLineEdit::textEdited, this, &TFileNameEdit::TextEdited);
  // FAccepted holds the last text let through. As textEdited comes first, TextEdited still finds
  // the text from before the edit in it.
  connect(this, &QLineEdit::textChanged, this, [this] { FAccepted = text(); });
}

// Takes back an edit that makes the text longer than both the limit and the last accepted text. A
// limit of 0 or less switches the check off.
void TFileNameEdit::TextEdited(const QString& text) {
  // Shortening is always allowed, so that an over-long path can be edited.
  if (FMaxTypedLength <= 0 || text.size() <= FMaxTypedLength || text.size() <= FAccepted.size()) return;
  // The cursor goes back by as many characters as are taken out. One character typed at position
  // 10 of a full edit moves it to 11, and this returns it to 10.
  const int cursor = std::max(0, cursorPosition() - int(text.size() - FAccepted.size()));
  setText(FAccepted);
  setCursorPosition(cursor);
}

QFileDialog* TFileNameEdit::EnsureDialog() {
  // Made when first needed: a file dialog lists and watches its folder.
  if (!Dialog) {
    Dialog = new QFileDialog(this);
    Dialog->setObjectName(QStringLiteral("FileDialog"));
    Dialog->setOption(QFileDialog::DontUseNativeDialog);
    Dialog->setAcceptMode(QFileDialog::AcceptOpen);
    Dialog->setFileMode(QFileDialog::ExistingFile);
  }
  return Dialog;
}

// Opens the dialog on the current file if its folder exists. The hook can change both the name and
// the action, and the edit takes the name only if the action is still true afterwards.
void TFileNameEdit::ExecuteDialog() {
  EnsureDialog();
  const QFileInfo current(text());
  if (!text().isEmpty() && current.dir().exists()) {
    Dialog->setDirectory(current.dir());
    Dialog->selectFile(current.fileName());
  }
  bool action = Dialog->exec() == QDialog::Accepted && !Dialog->selectedFiles().isEmpty();
  QString name = action ? Dialog->selectedFiles().first() : text();
  // Runs after a cancel too, with the edit's current text as the name. The form then reads that
  // file's report again.
  if (OnAfterDialog) OnAfterDialog(this, name, action);
  if (action) setText(name);
}

// --- TInfoListDelegate -------------------------------------------------------

TInfoListDelegate::TInfoListDelegate(TMainForm* form, QTreeWidget* list)
    : QStyledItemDelegate(list), FForm(form), FList(list) {}

// The heading font is set here and not in a paint method, so that helpEvent measures the text with
// the same font that is drawn.
void TInfoListDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  // The destructor of the form calls FormGone, as the list and this delegate live a little longer
  // than the form's own members.
  if (!FForm) return;
  if (const QTreeWidgetItem* item = FList->itemFromIndex(index)) FForm->InfoListAdvancedCustomDrawItem(item, option->font);
}

// Shows the whole text as a tip, but only for a cell that cuts it off. Other cells go to the base
// class.
bool TInfoListDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) {
  if (event->type() == QEvent::ToolTip && view) {
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    // The room the style leaves the text, as it measures it when it cuts.
    QStyle* style = view->style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    // The style leaves a margin on both sides. With a text area of 200 pixels and a margin of 3
    // the room is 194, so a text 210 wide gets a tip.
    const int room = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, view).width() - 2 * margin;
    if (!cell.text.isEmpty() && QFontMetrics(cell.font).horizontalAdvance(cell.text) > room) {
      // Given the cell's rectangle, Qt hides the tip once the mouse leaves that cell.
      QToolTip::showText(event->globalPos(), cell.text, view->viewport(), option.rect);
      return true;
    }
  }
  return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// --- TMainForm ---------------------------------------------------------------

TMainForm::TMainForm(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(kTitle);
  // System menu and maximise box, no minimise box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  setAcceptDrops(false);
  setWindowIcon(QIcon(QCoreApplication::applicationDirPath() + QStringLiteral("/icon.ico")));
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  setFont(font);
  QPalette own = palette();
  own.setColor(QPalette::Window, QColor(45, 48, 53));
  setPalette(own);
  setAutoFillBackground(true);

  FilePathEditLabel = new QLabel(QStringLiteral("File path:"), this);
  FilePathEditLabel->setObjectName(QStringLiteral("FilePathEditLabel"));
  FilePathEdit = new TFileNameEdit(this);
  FilePathEdit->setObjectName(QStringLiteral("FilePathEdit"));
  FilePathEdit->SetMaxTypedLength(kMaxTypedPath);
  FilePathEdit->setAcceptDrops(false);  // the window takes no dropped files
  FilePathEditLabel->setBuddy(FilePathEdit);
  FilePathEdit->OnAfterDialog = [this](QObject* sender, QString& name, bool& action) {
    FilePathEditAfterDialog(sender, name, action);
  };

  InfoList = new QTreeWidget(this);
  InfoList->setObjectName(QStringLiteral("InfoList"));
  InfoList->setColumnCount(2);
  InfoList->setHeaderLabels({QStringLiteral("Field"), QStringLiteral("Value")});
  InfoList->setRootIsDecorated(false);
  // Lets the view take one row's height for all, so a long report needs no measuring row by row.
  InfoList->setUniformRowHeights(true);
  InfoList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  InfoList->setSelectionBehavior(QAbstractItemView::SelectRows);
  InfoList->setSelectionMode(QAbstractItemView::SingleSelection);
  // FormResize sets both widths itself; a stretched last section would override the second.
  InfoList->header()->setStretchLastSection(false);
  // A view does not own its delegate. This one is freed because its constructor makes the list its
  // parent.
  InfoList->setItemDelegate(new TInfoListDelegate(this, InfoList));

  ExportBtn = new QPushButton(QStringLiteral("Export"), this);
  ExportBtn->setObjectName(QStringLiteral("ExportBtn"));
  connect(ExportBtn, &QPushButton::clicked, this, &TMainForm::ExportBtnClick);
  sButton1 = new QPushButton(QStringLiteral("Close"), this);
  sButton1->setObjectName(QStringLiteral("sButton1"));
  connect(sButton1, &QPushButton::clicked, this, &TMainForm::sButton1Click);

  sSkinManager1 = new TSkinManager(this);
  sSkinManager1->setObjectName(QStringLiteral("sSkinManager1"));
  sSkinManager1->SetSkinName(QStringLiteral("Zest (internal)"));
  sSkinProvider1 = new TSkinProvider(this, sSkinManager1);
  sSkinProvider1->setObjectName(QStringLiteral("sSkinProvider1"));

  // The pipe's events come through this thread's Qt loop, modal ones too.
  AttachQtEventLoop();
  PipeClient1 = TPipeClient::CreateUnowned();
  PipeClient1->SetPipeName(QStringLiteral("VelvannePipe"));
  PipeClient1->SetMemoryThrottle(10240000);
  PipeClient1->OnPipeMessage = [this](TPipeComponent* sender, HPIPE pipe, TStream* stream) {
    PipeClient1PipeMessage(sender, pipe, stream);
  };

  resize(kClientWidth, kClientHeight);
  // Leads to eventFilter, which follows the size and the first paint of the list's inner area.
  InfoList->viewport()->installEventFilter(this);
  // A hidden window gets its resize event only when it is shown, so the children are placed by
  // hand here.
  ApplyAnchors();
  // Must come last: it connects the pipe and may open message boxes, and a message handled
  // meanwhile uses the edit, the list and the skin manager.
  FormCreate();
}

TMainForm::~TMainForm() {
  // The child widgets go only in QWidget's destructor, after this body. Until then the delegate
  // must not call back into the form.
  if (auto* delegate = qobject_cast<TInfoListDelegate*>(InfoList->itemDelegate())) delegate->FormGone();
  // Cleared before the client goes, so that its shutdown cannot deliver a message to a form being
  // destroyed.
  PipeClient1->OnPipeMessage = nullptr;
  PipeClient1.reset();
  if (MainForm == this) MainForm = nullptr;
}

void TMainForm::FormCreate() {
  // 1. Velvanne's pipe; without it the window works alone.
  if (!PipeClient1->Connect(2000, true)) MessageBox(this, QStringLiteral("not ocnn"), kTitle);

  // 2. MediaInfo; the box's loop may deliver messages, which find no library.
  if (MediaInfoDLL_Load()) {
    // Until this is set ReadReport returns at once, so a path that comes earlier is dropped and
    // not kept for later.
    FMediaInfoLoaded = true;
  } else {
    MessageBox(this, QStringLiteral("Unable to load mediainfo.dll!"), QStringLiteral("Fatal Error"), TMsgIcon::Error);
    Terminate();
  }

  // 3. Skins beside the program.
  sSkinManager1->SetSkinDirectory(QCoreApplication::applicationDirPath() + QStringLiteral("/skins"));
}

// Places the children from the window's current size: the list grows both ways, the edit in width,
// and the buttons keep to the bottom. At 635 x 628 the list is 619 x 554, and Close spans 552 to
// 627, 8 pixels from the right edge.
void TMainForm::ApplyAnchors() {
  const int w = width();
  const int h = height();
  FilePathEditLabel->setGeometry(8, 8, 56, 21);
  FilePathEdit->setGeometry(64, 8, w - 64 - 8, 21);
  InfoList->setGeometry(8, 35, w - 16, h - 35 - 39);
  ExportBtn->setGeometry(8, h - 33, 75, 25);
  sButton1->setGeometry(w - 83, h - 33, 75, 25);
}

void TMainForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ApplyAnchors();
  FormResize();
}

void TMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first show centres the window. Shown again later, it stays where the user put it.
  if (FCentred) return;
  FCentred = true;
  FitToScreen();
}

bool TMainForm::event(QEvent* event) {
  const bool done = QWidget::event(event);
  // The frame's size is known only once the window manager has put it on:
  // fit again then, so that the title bar stays on the screen.
  if (FCentred && !FFramed && (event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
      frameGeometry().size() != size()) {
    // Set before the call, because FitToScreen moves and resizes the window and those events come
    // back here.
    FFramed = true;
    FitToScreen();
  }
  return done;
}

// Shrinks the window until it fits the free screen area with its frame, then centres the framed
// rectangle. With a frame of 4, 30, 4 and 4 pixels (left, top, right, bottom), an area 600 high
// leaves 566, so a height of 628 is cut to 566.
void TMainForm::FitToScreen() {
  const QScreen* s = screen();
  if (!s) return;
  const QRect area = s->availableGeometry();
  const QRect inner = geometry(), outerNow = frameGeometry();
  QMargins frame(inner.left() - outerNow.left(), inner.top() - outerNow.top(), outerNow.right() - inner.right(),
                 outerNow.bottom() - inner.bottom());
  if (frame.isNull()) {
    // Not framed yet: room for a usual title bar and border.
    const int border = 4;
    frame = QMargins(border, style()->pixelMetric(QStyle::PM_TitleBarHeight) + 2 * border, border, border);
  }
  const QSize room(area.width() - frame.left() - frame.right(), area.height() - frame.top() - frame.bottom());
  const QSize wanted(std::min(width(), room.width()), std::min(height(), room.height()));
  if (wanted != size()) resize(wanted);
  QRect outer(QPoint(), wanted.grownBy(frame));
  outer.moveCenter(area.center());
  // QRect::right() is left + width - 1, hence the + 1: in an area from 0 to 1023 a frame 643 wide
  // may start at 381 at most. The outer max wins if both limits cannot hold, which keeps the left
  // edge visible, and the top edge in the next line.
  outer.moveLeft(std::max(area.left(), std::min(outer.left(), area.right() - outer.width() + 1)));
  outer.moveTop(std::max(area.top(), std::min(outer.top(), area.bottom() - outer.height() + 1)));
  // move() places the frame once the frame is known, the window itself before.
  move(outer.topLeft() + QPoint(frame.left(), frame.top()) - (geometry().topLeft() - pos()));
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  // The list's own area gets its size after the window's resize event, at
  // the first show too: the columns follow it.
  if (watched == InfoList->viewport() && event->type() == QEvent::Resize) FormResize();
  // Told once the paint that shows the rows is over.
  if (watched == InfoList->viewport() && event->type() == QEvent::Paint && !FReportPainted) {
    // ReadReport clears the flag when it has put in new rows. So one signal follows a report, and
    // later repaints send none.
    FReportPainted = true;
    QMetaObject::invokeMethod(this, &TMainForm::ReportShown, Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, event);
}

// The value column gets what the field column leaves, less 20 pixels. With 617 pixels in all and a
// field column of 200 it is 397 wide.
void TMainForm::FormResize() {
  InfoList->setColumnWidth(0, FieldColumnWidth);
  InfoList->setColumnWidth(1, InfoList->viewport()->width() - FieldColumnWidth - 20);
}

void TMainForm::sButton1Click() { close(); }

// A row without a value is drawn bold and underlined. That covers the section titles, which have
// no colon, and also a field with nothing at all after its colon.
void TMainForm::InfoListAdvancedCustomDrawItem(const QTreeWidgetItem* Item, QFont& Font) const {
  const bool heading = Item->text(1).isEmpty();
  Font.setBold(heading);
  Font.setUnderline(heading);
}

// --- pipe messages -------------------------------------------------------------

void TMainForm::PipeClient1PipeMessage(TPipeComponent*, HPIPE, TStream* Stream) {
  if (!Stream) return;
  Stream->SetPosition(0);
  // The message is UTF-16 text, low byte first. Rounding down to an even size drops a stray last
  // byte: 9 bytes are read as 8, or 4 characters.
  const QByteArray bytes = Stream->ReadBytes(Stream->Size() / 2 * 2);
  QString text(bytes.size() / 2, Qt::Uninitialized);
  for (qsizetype i = 0; i < text.size(); ++i) text[i] = QChar(qFromLittleEndian<quint16>(bytes.constData() + 2 * i));

  // The tests are case-sensitive and leave out the colon, which RemoveFirst takes off later. No
  // keyword begins with another, so their order does not matter.
  if (text.startsWith(u"Skin")) {
    const QString v = RemoveFirst(text, QStringLiteral("Skin:"));
    if (v != u"none") {
      sSkinManager1->BeginUpdate();  // one repaint for both
      sSkinManager1->SetActive(true);
      sSkinManager1->SetSkinName(v);
      sSkinManager1->EndUpdate();
    } else {
      sSkinManager1->SetActive(false);
    }
  } else if (text.startsWith(u"Hue")) {
    SetSkinInteger(text, QStringLiteral("Hue:"), &TSkinManager::SetHueOffset);
  } else if (text.startsWith(u"Brig")) {
    SetSkinInteger(text, QStringLiteral("Brig:"), &TSkinManager::SetBrightness);
  } else if (text.startsWith(u"Sat")) {
    SetSkinInteger(text, QStringLiteral("Sat:"), &TSkinManager::SetSaturation);
  } else if (text.startsWith(u"Active")) {
    raise();
    activateWindow();
  } else if (text.startsWith(u"Quorrel")) {
    const QString p = RemoveFirst(text, QStringLiteral("Quorrel:"));
    // The number LoadMediaReport is about to give this request. If it is 5 and another path
    // arrives during the load, the counter reaches 6. The inner call then sets the edit, and this
    // one leaves it alone.
    const quint64 ticket = FReportRequests + 1;
    LoadMediaReport(p);
    // A path that arrived during this load is the one the edit shows.
    if (FReportRequests == ticket) FilePathEdit->setText(p);
  }
  // Anything else (the tag editor's "File:" messages) is not for us.
}

// "Hue:40" passes 40 to the setter. If the rest is not an integer, a box says so and the setter is
// not called, so the old setting stays.
void TMainForm::SetSkinInteger(const QString& text, const QString& prefix, void (TSkinManager::*setter)(int)) {
  const QString rest = RemoveFirst(text, prefix);
  int32_t value = 0;
  if (!TryStrToInt(rest, value)) {
    MessageBox(this, QStringLiteral("'%1' is not a valid integer value").arg(rest), kTitle, TMsgIcon::Error);
    return;
  }
  (sSkinManager1->*setter)(value);
}

// --- the report ------------------------------------------------------------------

void TMainForm::FilePathEditAfterDialog(QObject*, QString& Name, bool& Action) {
  // The same check as for a pipe message. Here a false Action keeps ExecuteDialog from setting its
  // own, older name.
  const quint64 ticket = FReportRequests + 1;
  LoadMediaReport(Name);
  if (FReportRequests != ticket) Action = false;  // keep the newer path in the edit
}

// Only the outermost call reads. A call that comes during a read just leaves its path and returns
// before that path is loaded. There is one place for it, so if B and then C arrive while A is
// read, B is skipped and C is read next.
void TMainForm::LoadMediaReport(const QString& path) {
  ++FReportRequests;
  if (FLoading) {
    FPendingPath = path;
    return;
  }
  FLoading = true;
  std::optional<QString> next = path;
  while (next) {
    const QString current = *next;
    // Emptied before the read, so a path found there afterwards can only have come during it.
    FPendingPath.reset();
    ReadReport(current);
    next = FPendingPath;
  }
  FLoading = false;
}

// No value means that the library is not loaded or the path is not a regular file. A null string
// means that MediaInfo gave no handle. Anything else is the report. main calls this on a worker
// thread, so it must not touch a widget.
std::optional<QString> TMainForm::ReportOf(const QString& path) {
  // A FIFO or a device would block MediaInfo's open.
  if (!MediaInfoDLL_Loaded() || !IsRegularFile(path)) return std::nullopt;
  MediaInfoHandle handle = MediaInfo_New();
  if (!handle) return QString();
  MediaInfo_Open(handle, path);
  MediaInfo_Option(nullptr, QStringLiteral("Complete"), QString());
  const QString report = MediaInfo_Inform(handle, 0);
  MediaInfo_Close(handle);
  MediaInfo_Delete(handle);
  return report;
}

// Keeps the report for its path and then goes the usual way, so that counting, waiting and filling
// the list work as for any other path. ReadReport finds it there and does not read the file again.
void TMainForm::ShowPreparedReport(const QString& path, const std::optional<QString>& report) {
  FPrepared = {path, report};
  LoadMediaReport(path);
}

void TMainForm::ReadReport(const QString& path) {
  if (!FMediaInfoLoaded) return;
  std::optional<QString> read;
  // A prepared report serves only the path it was made for.
  if (FPrepared && FPrepared->first == path)
    read = FPrepared->second;
  else
    read = ReportOf(path);
  // Dropped after one use, or when another path came first. A later request for the same file
  // reads it afresh.
  FPrepared.reset();
  // Without a value the list and the title stay as they were, so a mistyped path does not wipe the
  // report on show.
  if (!read) return;
  // A null string clears the list below. An empty one that is not null is still a report, only
  // without rows.
  if (!read->isNull()) {
    const QString& report = *read;
    // Once per report, not per row: messages that came during the read
    // (a newer path waits its turn).
    QCoreApplication::processEvents();
    // Done after the events, so the old rows stay visible while they are handled.
    InfoList->clear();

    QString normalised = report;
    // "\r\n" must go first; otherwise each one would turn into two line breaks.
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    QStringList lines = normalised.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty() && normalised.endsWith(u'\n')) lines.removeLast();
    // The rows go in at once, and the list paints them once.
    QList<QTreeWidgetItem*> items;
    items.reserve(lines.size());
    for (const QString& line : lines) {
      // Only the first colon separates. "Duration : 1:02:03" gives the field "Duration" and the
      // value " 1:02:03", whose leading space stays until ExportText trims it.
      const qsizetype colon = line.indexOf(u':');
      if (colon < 0) {
        // A line without a colon is a section title. Its empty value is what makes the delegate
        // draw it as a heading.
        if (!line.isEmpty()) items.append(NewRow(line, QString()));
      } else {
        items.append(NewRow(Trim(line.left(colon)), line.mid(colon + 1)));
      }
    }
    InfoList->setUpdatesEnabled(false);
    InfoList->addTopLevelItems(items);
    InfoList->setUpdatesEnabled(true);
    // Cleared only now that the rows are in, so that the next paint of the list is one that shows
    // them.
    FReportPainted = false;
  } else {
    InfoList->clear();
  }
  // Set for a null report too. For /a/clip.mkv it reads "clip.mkv - Quorrel".
  setWindowTitle(QFileInfo(path).fileName() + QStringLiteral(" - ") + kTitle);
}

QTreeWidgetItem* TMainForm::NewRow(const QString& field, const QString& value) {
  return new QTreeWidgetItem(QStringList{field, value});  // the list takes it
}

// Takes the rows from the list itself, so an export holds what the window shows, in the same
// order.
QList<QPair<QString, QString>> TMainForm::Rows() const {
  QList<QPair<QString, QString>> rows;
  rows.reserve(InfoList->topLevelItemCount());
  for (int i = 0; i < InfoList->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = InfoList->topLevelItem(i);
    rows.append({item->text(0), item->text(1)});
  }
  return rows;
}

// --- export ------------------------------------------------------------------------

QString TMainForm::ChangeFileExt(const QString& fileName, const QString& extension) {
  // A dot counts only after the last slash. "/a/clip.mkv" becomes "/a/clip.txt", while "/a.b/clip"
  // has no extension and becomes "/a.b/clip.txt". Without either character both positions are -1
  // and the extension is added.
  const qsizetype slash = fileName.lastIndexOf(u'/');
  const qsizetype dot = fileName.lastIndexOf(u'.');
  if (dot > slash) return fileName.left(dot) + extension;
  return fileName + extension;
}

namespace {

// A CSV field that holds the separator, a quote or a line break is quoted,
// its quotes doubled, so that every reader sees two fields a row.
QString CsvField(const QString& text) {
  if (!text.contains(u';') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r')) return text;
  QString quoted = text;
  // The text a;"b" comes out as "a;""b""".
  quoted.replace(u'"', QStringLiteral("\"\""));
  return u'"' + quoted + u'"';
}

}  // namespace

// Starts with the UTF-8 byte order mark, by which other programs recognise the encoding. A field
// "Format" with the value " AVC" becomes Format;AVC in CSV and Format:AVC in text. A heading keeps
// its separator with nothing after it.
QByteArray TMainForm::ExportText(const QList<QPair<QString, QString>>& rows, bool csv) {
  const QByteArray eol("\r\n");
  QByteArray out("\xEF\xBB\xBF");
  if (csv) out += "Field;Value" + eol;
  for (const auto& [field, value] : rows) {
    const QString line = csv ? CsvField(Trim(field)) + u';' + CsvField(Trim(value)) : Trim(field) + u':' + Trim(value);
    out += line.toUtf8() + eol;
  }
  return out;
}

// Returns whether to write CSV and puts the final name in fileName. With the text filter "a.CSV"
// stays and gives CSV, and "a" becomes "a.txt". With the CSV filter "a.mkv" becomes "a.csv".
bool TMainForm::ExportFormat(const QString& chosen, bool csvFilter, QString& fileName) {
  // A typed ".txt" or ".csv" wins over the filter; any other name gets the
  // filter's extension.
  const QString suffix = QFileInfo(chosen).suffix();
  if (suffix.compare(u"csv", Qt::CaseInsensitive) == 0 || suffix.compare(u"txt", Qt::CaseInsensitive) == 0) {
    fileName = chosen;
    return suffix.compare(u"csv", Qt::CaseInsensitive) == 0;
  }
  fileName = ChangeFileExt(chosen, csvFilter ? QStringLiteral(".csv") : QStringLiteral(".txt"));
  return csvFilter;
}

QFileDialog* TMainForm::EnsureExportDialog() {
  // Made when first needed: a file dialog lists and watches its folder.
  if (!ExportDialog) {
    ExportDialog = new QFileDialog(this);
    ExportDialog->setObjectName(QStringLiteral("ExportDialog"));
    ExportDialog->setOption(QFileDialog::DontUseNativeDialog);
    ExportDialog->setAcceptMode(QFileDialog::AcceptSave);
    ExportDialog->setFileMode(QFileDialog::AnyFile);
    // The order matters: ExportBtnClick takes the filter at index 1 for CSV.
    ExportDialog->setNameFilters({QStringLiteral("Text Files (*.txt)"), QStringLiteral("CSV Files (*.csv)")});
  }
  return ExportDialog;
}

void TMainForm::ExportBtnClick() {
  // Without rows there is nothing to write, so no dialog opens.
  if (InfoList->topLevelItemCount() < 1) return;
  EnsureExportDialog();
  if (ExportDialog->exec() != QDialog::Accepted || ExportDialog->selectedFiles().isEmpty()) return;
  const QString chosen = ExportDialog->selectedFiles().first();
  QString fileName;
  const bool csv =
      ExportFormat(chosen, ExportDialog->nameFilters().indexOf(ExportDialog->selectedNameFilter()) == 1, fileName);
  // The dialog asked about the chosen name only.
  if (fileName != chosen && QFileInfo::exists(fileName) &&
      MessageBox(this, QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(fileName),
                 QStringLiteral("Question"), TMsgIcon::Question, TMsgButtons::YesNo) != TMsgResult::Yes)
    return;
  if (!ExportTo(fileName, csv))
    MessageBox(this, QStringLiteral("Cannot create file \"%1\".").arg(fileName), QStringLiteral("Error"),
               TMsgIcon::Error);
}

bool TMainForm::ExportTo(const QString& fileName, bool csv) {
  // Asked before writing, as the file exists in any case afterwards.
  const bool existed = QFileInfo::exists(fileName);
  if (!ReplaceFileContentFresh(fileName, ExportText(Rows(), csv))) return false;
  // The umask can only be read by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the new file gets 0644. The mode of a file that was there before is not changed here.
  if (!existed) {
    // A new file gets the usual mode, not the temporary file's 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(QFile::encodeName(ResolveTarget(fileName)).constData(), 0666 & ~mask);
  }
  return true;
}
