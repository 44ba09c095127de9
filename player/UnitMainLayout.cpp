// The controls, menus and pop-up menus of the main window, the panel
// toggles and view switches, the resize handlers and the focus family.
#include "player/UnitAbout.h"
#include "player/UnitEQ.h"
#include "player/UnitLog.h"
#include "player/UnitMain.h"
#include "player/UnitMainMenus.h"
#include "player/UnitMainViews.h"
#include "player/UnitMainWiring.h"
#include "player/UnitSettings.h"
#include "platform/ui/GlyphIcon.h"
#include "platform/ui/TitleWidth.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSet>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

namespace {
// Names the object and returns it, so creating, naming and storing fit in one expression. The
// names are more than labels: kFocusOnEnter and the menu checks look objects up by them, so a
// renamed control can silently lose its behaviour.
template <typename T>
T* Named(T* w, const char* name) {
  w->setObjectName(QLatin1String(name));
  return w;
}

// The hint is also what TOverflowRow shows as the menu text once the button no longer fits, so a
// button put in that row needs one.
QPushButton* Button(QWidget* parent, const char* name, const QString& text, const QString& hint) {
  auto* b = Named(new QPushButton(text, parent), name);
  b->setToolTip(hint);
  return b;
}

QAction* Item(QMenu* menu, const char* name, const QString& text, const QKeySequence& shortcut = {}) {
  auto* a = menu->addAction(text);
  a->setObjectName(QLatin1String(name));
  if (!shortcut.isEmpty()) a->setShortcut(shortcut);
  return a;
}

QBoxLayout* Tight(QBoxLayout* layout) {
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  return layout;
}

// A button may shrink to its text plus a little room, below the style's
// wide default, when its bar has no more room.
void Compact(QPushButton* b) {
  // With a text 30 pixels wide and an average character of 6, the minimum is 30 + 12 + 8 = 50. It
  // is measured once, so a text or font set later needs another call.
  const QFontMetrics metrics(b->font());
  b->setMinimumWidth(metrics.horizontalAdvance(b->text()) + 2 * metrics.averageCharWidth() + 8);
}

// Room for some fifteen letters of the title at its least: enough to read
// what plays as it scrolls by.
int InfoPanelLeastWidth(const QFont& titleFont) { return 18 * QFontMetrics(titleFont).averageCharWidth(); }

// A drop-down list that asks for room for its longest entry, and makes do
// with about chars letters where its bar has no more room.
void Shrinkable(QComboBox* list, int chars) {
  // The least width is measured while the list sizes itself by a number of characters instead of
  // by its entries; that works on a list still empty, as LyricSourceList is. Then the policy goes
  // back, so the preferred width again follows the longest entry.
  list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  list->setMinimumContentsLength(chars);
  const int least = list->minimumSizeHint().width();
  list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // An explicit minimum wins over the (whole-entry) minimum hint in layouts.
  list->setMinimumWidth(least);
}

// Only the page shown counts towards a page control's size: the others are
// given no size of their own until they are shown.
void SizeByShownPage(QTabWidget* pages) {
  const auto update = [pages] {
    for (int i = 0; i < pages->count(); ++i) {
      QWidget* page = pages->widget(i);
      const auto policy = i == pages->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored;
      page->setSizePolicy(policy, policy);
    }
    // Tells the layout around the page control that its size hints have changed; otherwise the old
    // sizes could stay in use until something else caused a new layout.
    pages->updateGeometry();
  };
  // The first run covers the pages added so far, so the tabs have to be in place before the call.
  // A page added later keeps its own size policy until the shown page next changes.
  update();
  QObject::connect(pages, &QTabWidget::currentChanged, pages, update);
}

// A row of controls that gives up room from its right end first: what no
// longer fits is hidden and reached through a "More" button at the end of
// the row (a button is clicked, a drop-down list becomes a submenu).
class TOverflowRow : public QWidget {
 public:
  explicit TOverflowRow(QWidget* parent) : QWidget(parent) {
    FMore = Named(new QPushButton(QStringLiteral("\u2026"), this), "TopBarMoreBtn");
    FMore->setToolTip(QStringLiteral("More"));
    FMore->hide();
  }

  // Takes the widget over from its former parent. The order of the calls is the order from left to
  // right, and the last one added is the first to give way.
  void Add(QWidget* w) {
    w->setParent(this);
    FItems << w;
  }
  // Call it after the last Add, because just the buttons already in FItems get the height. A
  // drop-down list keeps its own height and is centred by Place.
  void SetHeight(int height) {
    setFixedHeight(height);
    for (QWidget* w : FItems)
      if (qobject_cast<QPushButton*>(w)) w->setFixedHeight(height);
    FMore->setFixedSize(FMore->fontMetrics().horizontalAdvance(FMore->text()) + 24, height);
  }

  QSize sizeHint() const override { return QSize(RowWidth(false, int(FItems.size())), height()); }
  // Allows shrinking until just the More button is left, which lets the info panel beside the row
  // hold its minimum width.
  QSize minimumSizeHint() const override { return QSize(FMore->width(), height()); }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    Place();
  }

 private:
  static constexpr int kSpacing = 4;

  static int WidthOf(const QWidget* w, bool least) {
    return least ? std::max(w->minimumWidth(), w->minimumSizeHint().width()) : w->sizeHint().width();
  }
  // The width of the first n items side by side.
  int RowWidth(bool least, int n) const {
    // Counts the spacing between items but not after the last: widths 60, 50 and 40 give 60 + 54 +
    // 44 = 158, and n of 0 gives 0.
    int total = 0;
    for (int i = 0; i < n; ++i) total += WidthOf(FItems[i], least) + (i > 0 ? kSpacing : 0);
    return total;
  }

  // Tries three steps in turn: all items at preferred width, all at least width, and then as many
  // as fit beside the More button, again at least width. The row has no layout of its own, so this
  // has to run on each change of size.
  void Place() {
    const int n = int(FItems.size());
    const bool least = RowWidth(false, n) > width();
    int shown = n;
    if (RowWidth(least, n) > width()) {
      // Counts up from none, keeping room for the More button at each step. With least widths 80,
      // 40, 50, 40 and 30 in a row 200 wide and a More button of 30, all five need 256; two need
      // 124 + 34 = 158 and three need 178 + 34 = 212, so two stay.
      shown = 0;
      while (shown < n && RowWidth(true, shown + 1) + kSpacing + FMore->width() <= width()) ++shown;
    }
    int x = 0;
    for (int i = 0; i < n; ++i) {
      QWidget* w = FItems[i];
      w->setVisible(i < shown);
      if (i >= shown) continue;
      const int wide = WidthOf(w, least);
      // The preferred height, held between the item's minimum and the smaller of the row's height
      // and the item's maximum. std::clamp demands that the lower bound doesn't exceed the upper,
      // so no item may insist on more height than the row has. A list 24 high in a row of 52 lands
      // at y = 14.
      const int high = std::clamp(w->sizeHint().height(), w->minimumHeight(), std::min(height(), w->maximumHeight()));
      w->setGeometry(x, (height() - high) / 2, wide, high);
      x += wide + kSpacing;
    }
    FMore->setVisible(shown < n);
    FMore->move(width() - FMore->width(), 0);
    // Has to follow the loop, because FillMenu goes by visibility. It runs just when the number of
    // items shown has changed, as resizing calls Place again and again; FShown starts at -1, so
    // the first overflow fills the menu whatever its count.
    if (shown < n && shown != FShown) FillMenu();
    FShown = shown;
  }

  // The menu is made when something first gives way, so that it never
  // stands empty.
  void FillMenu() {
    // Rebuilds the menu from the items now hidden. Place calls it when items give way, and the
    // menu calls it again just before it opens.
    QMenu* menu = FMore->menu();
    if (!menu) {
      menu = new QMenu(FMore);
      FMore->setMenu(menu);
      connect(menu, &QMenu::aboutToShow, this, [this] { FillMenu(); });  // the list's choice as it is now
    }
    // clear() below removes the actions, but the submenus remain children of the menu and would
    // pile up with each refill. deleteLater frees them once control is back in the event loop.
    for (QMenu* choices : menu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) choices->deleteLater();
    menu->clear();
    for (QWidget* w : FItems) {
      // isVisible is false for every item while the window itself is hidden, so a fill at that
      // time lists them all; the refill before the menu opens corrects that.
      if (w->isVisible()) continue;
      if (auto* button = qobject_cast<QPushButton*>(w)) {
        // click() goes through the hidden button itself, so what is connected to it runs
        // unchanged, and a disabled button ignores it.
        connect(menu->addAction(button->toolTip()), &QAction::triggered, button, &QPushButton::click);
      } else if (auto* list = qobject_cast<QComboBox*>(w)) {
        QMenu* choices = menu->addMenu(list->toolTip());
        auto* group = new QActionGroup(choices);
        for (int i = 0; i < list->count(); ++i) {
          QAction* a = choices->addAction(list->itemText(i));
          a->setCheckable(true);
          a->setChecked(i == list->currentIndex());
          group->addAction(a);
          // Setting the index on the real list keeps that list the one holder of the choice, and
          // its change signals go out as for a choice made there.
          connect(a, &QAction::triggered, list, [list, i] { list->setCurrentIndex(i); });
        }
      }
    }
  }

  QList<QWidget*> FItems;
  QPushButton* FMore;
  int FShown = -1;  // items shown at the last placing
};

// The controls whose entry gives the volume bar the focus.
constexpr const char* kFocusOnEnter[] = {
    "TopBarPnl", "sPanel5",  "InfoPanel", "InfoLabel",   "TitleLabel",    "PlayBtn",       "StopBtn",
    "PauseBtn",  "PrevBtn",  "NextBtn",   "EQBtn",       "SearchBtn",     "SettingsBtn",   "LogsBtn",
    "ProgressPanel", "ProgressLabel", "ProgressCountLabel"};

// Each part of the window builds its controls into the form's members.
void BuildTopBar(TMainForm& f, QWidget* parent) {
  f.TopBarPnl = Named(new QWidget(parent), "TopBarPnl");
  f.TopBarPnl->setFixedHeight(80);
  auto* outer = Tight(new QHBoxLayout(f.TopBarPnl));
  auto* left = Tight(new QVBoxLayout);
  auto* top = Tight(new QHBoxLayout);
  // Holds addresses of the form's members, so the loop can store each new button where the rest of
  // the program looks for it.
  const struct {
    QPushButton** button;
    const char* name;
    TGlyph icon;
    const char* hint;
  } playback[] = {{&f.PlayBtn, "PlayBtn", TGlyph::Play, "Play"},
                  {&f.StopBtn, "StopBtn", TGlyph::Stop, "Stop"},
                  {&f.PauseBtn, "PauseBtn", TGlyph::Pause, "Pause"},
                  {&f.PrevBtn, "PrevBtn", TGlyph::Previous, "Previous"},
                  {&f.NextBtn, "NextBtn", TGlyph::Next, "Next"}};
  for (const auto& p : playback) {
    *p.button = Button(f.TopBarPnl, p.name, QString(), QLatin1String(p.hint));
    // In the button's text colour, which the skins keep readable on its face.
    (*p.button)->setIcon(GlyphIcon(p.icon, *p.button, QPalette::ButtonText));
    (*p.button)->setIconSize(QSize(20, 20));
    (*p.button)->setFixedSize(50, 52);
    top->addWidget(*p.button);
  }
  f.InfoPanel = Named(new QWidget(f.TopBarPnl), "InfoPanel");
  auto* info = Tight(new QVBoxLayout(f.InfoPanel));
  f.TitleLabel = Named(new QLabel(f.InfoPanel), "TitleLabel");
  QFont titleFont = f.TitleLabel->font();
  titleFont.setBold(true);
  titleFont.setPixelSize(16);
  f.TitleLabel->setFont(titleFont);
  f.TitleLabel->setAlignment(Qt::AlignCenter);
  f.TitleLabel->setToolTip(QStringLiteral("Title - Album - Artist"));
  // The scroller rotates the text, so the label must not grow with it.
  f.TitleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Cut at its end with "…" where it does not fit; the whole line is its hint.
  f.InfoLabel = Named(new TElidedLabel(QString(), f.InfoPanel), "InfoLabel");
  f.InfoLabel->setAlignment(Qt::AlignCenter);
  info->addWidget(f.TitleLabel);
  info->addWidget(f.InfoLabel);
  top->addWidget(f.InfoPanel, 1);
  f.PlaybackOrderList = Named(new QComboBox(f.TopBarPnl), "PlaybackOrderList");
  f.PlaybackOrderList->addItems(
      {QStringLiteral("Normal"), QStringLiteral("Random"), QStringLiteral("Repeat Track"), QStringLiteral("Shuffle")});
  // Index 2 is "Repeat Track" in the list filled just above; changing the order of the entries
  // would change the starting choice.
  f.PlaybackOrderList->setCurrentIndex(2);
  f.PlaybackOrderList->setToolTip(QStringLiteral("Playback order"));
  // What plays keeps room to be read: the controls right of it give way.
  f.InfoPanel->setMinimumWidth(InfoPanelLeastWidth(titleFont));
  // The playback order is added first and so stays longest, while the Logs button, added last, is
  // the first to move into the menu.
  auto* tools = new TOverflowRow(f.TopBarPnl);
  tools->Add(f.PlaybackOrderList);
  f.EQBtn = Button(f.TopBarPnl, "EQBtn", QStringLiteral("EQ"), QStringLiteral("Equalizer Settings"));
  f.SearchBtn = Button(f.TopBarPnl, "SearchBtn", QStringLiteral("Search"), QStringLiteral("Search"));
  f.SettingsBtn = Button(f.TopBarPnl, "SettingsBtn", QStringLiteral("Settings"), QStringLiteral("Settings"));
  f.LogsBtn = Button(f.TopBarPnl, "LogsBtn", QStringLiteral("Logs"), QStringLiteral("Logs"));
  for (QPushButton* b : {f.EQBtn, f.SearchBtn, f.SettingsBtn, f.LogsBtn}) {
    Compact(b);
    tools->Add(b);
  }
  tools->SetHeight(52);
  top->addWidget(tools);
  left->addLayout(top);
  f.sPanel5 = Named(new QWidget(f.TopBarPnl), "sPanel5");
  auto* position = Tight(new QHBoxLayout(f.sPanel5));
  f.PositionBar = Named(new TTrackBar(Qt::Horizontal, false, f.sPanel5), "PositionBar");
  // The starting text doubles as the measure: the fixed width below is taken from it, so it has to
  // be as long as any time shown later.
  f.PositionLabel = Named(new QLabel(QStringLiteral("00:00:00/00:00:00/00:00:00"), f.sPanel5), "PositionLabel");
  QFont bold = f.PositionLabel->font();
  bold.setBold(true);
  f.PositionLabel->setFont(bold);
  // Wide enough for the longest time text in the bold font.
  f.PositionLabel->setFixedWidth(std::max(
      182, QFontMetrics(bold).horizontalAdvance(f.PositionLabel->text()) + 2 * QFontMetrics(bold).averageCharWidth()));
  f.PositionLabel->setAlignment(Qt::AlignCenter);
  position->addWidget(f.PositionBar, 1);
  position->addWidget(f.PositionLabel);
  left->addWidget(f.sPanel5);
  outer->addLayout(left, 1);
  f.VolumeBar = Named(new TTrackBar(Qt::Vertical, true, f.TopBarPnl), "VolumeBar");
  f.VolumeBar->setRange(0, 100);
  f.VolumeBar->setInvertedAppearance(true);  // 0 (loudest) at the top
  // Turns the keys and the wheel round with the picture, so that Page Up moves towards 0, the
  // upper end.
  f.VolumeBar->setInvertedControls(true);
  f.VolumeBar->setValue(50);
  f.VolumeBar->setFixedWidth(25);
  f.VolumeBar->setToolTip(QStringLiteral("100%"));
  outer->addWidget(f.VolumeBar);
}

// Builds the page without a parent; adding it to FuncPages hands it over. Both lists get their
// cells through lambdas that ask TrackList(), not from copies put in here.
QWidget* BuildMusicPage(TMainForm& f) {
  auto* page = new QWidget;
  auto* layout = Tight(new QVBoxLayout(page));
  f.QueueSplitter = Named(new QSplitter(Qt::Vertical, page), "QueueSplitter");
  f.QueueSplitter->setChildrenCollapsible(false);
  f.PlayList = Named(new QTreeView, "PlayList");
  // The lambda holds a reference to the form; as the model is the form's child, it doesn't outlive
  // it.
  f.PlayListItems = new TOwnerDataModel(
      {QStringLiteral("Artist"), QStringLiteral("Album"), QStringLiteral("Title"), QStringLiteral("Duration"),
       QStringLiteral("Bitrate"), QStringLiteral("Sample Rate"), QStringLiteral("Channels"), QStringLiteral("Codec")},
      [&f](int row, int column, int role) { return f.TrackList().PlayListData(row, column, role); }, &f);
  f.PlayList->setModel(f.PlayListItems);
  f.PlayList->setRootIsDecorated(false);
  f.PlayList->setUniformRowHeights(true);  // rows are never measured one by one
  f.PlayList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  f.PlayList->setSelectionBehavior(QAbstractItemView::SelectRows);
  f.PlayList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  f.PlayList->setAllColumnsShowFocus(true);
  f.PlayList->header()->setStretchLastSection(false);
  f.PlayList->header()->setSectionsMovable(false);
  const int widths[] = {200, 200, 200, 150, 150, 150, 150, 50};
  // One width for each of the eight columns above. The model must be set first, since the header
  // has no sections to resize before that.
  for (int i = 0; i < 8; ++i) f.PlayList->header()->resizeSection(i, widths[i]);
  f.QueueList = Named(new QTreeView, "QueueList");
  f.QueueListItems = new TOwnerDataModel(
      {QString(), QString()},
      [&f](int row, int column, int role) { return f.TrackList().QueueListData(row, column, role); }, &f);
  f.QueueList->setModel(f.QueueListItems);
  f.QueueList->setRootIsDecorated(false);
  f.QueueList->setUniformRowHeights(true);
  f.QueueList->setHeaderHidden(true);
  f.QueueList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  f.QueueList->setSelectionBehavior(QAbstractItemView::SelectRows);
  f.QueueList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  f.QueueList->header()->setStretchLastSection(false);
  // Column 1 is set to 100 here, and column 0 gets the rest in FormResize, which reads this width
  // back from the header.
  f.QueueList->header()->resizeSection(1, 100);
  f.QueueSplitter->addWidget(f.PlayList);
  f.QueueSplitter->addWidget(f.QueueList);
  // Extra height goes to the track list; the queue keeps its size when the window grows.
  f.QueueSplitter->setStretchFactor(0, 1);
  f.QueueSplitter->setStretchFactor(1, 0);
  f.QueueSplitter->setSizes({400, 120});
  layout->addWidget(f.QueueSplitter, 1);

  f.ShortcutPanel = Named(new QWidget(page), "ShortcutPanel");
  auto* shortcuts = Tight(new QHBoxLayout(f.ShortcutPanel));
  f.LeftPanelBtn = Button(f.ShortcutPanel, "LeftPanelBtn", QStringLiteral("<"), QStringLiteral("Hide left panel"));
  f.AddMenuBtn = Button(f.ShortcutPanel, "AddMenuBtn", QStringLiteral("+"), QStringLiteral("Add files menu"));
  f.RemoveMenuBtn = Button(f.ShortcutPanel, "RemoveMenuBtn", QStringLiteral("-"), QStringLiteral("Remove tracks menu"));
  f.SearchMenuBtn =
      Button(f.ShortcutPanel, "SearchMenuBtn", QStringLiteral("Search"), QStringLiteral("Search in playlist"));
  f.PlaylistMenuBtn =
      Button(f.ShortcutPanel, "PlaylistMenuBtn", QStringLiteral("Playlist"), QStringLiteral("Playlist menu"));
  f.RightPanelBtn = Button(f.ShortcutPanel, "RightPanelBtn", QStringLiteral(">"), QStringLiteral("Hide right panel"));
  // Checkable, so that the button can show whether its panel is hidden. BuildLayout lends it to
  // FPanels together with that panel and the matching menu item.
  f.LeftPanelBtn->setCheckable(true);
  f.RightPanelBtn->setCheckable(true);
  for (QPushButton* b :
       {f.LeftPanelBtn, f.AddMenuBtn, f.RemoveMenuBtn, f.SearchMenuBtn, f.PlaylistMenuBtn, f.RightPanelBtn})
    Compact(b);
  shortcuts->addWidget(f.LeftPanelBtn);
  shortcuts->addWidget(f.AddMenuBtn);
  shortcuts->addWidget(f.RemoveMenuBtn);
  shortcuts->addStretch(1);
  shortcuts->addWidget(f.SearchMenuBtn);
  shortcuts->addWidget(f.PlaylistMenuBtn);
  shortcuts->addWidget(f.RightPanelBtn);
  layout->addWidget(f.ShortcutPanel);
  return page;
}

QWidget* BuildRadioPage(TMainForm& f) {
  auto* page = new QWidget;
  auto* layout = Tight(new QVBoxLayout(page));
  f.RadioRecordPanel = Named(new QWidget(page), "RadioRecordPanel");
  auto* record = new TFlowLayout(f.RadioRecordPanel);
  f.RadioRecordFormatList = Named(new QComboBox(f.RadioRecordPanel), "RadioRecordFormatList");
  f.RadioRecordFormatList->addItems({QStringLiteral("Mp3"), QStringLiteral("Ogg Vorbis"), QStringLiteral("Opus"),
                                     QStringLiteral("AAC"), QStringLiteral("Without encode")});
  f.RadioRecordFormatList->setToolTip(QStringLiteral("Radio recording format"));
  f.RadioRecordModeList = Named(new QComboBox(f.RadioRecordPanel), "RadioRecordModeList");
  f.RadioRecordModeList->addItems(
      {QStringLiteral("Try to save each song seperately"), QStringLiteral("Save recording as a single long file")});
  f.RadioRecordModeList->setToolTip(QStringLiteral("File creation method"));
  f.RecordRadioBtn = Button(f.RadioRecordPanel, "RecordRadioBtn", QStringLiteral("Record"),
                            QStringLiteral("Start recording the radio you are listening"));
  f.StopRadioRecordBtn =
      Button(f.RadioRecordPanel, "StopRadioRecordBtn", QStringLiteral("Stop"), QStringLiteral("Stop radio recording"));
  f.StopRadioRecordBtn->setEnabled(false);
  f.RadioRecordingOptionsBtn =
      Button(f.RadioRecordPanel, "RadioRecordingOptionsBtn", QStringLiteral("Recording Options"),
             QStringLiteral("Recording options like bitrate and output location"));
  f.RadioRecordOutputFolderBtn = Button(f.RadioRecordPanel, "RadioRecordOutputFolderBtn", QStringLiteral("Folder"),
                                        QStringLiteral("Open recording save location"));
  // A label stays on the row of its list when the bar wraps.
  const auto labelled = [&f](const QString& caption, QComboBox* list) {
    // The list is made under RadioRecordPanel, but adding it to this row's layout moves it under
    // the pair, so the flow layout handles caption and list as one item.
    auto* pair = new QWidget(f.RadioRecordPanel);
    auto* row = Tight(new QHBoxLayout(pair));
    row->addWidget(new QLabel(caption, pair));
    row->addWidget(list);
    return pair;
  };
  // May shrink to the room of 16 characters, so its long entries don't force the whole page wide.
  Shrinkable(f.RadioRecordModeList, 16);
  record->addWidget(labelled(QStringLiteral("Format to save:"), f.RadioRecordFormatList));
  record->addWidget(labelled(QStringLiteral("Save method:"), f.RadioRecordModeList));
  for (QPushButton* b :
       {f.RecordRadioBtn, f.StopRadioRecordBtn, f.RadioRecordingOptionsBtn, f.RadioRecordOutputFolderBtn}) {
    Compact(b);
    record->addWidget(b);
  }
  layout->addWidget(f.RadioRecordPanel);
  f.RadioList = Named(new QTreeView(page), "RadioList");
  f.RadioListItems = new TOwnerDataModel(
      {QStringLiteral("Station Name"), QStringLiteral("Web Site"), QStringLiteral("Stream Adress")},
      [&f](int row, int column, int role) { return f.Radio().RadioListData(row, column, role); }, &f);
  f.RadioList->setModel(f.RadioListItems);
  f.RadioList->setRootIsDecorated(false);
  f.RadioList->setUniformRowHeights(true);
  f.RadioList->setSelectionBehavior(QAbstractItemView::SelectRows);
  f.RadioList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // FormResize gives the three columns equal shares, so the last one must not stretch by itself.
  f.RadioList->header()->setStretchLastSection(false);
  layout->addWidget(f.RadioList, 1);
  f.RadioConnectionBar = Named(new QProgressBar(page), "RadioConnectionBar");
  f.RadioConnectionBar->setTextVisible(false);
  f.RadioConnectionBar->hide();
  layout->addWidget(f.RadioConnectionBar);
  return page;
}

QWidget* BuildLyricPanel(TMainForm& f) {
  f.LyricPanel = Named(new QWidget, "LyricPanel");
  auto* layout = Tight(new QVBoxLayout(f.LyricPanel));
  f.LyricSourceList = Named(new QComboBox(f.LyricPanel), "LyricSourceList");
  Shrinkable(f.LyricSourceList, 10);
  layout->addWidget(f.LyricSourceList);
  auto* edits = Tight(new QHBoxLayout);
  f.LyricTitleEdit = Named(new QLineEdit(f.LyricPanel), "LyricTitleEdit");
  f.LyricArtistEdit = Named(new QLineEdit(f.LyricPanel), "LyricArtistEdit");
  edits->addWidget(new QLabel(QStringLiteral("Title:"), f.LyricPanel));
  edits->addWidget(f.LyricTitleEdit, 1);
  edits->addWidget(new QLabel(QStringLiteral("Artist:"), f.LyricPanel));
  edits->addWidget(f.LyricArtistEdit, 1);
  layout->addLayout(edits);
  auto* lyricButtons = Tight(new QHBoxLayout);
  f.ReloadLyricTitleBtn = Button(f.LyricPanel, "ReloadLyricTitleBtn", QStringLiteral("Reload"), QString());
  f.LyricSearchBtn = Button(f.LyricPanel, "LyricSearchBtn", QStringLiteral("Search"), QString());
  Compact(f.ReloadLyricTitleBtn);
  Compact(f.LyricSearchBtn);
  lyricButtons->addWidget(f.ReloadLyricTitleBtn);
  lyricButtons->addWidget(f.LyricSearchBtn);
  layout->addLayout(lyricButtons);
  // The element type is spelled out because edits and buttons have different pointer types, from
  // which a plain braced list can't deduce one.
  for (QWidget* w :
       std::initializer_list<QWidget*>{f.LyricTitleEdit, f.LyricArtistEdit, f.ReloadLyricTitleBtn, f.LyricSearchBtn})
    w->setEnabled(false);
  f.LyricList = Named(new QListWidget(f.LyricPanel), "LyricList");
  layout->addWidget(f.LyricList, 1);
  f.LyricStatusLabel = Named(new TElidedLabel(QString(), f.LyricPanel), "LyricStatusLabel");
  layout->addWidget(f.LyricStatusLabel);
  f.CoverPanel = Named(new QWidget(f.LyricPanel), "CoverPanel");
  f.CoverPanel->setFixedHeight(182);
  auto* cover = Tight(new QVBoxLayout(f.CoverPanel));
  f.CoverImage = Named(new TPictureLabel(f.CoverPanel), "CoverImage");
  cover->addWidget(f.CoverImage, 1);
  auto* coverButtons = Tight(new QHBoxLayout);
  f.PrevArtworkBtn = Button(f.CoverPanel, "PrevArtworkBtn", QStringLiteral("<"), QString());
  f.CoverArtInfoLabel = Named(new TElidedLabel(QStringLiteral("Cover art"), f.CoverPanel), "CoverArtInfoLabel");
  f.CoverArtInfoLabel->setAlignment(Qt::AlignCenter);
  f.NextArtworkBtn = Button(f.CoverPanel, "NextArtworkBtn", QStringLiteral(">"), QString());
  Compact(f.PrevArtworkBtn);
  Compact(f.NextArtworkBtn);
  coverButtons->addWidget(f.PrevArtworkBtn);
  coverButtons->addWidget(f.CoverArtInfoLabel, 1);
  coverButtons->addWidget(f.NextArtworkBtn);
  cover->addLayout(coverButtons);
  layout->addWidget(f.CoverPanel);
  f.Cover().Lend(f.CoverImage, f.CoverArtInfoLabel);
  return f.LyricPanel;
}

// Makes the menus, fills them from the table of MainMenuItems, checks the result and ties the
// pop-ups to their lists. It uses PlayList, RadioList and QueueList, so the pages have to be built
// before it runs.
void BuildMenus(TMainForm& f) {
  QMenuBar* bar = f.menuBar();
  // Finds a menu by the word in the table's first column: the title for the menu bar's menus, the
  // object name for the pop-ups. The keys are case-sensitive and need to be, as "PlayListMenu" and
  // "PlaylistMenu" are two menus.
  QHash<QString, QMenu*> menus;
  for (const char* title : {"File", "Edit", "View", "Playback", "Playlist", "Help"})
    menus.insert(QLatin1String(title), bar->addMenu(QLatin1String(title)));
  f.Menus.PlayListMenu = Named(new QMenu(&f), "PlayListMenu");
  f.Menus.TrayMenu = Named(new QMenu(&f), "TrayMenu");
  f.Menus.RadioListMenu = Named(new QMenu(&f), "RadioListMenu");
  f.Menus.QueuelistMenu = Named(new QMenu(&f), "QueuelistMenu");
  f.Menus.AddMenu = Named(new QMenu(&f), "AddMenu");
  f.Menus.RemoveMenu = Named(new QMenu(&f), "RemoveMenu");
  f.Menus.PlaylistMenu = Named(new QMenu(&f), "PlaylistMenu");
  for (QMenu* menu :
       {f.Menus.PlayListMenu, f.Menus.TrayMenu, f.Menus.RadioListMenu, f.Menus.QueuelistMenu, f.Menus.AddMenu, f.Menus.RemoveMenu, f.Menus.PlaylistMenu})
    menus.insert(menu->objectName(), menu);

  for (const TMenuItem& row : MainMenuItems()) {
    QMenu* menu = menus.value(QLatin1String(row.Menu));
    // A wrong menu word stops the program at start instead of dropping the item unseen.
    if (!menu) qFatal("menu %s of item %s does not exist", row.Menu, row.Name ? row.Name : "(separator)");
    if (!row.Name) {
      menu->addSeparator();
      continue;
    }
    QAction* a = Item(menu, row.Name, QString::fromUtf8(row.Text),
                      row.Keys ? QKeySequence(QString::fromLatin1(row.Keys)) : QKeySequence());
    // Field is a pointer to a member of the form. Storing the action through it gives code such as
    // the panel toggles direct access to the item.
    if (row.Field) f.*row.Field = a;
    if (row.Handler)
      QObject::connect(a, &QAction::triggered, &f, row.Handler);
    else if (row.Window)
      QObject::connect(a, &QAction::triggered, &f, [window = row.Window] { window(); });
  }
  // An item without a handler, or one made beside the table, is a fault of
  // the build: the window does not start with it.
  const QStringList faults = MenuTableFaults(MainMenuItems(), f.findChildren<QAction*>());
  if (!faults.isEmpty()) qFatal("%s", qPrintable(faults.join(QLatin1Char('\n'))));

  // Filled through the Field column in the loop above; a row that lost its Field would leave a
  // null pointer here.
  for (QAction* a : {f.HideQueueList1, f.HideLeftPanel1, f.HideRightPanel1}) a->setCheckable(true);
  // Hides the item while its row stays in the table. The lookup goes by name, and without that row
  // findChild would return null.
  f.findChild<QAction*>(QStringLiteral("F2"))->setVisible(false);
  // The pop-up's shortcut works while the track list has the focus.
  for (QAction* a : f.Menus.PlayListMenu->actions()) a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  // A shortcut limited to a widget works for the widgets its action has been added to, so the
  // track list needs the actions as well as the menu.
  f.PlayList->addActions(f.Menus.PlayListMenu->actions());
  f.PlayList->setContextMenuPolicy(Qt::CustomContextMenu);
  // The position comes in the viewport's coordinates, as usual for scroll areas, so the viewport
  // has to do the mapping; the view itself would be off by the header's height.
  QObject::connect(f.PlayList, &QWidget::customContextMenuRequested, &f,
                   [&f](const QPoint& p) { f.Menus.PlayListMenu->popup(f.PlayList->viewport()->mapToGlobal(p)); });
  f.RadioList->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(f.RadioList, &QWidget::customContextMenuRequested, &f,
                   [&f](const QPoint& p) { f.Menus.RadioListMenu->popup(f.RadioList->viewport()->mapToGlobal(p)); });
  f.QueueList->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(f.QueueList, &QWidget::customContextMenuRequested, &f,
                   [&f](const QPoint& p) { f.Menus.QueuelistMenu->popup(f.QueueList->viewport()->mapToGlobal(p)); });
}

// Runs at the end of BuildLayout, when the controls and menus it uses exist. Connecting to a null
// control would give no more than a warning at run time and leave a dead button.
void ConnectCommands(TMainForm& f) {
  f.Adding().Lend({f.ProgressPanel, f.ProgressLabel, f.ProgressCountLabel, f.PlaylistListPanel, f.ShortcutPanel,
                   f.PlayList, f.StatusPanel0});
  QObject::connect(f.AbortBtn, &QPushButton::clicked, &f, &TMainForm::AbortBtnClick);
  QObject::connect(f.LogsBtn, &QPushButton::clicked, &f, &TMainForm::LogClick);
  QObject::connect(f.EQBtn, &QPushButton::clicked, &f, [] {
    if (EQForm) EQForm->show();
  });
  QObject::connect(f.SettingsBtn, &QPushButton::clicked, &f, [] {
    if (SettingsForm) SettingsForm->show();
  });
  QObject::connect(f.LeftPanelBtn, &QPushButton::clicked, &f, &TMainForm::HideLeftPanelClick);
  QObject::connect(f.RightPanelBtn, &QPushButton::clicked, &f, &TMainForm::HideRightPanelClick);
  // Both pop-ups open just below the button's lower left corner.
  QObject::connect(f.AddMenuBtn, &QPushButton::clicked, &f,
                   [&f] { f.Menus.AddMenu->popup(f.AddMenuBtn->mapToGlobal(QPoint(0, f.AddMenuBtn->height()))); });
  QObject::connect(f.RemoveMenuBtn, &QPushButton::clicked, &f,
                   [&f] { f.Menus.RemoveMenu->popup(f.RemoveMenuBtn->mapToGlobal(QPoint(0, f.RemoveMenuBtn->height()))); });
  QObject::connect(f.FuncPages, &QTabWidget::currentChanged, &f, [&f] { f.Panels().FuncPagesChange(); });
  // Handle 2 is the one between the function pages and the lyric panel: a handle carries the
  // number of the widget to its right, and the widgets count from 0.
  QObject::connect(f.PanelSplitter, &QSplitter::splitterMoved, &f, [&f](int, int index) {
    if (index == 2) f.Splitter2Moved();
  });
  QObject::connect(f.AddPlaylistBtn, &QPushButton::clicked, &f, &TMainForm::AddPlaylistBtnClick);
  QObject::connect(f.RemovePlaylistBtn, &QPushButton::clicked, &f, &TMainForm::RemovePlaylistBtnClick);
  QObject::connect(f.RenamePlaylistBtn, &QPushButton::clicked, &f, &TMainForm::RenamePlaylistBtnClick);
  QObject::connect(f.PlaylistView, &QAbstractItemView::clicked, &f, [&f] { f.PlaylistViewClick(); });
  ConnectPlayback(f);
  ConnectTrackList(f);
  ConnectRecording(f);
  ConnectRadio(f);
}
}  // namespace

// Builds the window from top to bottom and then wires it. The later steps depend on the earlier
// ones: the menus need the lists, the loans to FPanels and the tray icon need the menus, and the
// connections come last.
void TMainForm::BuildLayout() {
  resize(1222, 667);
  setAcceptDrops(true);
  auto* central = new QWidget(this);
  auto* rows = Tight(new QVBoxLayout(central));

  BuildTopBar(*this, central);
  rows->addWidget(TopBarPnl);

  PanelSplitter = Named(new QSplitter(Qt::Horizontal, central), "PanelSplitter");
  // A drag can't squeeze a panel to nothing; hiding is left to the hide commands.
  PanelSplitter->setChildrenCollapsible(false);
  CategoryPages = Named(new QTabWidget, "CategoryPages");
  auto* musicTab = new QWidget;
  auto* musicTabLayout = Tight(new QVBoxLayout(musicTab));
  PlaylistListPanel = Named(new QWidget, "PlaylistListPanel");
  auto* playlistButtons = Tight(new QHBoxLayout(PlaylistListPanel));
  AddPlaylistBtn = Button(PlaylistListPanel, "AddPlaylistBtn", QStringLiteral("New"), QStringLiteral("Add a new playlist"));
  RemovePlaylistBtn =
      Button(PlaylistListPanel, "RemovePlaylistBtn", QStringLiteral("Remove"), QStringLiteral("Remove selected playlist"));
  RenamePlaylistBtn =
      Button(PlaylistListPanel, "RenamePlaylistBtn", QStringLiteral("Rename"), QStringLiteral("Rename selected playlist"));
  // Equal stretch gives each button a third of the panel.
  for (QPushButton* b : {AddPlaylistBtn, RemovePlaylistBtn, RenamePlaylistBtn}) {
    Compact(b);
    playlistButtons->addWidget(b, 1);
  }
  musicTabLayout->addWidget(PlaylistListPanel);
  PlaylistView = Named(new QTreeView, "PlaylistView");
  PlaylistViewItems = new QStandardItemModel(0, 2, this);
  PlaylistView->setModel(PlaylistViewItems);
  PlaylistView->setRootIsDecorated(false);
  PlaylistView->setHeaderHidden(true);
  PlaylistView->setSelectionMode(QAbstractItemView::SingleSelection);
  PlaylistView->setSelectionBehavior(QAbstractItemView::SelectRows);
  PlaylistView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  PlaylistView->setAllColumnsShowFocus(true);
  // White in every skin, so its text is black in every skin; the selection
  // keeps the skin's colours.
  QPalette white = PlaylistView->palette();
  white.setColor(QPalette::Base, Qt::white);
  white.setColor(QPalette::Text, Qt::black);
  PlaylistView->setPalette(white);
  // The view doesn't take ownership of a delegate, so the parent given at the end is what frees
  // it.
  PlaylistView->setItemDelegate(new TCustomDrawDelegate(
      [this](QStyleOptionViewItem& option, const QModelIndex& index) { PlaylistViewCustomDrawItem(option, index); },
      PlaylistView));
  musicTabLayout->addWidget(PlaylistView, 1);
  CategoryPages->addTab(musicTab, QStringLiteral("Music"));
  RadiosView = Named(new QTreeWidget, "RadiosView");
  RadiosView->setColumnCount(2);
  RadiosView->setRootIsDecorated(false);
  RadiosView->header()->hide();
  CategoryPages->addTab(RadiosView, QStringLiteral("Radio"));
  PanelSplitter->addWidget(CategoryPages);

  FuncPages = Named(new QTabWidget, "FuncPages");
  FuncPages->addTab(BuildMusicPage(*this), QStringLiteral("Music"));
  FuncPages->addTab(BuildRadioPage(*this), QStringLiteral("Radio"));
  SizeByShownPage(FuncPages);
  SizeByShownPage(CategoryPages);
  PanelSplitter->addWidget(FuncPages);
  QWidget* lyricPanel = BuildLyricPanel(*this);
  BuildLyricControls(*this);
  PanelSplitter->addWidget(lyricPanel);
  // Extra width goes to the middle panel alone; the side panels keep theirs when the window grows.
  PanelSplitter->setStretchFactor(0, 0);
  PanelSplitter->setStretchFactor(1, 1);
  PanelSplitter->setStretchFactor(2, 0);
  // The three add up to the starting width: 250 + 622 + 350 = 1222. The splitter shares out any
  // difference in proportion, so the handles' own widths need no allowance.
  PanelSplitter->setSizes({250, 1222 - 250 - 350, 350});
  rows->addWidget(PanelSplitter, 1);

  ProgressPanel = Named(new QWidget(central), "ProgressPanel");
  auto* progress = new QHBoxLayout(ProgressPanel);
  progress->setContentsMargins(4, 2, 4, 2);
  ProgressLabel = Named(new TElidedLabel(QStringLiteral("Progress info"), ProgressPanel), "ProgressLabel");
  ProgressCountLabel = Named(new QLabel(ProgressPanel), "ProgressCountLabel");
  ProgressCountLabel->hide();
  AbortBtn = Named(new QPushButton(QStringLiteral("Abort"), ProgressPanel), "AbortBtn");
  progress->addWidget(ProgressLabel, 1);
  progress->addWidget(ProgressCountLabel);
  progress->addWidget(AbortBtn);
  ProgressPanel->hide();
  rows->addWidget(ProgressPanel);
  setCentralWidget(central);

  StatusPanel0 = Named(new TElidedLabel(QStringLiteral("0 files")), "StatusPanel0");
  StatusPanel1 = Named(new QLabel(QStringLiteral("100%")), "StatusPanel1");
  StatusPanel1->setAlignment(Qt::AlignCenter);
  // Room for the widest level the panel shows.
  StatusPanel1->setFixedWidth(StatusPanel1->fontMetrics().horizontalAdvance(QStringLiteral("100%")) +
                              4 * StatusPanel1->fontMetrics().averageCharWidth());
  // Panel 0 takes the bar's width minus panel 1's.
  statusBar()->addWidget(StatusPanel0, 1);
  statusBar()->addPermanentWidget(StatusPanel1);

  FPlayback.CreateTimers(this);
  FPlayback.LendControls(PositionBar, PositionLabel);

  BuildMenus(*this);
  // Comes after BuildMenus because the pointers are passed by value: before it, the three menu
  // items would still be null. The queue's group has no button and so gets a null one. The
  // callback lets FPanels have the columns fitted again without a resize of the window.
  FPanels.Lend({this,
                VolumeBar,
                CategoryPages,
                FuncPages,
                {QueueList, HideQueueList1, nullptr},
                {CategoryPages, HideLeftPanel1, LeftPanelBtn},
                {LyricPanel, HideRightPanel1, RightPanelBtn}},
               {[this] { FormResize(); }});

  TrayIcon = new QSystemTrayIcon(QApplication::windowIcon(), this);
  TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
  TrayIcon->setContextMenu(Menus.TrayMenu);
  connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // A right click opens the context menu through Qt and arrives with another reason, so it is
    // ignored here.
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
    if (isMinimized() || !isVisible()) {
      showNormal();
      activateWindow();
    } else {
      showMinimized();
    }
  });

  // Looks each name up among the controls built above. A name that matches none is passed over
  // without a word, so a renamed control has to be renamed in kFocusOnEnter too.
  for (const char* name : kFocusOnEnter)
    if (QWidget* w = findChild<QWidget*>(QLatin1String(name))) FPanels.FocusOnEnter(w);
  // One application-wide filter: the wheel must be seen before the widget
  // under the mouse takes it.
  qApp->installEventFilter(this);
  KeepDialogTitlesWhole();
  ConnectCommands(*this);
}

namespace {
void ShowSettingsWindow() {
  if (SettingsForm) SettingsForm->show();
}
}  // namespace

// The table is built at the first call and lives until the program ends, so the returned reference
// stays good. Its columns are menu, object name, text, keys, handler on the form, function called
// without the form, and the form member that keeps the action. A row that stops early leaves the
// rest empty, and one with no name is a separator.
const std::vector<TMenuItem>& MainMenuItems() {
  using F = TMainForm;
  // A command offered in two menus has a row for each with its own name, such as "Play1" and
  // "TrayPlay1", because MenuTableFaults rejects a repeated name. The second row has no keys: Qt
  // runs neither of two actions that share an active shortcut.
  static const std::vector<TMenuItem> items = {
      {"File", "A3", "Add Files", "Ctrl+Shift+A", &F::A3Click},
      {"File", "A4", "Add Folder", "Ctrl+Shift+F", &F::A4Click},
      {"File", "s3", "Save playlist", nullptr, &F::s3Click},
      {"File", "L1", "Load playlist", nullptr, &F::L1Click},
      {"File", nullptr},
      {"File", "Exit1", "Exit", nullptr, &F::ExitClick},
      {"Edit", "GeneralSettings1", "General Settings", nullptr, nullptr, &ShowSettingsWindow},
      {"Edit", "Log1", "Log", nullptr, &F::LogClick},
      {"View", "Music1", "Music", "Ctrl+1", &F::MusicViewClick},
      {"View", "Radio1", "Radio", "Ctrl+2", &F::RadioViewClick},
      {"View", nullptr},
      {"View", "HideQueueList1", "Hide queue list", nullptr, &F::HideQueueListClick, nullptr, &F::HideQueueList1},
      {"View", "HideLeftPanel1", "Hide left panel", nullptr, &F::HideLeftPanelClick, nullptr, &F::HideLeftPanel1},
      {"View", "HideRightPanel1", "Hide right panel", nullptr, &F::HideRightPanelClick, nullptr, &F::HideRightPanel1},
      {"Playback", "Play1", "Play", "Ctrl+P", &F::PlayBtnClick},
      {"Playback", "Pause1", "Pause", "Ctrl+Space", &F::PauseBtnClick},
      {"Playback", "Stop1", "Stop", "Ctrl+S", &F::StopCommand},
      {"Playback", "Previous1", "Previous", "Ctrl+Left", &F::PrevBtnClick},
      {"Playback", "Next1", "Next", "Ctrl+Right", &F::NextBtnClick},
      {"Playback", nullptr},
      {"Playback", "V1", "Volume Up", "Ctrl+Up", &F::V1Click},
      {"Playback", "V2", "Volume Down", "Ctrl+Down", &F::V2Click},
      {"Playlist", "J1", "Jump to current song", "Ctrl+J", &F::J1Click},
      {"Playlist", "Search1", "Search", "F3", &F::S2Click},
      {"Playlist", nullptr},
      {"Playlist", "C1", "Clear", "Shift+Del", &F::C1Click},
      {"Playlist", "R1", "Re-scan", nullptr, &F::R1Click},
      {"Playlist", "S4", "Select All", "Ctrl+A", &F::S4Click},
      {"Playlist", "D1", "Delete Selected", "Del", &F::D1Click},
      {"Playlist", "R7", "Remove files that don't exist", nullptr, &F::R7Click},
      {"Help", "Homepage1", "Homepage", nullptr, &F::Homepage1Click},
      {"Help", "Morefreetools1", "More free tools", nullptr, &F::Morefreetools1Click},
      {"Help", "Contacttechnicalsupport1", "Contact technical support", nullptr, &F::Contacttechnicalsupport1Click},
      {"Help", nullptr},
      {"Help", "About1", "About", nullptr, &F::AboutClick},
      {"PlayListMenu", "A2", "Add to queue", "Ctrl+Q", &F::A2Click},
      {"PlayListMenu", "o1", "Open Folder", nullptr, &F::o1Click},
      {"PlayListMenu", "R2", "Remove from the list", nullptr, &F::R2Click},
      {"PlayListMenu", "S7", "Search song in YouTube", nullptr, &F::S7Click},
      {"PlayListMenu", "S8", "Search song in Google", nullptr, &F::S8Click},
      {"PlayListMenu", "F2", "Tag Editor", nullptr, &F::F2Click},
      {"PlayListMenu", "F3", "File Information", nullptr, &F::F3Click},
      {"TrayMenu", "TrayPlay1", "Play", nullptr, &F::PlayBtnClick},
      {"TrayMenu", "TrayPause1", "Pause", nullptr, &F::PauseBtnClick},
      {"TrayMenu", "TrayStop1", "Stop", nullptr, &F::StopCommand},
      {"TrayMenu", "TrayVolumeUp1", "Volume Up", nullptr, &F::V1Click},
      {"TrayMenu", "TrayVolumeDown1", "Volume Down", nullptr, &F::V2Click},
      {"TrayMenu", nullptr},
      {"TrayMenu", "TrayExit1", "Exit", nullptr, &F::ExitClick},
      {"RadioListMenu", "S6", "Station info", nullptr, &F::S6Click},
      {"RadioListMenu", "A5", "Add to favourites", nullptr, &F::A5Click},
      {"RadioListMenu", "A6", "Add a radio", nullptr, &F::A6Click},
      {"RadioListMenu", "R4", "Remove selected", nullptr, &F::R4Click},
      {"QueuelistMenu", "P8", "Play", nullptr, &F::P8Click},
      {"QueuelistMenu", "R5", "Remove Selected", nullptr, &F::R5Click},
      {"QueuelistMenu", "C3", "Clear All", nullptr, &F::C3Click},
      {"AddMenu", "AddFiles2", "Add Files", nullptr, &F::A3Click},
      {"AddMenu", "AddFolder2", "Add Folder", nullptr, &F::A4Click},
      {"RemoveMenu", "DeleteAll1", "Delete All", nullptr, &F::C1Click},
      {"RemoveMenu", "DeleteSelected1", "Delete Selected", nullptr, &F::D1Click},
      {"PlaylistMenu", "SavePlaylist1", "Save Playlist", nullptr, &F::s3Click},
      {"PlaylistMenu", "LoadPlaylist1", "Load Playlist", nullptr, &F::L1Click},
  };
  return items;
}

// Compares table and window in both directions: each named row needs a handler and a unique name,
// and each named action needs a row. It collects the faults instead of stopping at the first, so
// one start shows them all; an empty list means none was found.
QStringList MenuTableFaults(const std::vector<TMenuItem>& items, const QList<QAction*>& actions) {
  QStringList faults;
  QSet<QString> names;
  for (const TMenuItem& item : items) {
    if (!item.Name) continue;
    const QString name = QLatin1String(item.Name);
    if (!item.Handler && !item.Window) faults << QStringLiteral("menu item %1 has no handler").arg(name);
    // Tested before the insert, so the first row passes and each repeat is reported: a name used
    // three times gives two faults.
    if (names.contains(name)) faults << QStringLiteral("menu item %1 is in the table twice").arg(name);
    names.insert(name);
  }
  for (const QAction* action : actions) {
    const QString name = action->objectName();
    // Qt's own actions (a line edit's clear button) carry names of its own.
    if (name.isEmpty() || name.startsWith(QLatin1String("_q_")) || name.startsWith(QLatin1String("qt_"))) continue;
    if (!names.contains(name)) faults << QStringLiteral("menu item %1 is not in the menu table").arg(name);
  }
  return faults;
}


void TMainForm::Log(const QString& s) { LogLine(s); }

void TMainForm::LogClick() {
  if (!LogForm) return;
  LogForm->show();
  // An open log window may lie behind others, and show() alone wouldn't bring it forward.
  LogForm->raise();
}

void TMainForm::AboutClick() {
  if (!AboutForm) return;
  // The about box gets a disabled main window behind it; TMainFormHosts::EnableMainWindow reaches
  // the same switch from other windows. The null check comes first, or a missing box would leave
  // the main window disabled.
  FPanels.EnableMainWindow(false);
  AboutForm->show();
}

void TMainForm::ExitClick() { close(); }

void TMainForm::HideQueueListClick() { FPanels.HideQueueListClick(); }

void TMainForm::HideLeftPanelClick() { FPanels.HideLeftPanelClick(); }

void TMainForm::HideRightPanelClick() { FPanels.HideRightPanelClick(); }

void TMainForm::MusicViewClick() { FPanels.MusicViewClick(); }

void TMainForm::RadioViewClick() { FPanels.RadioViewClick(); }

void TMainForm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  FormResize();
}

void TMainForm::FormResize() {
  // Three equal shares after 20 pixels are set aside: a viewport 620 wide gives columns of 200.
  // The division drops a remainder of up to two pixels.
  const int stationColumn = (RadioList->viewport()->width() - 20) / 3;
  for (int i = 0; i < 3; ++i) RadioList->header()->resizeSection(i, stationColumn);
  // Column 0 takes what column 1 leaves: 600 wide with a second column of 100 gives 500.
  QueueList->header()->resizeSection(0, QueueList->viewport()->width() - QueueList->header()->sectionSize(1));
  FPlayingDisplay.RebuildTitleAfterResize();
}

// Dragging the handle doesn't change the window's size, so resizeEvent doesn't come and the
// queue's first column has to be fitted here.
void TMainForm::Splitter2Moved() {
  QueueList->header()->resizeSection(0, QueueList->viewport()->width() - QueueList->header()->sectionSize(1));
  RadioList->header()->resizeSection(0, RadioList->viewport()->width() - 20);
}

// Gets the events of the whole application before their targets do. Apart from the wheel case it
// just reacts and lets the event go on.
bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    // The test on window() leaves the wheel to the other windows' own controls, and the
    // static_cast relies on the isWidgetType test before it.
    case QEvent::Wheel:
      // The wheel sets the volume wherever it turns while the volume bar has
      // the focus.
      if (VolumeBar && VolumeBar->hasFocus() && watched->isWidgetType() &&
          static_cast<QWidget*>(watched)->window() == this) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // Just the sign counts: 120 and 240 both make one call. A purely sideways turn has a y of
        // 0 and changes nothing, but is used up all the same.
        if (wheel->angleDelta().y() > 0)
          FormMouseWheelUp();
        else if (wheel->angleDelta().y() < 0)
          FormMouseWheelDown();
        event->accept();
        // Ends the event here; otherwise the widget under the mouse would get it and could scroll
        // as well.
        return true;
      }
      break;
    case QEvent::Enter:
      // Entering one of the listed controls, like leaving the two tested below, gives the volume
      // bar the focus that the wheel case depends on.
      if (FPanels.FocusesOnEnter(watched)) FPanels.FocusVolumeBar();
      break;
    case QEvent::Leave:
      if (watched == FuncPages || watched == sPanel5) FPanels.FocusVolumeBar();
      break;
    case QEvent::Resize:
      // The viewport needs no filter of its own, as the application's filter sees its resize too.
      if (watched == PlaylistView->viewport()) PlaylistViewResize();
      break;
    default:
      break;
  }
  return QMainWindow::eventFilter(watched, event);
}
