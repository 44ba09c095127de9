#include "player/UnitSearch.h"

#include "player/UnitWindowHosts.h"
#include "player/UtilFuncs.h"
#include "platform/core/TextUtils.h"
#include "platform/win/Windows.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

TSearchForm* SearchForm = nullptr;

namespace {
constexpr int kDurationWidth = 80;
// The loop handles messages this often: with a preemption on a busy
// machine, the window still never waits two frames (33 ms).
constexpr int kSearchMessagesMs = 15;
// The rows found so far reach the list this often: each batch makes the
// list lay out all its rows again.
constexpr int kSearchRowsMs = 100;

// Whether the locale upper-cases the ASCII letters as plain ASCII does
// (the Turkish dotted i does not): then ASCII text and an ASCII query can
// be compared on their bytes.
bool AsciiUpperIsPlain(const QLocale& locale) {
  return locale.toUpper(QStringLiteral("abcdefghijklmnopqrstuvwxyz")) == QLatin1String("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

bool IsAscii(QByteArrayView text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return uchar(c) < 0x80; });
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// upper is in upper case already.
bool ContainsAsciiUpper(QByteArrayView text, QByteArrayView upper) {
  for (qsizetype i = 0; i + upper.size() <= text.size(); ++i) {
    qsizetype k = 0;
    while (k < upper.size() && AsciiUpper(text[i + k]) == upper[k]) ++k;
    if (k == upper.size()) return true;
  }
  return false;
}
}  // namespace

// The result list's rows: only the row numbers in FResultsList, the
// texts made from the entry or station when drawn.  A hundred thousand
// results then reach the list, and leave it, without a pause of the
// window.
class TSearchResults : public QAbstractTableModel {
 public:
  explicit TSearchResults(TSearchForm& form) : QAbstractTableModel(&form), FForm(form) {}
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : FShown; }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= FShown) return {};
    if (role == Qt::DisplayRole) return FForm.ResultText(index.row(), index.column());
    if (role == Qt::TextAlignmentRole && index.column() == 1) return int(Qt::AlignCenter);
    return {};
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == 0 ? QStringLiteral("Title") : QStringLiteral("Duration");
  }
  // The results found so far are shown.
  void Show(int count) {
    if (count <= FShown) return;
    beginInsertRows({}, FShown, count - 1);
    FShown = count;
    endInsertRows();
  }
  void Clear() {
    beginResetModel();
    FShown = 0;
    endResetModel();
  }

 private:
  TSearchForm& FForm;
  int FShown = 0;  // rows of FResultsList in the list
};

TSearchMatcher::TSearchMatcher(const QString& query)
    : FLocale(QLocale::system()), FQuery(FLocale.toUpper(Trim(query))) {
  const bool ascii = !FQuery.isEmpty() &&
                     std::all_of(FQuery.begin(), FQuery.end(), [](QChar c) { return c.unicode() < 0x80; }) &&
                     AsciiUpperIsPlain(FLocale);
  if (ascii) FAsciiQuery = FQuery.toLatin1();
}

// An empty query would be contained in every text.
bool TSearchMatcher::Matches(const QString& text) const {
  return !FQuery.isEmpty() && FLocale.toUpper(text).contains(FQuery);
}

bool TSearchMatcher::MatchesEntry(const TPlayItem& e) const {
  using T = TPlayItem::TText;
  // Most entry texts are ASCII: they are matched without being decoded.
  const auto field = [&](T which) {
    const QByteArrayView bytes = e.Utf8(which);
    if (!FAsciiQuery.isEmpty() && IsAscii(bytes)) return ContainsAsciiUpper(bytes, FAsciiQuery);
    return Matches(e.Text(which));
  };
  return field(T::Title) || field(T::Artist) || field(T::Album) || field(T::FullFileName);
}

TSearchForm::TSearchForm(QWidget* parent, TSearchHost* host)
    : QWidget(parent, Qt::Tool), FHost(host), FResults(new TSearchResults(*this)) {
  setObjectName(QStringLiteral("SearchForm"));
  setWindowTitle(QStringLiteral("Search"));
  resize(520, 420);
  auto* rows = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("Query:"), this));
  QueryEdit = new QLineEdit(this);
  QueryEdit->setObjectName(QStringLiteral("QueryEdit"));
  QueryEdit->installEventFilter(this);
  top->addWidget(QueryEdit, 1);
  SearchBtn = new QPushButton(QStringLiteral("Search"), this);
  SearchBtn->setObjectName(QStringLiteral("SearchBtn"));
  top->addWidget(SearchBtn);
  rows->addLayout(top);

  ResultsList = new QTreeView(this);
  ResultsList->setObjectName(QStringLiteral("ResultsList"));
  ResultsList->setModel(FResults);
  ResultsList->setHeaderHidden(true);
  ResultsList->setRootIsDecorated(false);
  ResultsList->setUniformRowHeights(true);
  ResultsList->setSelectionBehavior(QAbstractItemView::SelectRows);
  ResultsList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ResultsList->header()->setStretchLastSection(false);
  ResultsList->header()->resizeSection(1, kDurationWidth);
  ResultsList->viewport()->installEventFilter(this);
  rows->addWidget(ResultsList, 1);
  ListMenu = new QMenu(this);
  ListMenu->setObjectName(QStringLiteral("ListMenu"));
  QAction* add = ListMenu->addAction(QStringLiteral("Add to queue"));
  add->setObjectName(QStringLiteral("A1"));
  ResultsList->setContextMenuPolicy(Qt::CustomContextMenu);

  chkCloseOnPlayBtn = new QCheckBox(QStringLiteral("Close this window if a result is selected to play"), this);
  chkCloseOnPlayBtn->setObjectName(QStringLiteral("chkCloseOnPlayBtn"));
  chkCloseOnPlayBtn->setChecked(true);
  rows->addWidget(chkCloseOnPlayBtn);
  ResultsLbl = new QLabel(this);
  ResultsLbl->setObjectName(QStringLiteral("ResultsLbl"));
  rows->addWidget(ResultsLbl);

  connect(SearchBtn, &QPushButton::clicked, this, &TSearchForm::SearchBtnClick);
  connect(ResultsList, &QTreeView::clicked, this, [this] { ResultsListClick(); });
  connect(ResultsList, &QTreeView::doubleClicked, this, [this] { ResultsListDblClick(); });
  connect(ResultsList, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { ListMenu->popup(ResultsList->viewport()->mapToGlobal(p)); });
  connect(add, &QAction::triggered, this, &TSearchForm::A1Click);
}

void TSearchForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FormShow();
}

void TSearchForm::FormShow() {
  if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
  raise();
  activateWindow();
  QueryEdit->setFocus();
}

void TSearchForm::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

void TSearchForm::FormClose() {
  FResults->Clear();
  FResultsList.clear();
  QueryEdit->clear();
  ResultsLbl->clear();
  if (FHost) FHost->EnableMainWindow(true);
}

void TSearchForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FormResize();
}

void TSearchForm::FormResize() {
  ResultsList->header()->resizeSection(0, ResultsList->viewport()->width() - kDurationWidth - 20);
}

void TSearchForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool TSearchForm::eventFilter(QObject* watched, QEvent* event) {
  // The list's own area gets its size after the window's resize event, at
  // the first show too: the columns follow it.
  if (watched == ResultsList->viewport() && event->type() == QEvent::Resize) FormResize();
  if (watched == QueryEdit) {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        SearchBtnClick();
        return true;
      }
    } else if (event->type() == QEvent::Enter && isEnabled() && isVisible()) {
      QueryEdit->setFocus();
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TSearchForm::FlushResults() { FResults->Show(int(FResultsList.size())); }

// The caption and duration as they were when found: while the window is
// open the main window is disabled, so its rows and stations stay.  A row
// taken away by a closing program shows empty.
QString TSearchForm::ResultText(int row, int column) const {
  if (!FHost || row < 0 || row >= int(FResultsList.size())) return {};
  const int32_t index = FResultsList[size_t(row)];
  if (FResultsType == TSearchType::stmusic) {
    const TPlayItemList* list = FHost->SelectedPlaylist();
    if (!list || index >= int32_t(list->size())) return {};
    const TPlayItem& e = *(*list)[size_t(index)];
    return column == 0 ? e.Artist() + QStringLiteral(" - ") + e.Album() + QStringLiteral(" - ") + e.Title()
                       : e.DurationStr();
  }
  const std::vector<TRadioStation>* stations = FHost->Stations();
  if (!stations || index >= int32_t(stations->size())) return {};
  const TRadioStation& s = (*stations)[size_t(index)];
  return column == 0 ? s.Name + QStringLiteral(" - ") + QString::fromUtf8(s.URL) : QStringLiteral("00:00:00.000");
}

void TSearchForm::SearchBtnClick() {
  if (!FHost || QueryEdit->text().isEmpty()) return;
  const TSearchMatcher matcher(QueryEdit->text());
  FResults->Clear();
  FResultsList.clear();
  FResultsType = SearchType;
  ResultsLbl->clear();
  ResultsList->setUpdatesEnabled(false);
  // Messages are handled often, not per row: the sound layer's
  // end-of-track message still gets through, and the results go into the
  // list in a few batches instead of one row at a time.
  TEventPacer pacer(kSearchMessagesMs);
  TEventPacer listing(kSearchRowsMs);
  if (SearchType == TSearchType::stmusic) {
    const TPlayItemList* list = FHost->SelectedPlaylist();
    for (size_t row = 0; list && row < list->size(); ++row) {
      if (pacer.Due()) {
        if (listing.Due()) FlushResults();
        ProcessPendingMessages();
        QCoreApplication::processEvents();
        // The main window is disabled, but a closing program may still take
        // the list away.
        list = FHost->SelectedPlaylist();
        if (!list || row >= list->size()) break;
      }
      if (matcher.MatchesEntry(*(*list)[row])) FResultsList.push_back(int32_t(row));
    }
  } else {
    const std::vector<TRadioStation>* stations = FHost->Stations();
    for (size_t i = 0; stations && i < stations->size(); ++i) {
      if (pacer.Due()) {
        if (listing.Due()) FlushResults();
        ProcessPendingMessages();
        QCoreApplication::processEvents();
        stations = FHost->Stations();
        if (!stations || i >= stations->size()) break;
      }
      const TRadioStation& s = (*stations)[i];
      if (matcher.Matches(s.Name) || matcher.Matches(QString::fromUtf8(s.URL))) FResultsList.push_back(int32_t(i));
    }
  }
  FlushResults();
  ResultsList->setUpdatesEnabled(true);
  ResultsLbl->setText(QStringLiteral("  Found: ") + QString::number(FResults->rowCount()));
}

int32_t TSearchForm::SelectedResult() const {
  const QModelIndexList selected = ResultsList->selectionModel()->selectedRows();
  if (selected.isEmpty()) return -1;
  const int row = selected.first().row();
  return row >= 0 && row < int(FResultsList.size()) ? FResultsList[size_t(row)] : -1;
}

void TSearchForm::ResultsListClick() {
  const int32_t index = SelectedResult();
  if (!FHost || index < 0) return;
  if (SearchType == TSearchType::stmusic)
    FHost->ScrollToItem(index);
  else
    FHost->SelectStationRow(index);
}

void TSearchForm::ResultsListDblClick() {
  const int32_t index = SelectedResult();
  if (!FHost || index < 0) return;
  if (SearchType == TSearchType::stmusic) {
    if (index >= FHost->PlayListRowCount()) return;
    FHost->PlayFoundRow(index);
  } else {
    const std::vector<TRadioStation>* stations = FHost->Stations();
    if (!stations || index >= int32_t(stations->size())) return;
    FHost->PlayFoundStation(index);
  }
  if (chkCloseOnPlayBtn->isChecked()) close();
}

void TSearchForm::A1Click() {
  const int32_t row = SelectedResult();
  if (!FHost || SearchType != TSearchType::stmusic || row < 0 || row >= FHost->PlayListRowCount()) return;
  FHost->QueueFoundRow(row);
}
