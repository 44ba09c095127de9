// The windows on laptop-sized screens: the main window's minimum size and
// placement, texts set at run time, column widths at the first show, the
// lyric panel without a lyric site, and readable colours in every skin.
//
// Run once per screen size: VV_SCREEN names the size the offscreen screen
// was configured with (QT_QPA_PLATFORM=offscreen:configfile=...).
#include "MainFormFixture.h"
#include "MediaFixtures.h"
#include "player/UnitAbout.h"
#include "player/UnitEQ.h"
#include "player/UnitLog.h"
#include "player/UnitLyricDownloader.h"
#include "player/UnitMainGlobals.h"
#include "player/UnitMusicPlayer.h"
#include "player/UnitSearch.h"
#include "player/UnitSettings.h"
#include "player/UnitDialogs.h"
#include "player/UnitNewRadio.h"
#include "player/UnitRadioInfo.h"
#include "player/UnitRadioRecordOptions.h"
#include "platform/ui/IniFiles.h"
#include "platform/ui/SkinManager.h"
#include "platform/win/Windows.h"

#include <QAbstractButton>
#include <QDialog>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <climits>
#include <gtest/gtest.h>

namespace {

// The test's lyric sites are the shipped placeholders: nothing may stand
// in for them here.  Read before anything asks for a site's address.
const bool kNoLyricServer = [] {
  // Runs during static initialisation, before main and so before a test can build a window. The
  // returned true merely gives the initialiser a value to store.
  qunsetenv("VELVANNE_LYRIC_SERVER");
  return true;
}();

// Upper limits for the main window's least size, whatever screen the run was configured with.
constexpr int kMaxMinWidth = 1024;
constexpr int kMaxMinHeight = 600;

// "1366x768" gives QSize(1366, 768). A text without an x leaves the height at 0, which no real
// screen matches.
QSize ConfiguredScreen() {
  const QStringList parts = qEnvironmentVariable("VV_SCREEN", QStringLiteral("1366x768")).split(u'x');
  return QSize(parts.value(0).toInt(), parts.value(1).toInt());
}

QRect Available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// The minimum set on the widget and the one its layout asks for can differ, so the larger is taken
// per dimension: 600x400 and 500x450 give 600x450.
QSize LeastSize(const QWidget& w) { return w.minimumSize().expandedTo(w.minimumSizeHint()); }

// Handling one event can post others, such as the layout requests that follow a changed text, so
// several passes are made. processEvents does not wait, so this gives timers and threads no extra
// time.
void Settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Every visible control lies inside the screen's available area.
void ExpectControlsOnScreen(const QWidget& window, const char* what) {
  const QRect area = Available();
  // frameGeometry includes the window manager's frame, so a title bar above the screen's edge
  // fails as well.
  EXPECT_TRUE(area.contains(window.frameGeometry())) << what << ": frame " << window.frameGeometry().x() << ","
                                                     << window.frameGeometry().y() << " "
                                                     << window.frameGeometry().width() << "x"
                                                     << window.frameGeometry().height();
  for (const QWidget* w : window.findChildren<QWidget*>()) {
    // findChildren also goes down into dialogs that have this window as parent. Their controls
    // belong to another top-level window and are left out by the second test.
    if (!w->isVisible() || w->window() != &window) continue;
    // What the user clicks, types in or scrolls through is checked; labels and plain containers
    // are passed over.
    if (!qobject_cast<const QAbstractButton*>(w) && !qobject_cast<const QComboBox*>(w) &&
        !qobject_cast<const QAbstractSlider*>(w) && !qobject_cast<const QLineEdit*>(w) &&
        !qobject_cast<const QAbstractItemView*>(w))
      continue;
    // geometry() would be relative to the parent, so the corner is mapped to the screen, where the
    // available area is given. A control squeezed to no size fails too.
    const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
    EXPECT_TRUE(area.contains(r) && !r.isEmpty())
        << what << ": " << w->metaObject()->className() << " " << w->objectName().toStdString() << " at " << r.x()
        << "," << r.y() << " " << r.width() << "x" << r.height();
  }
}

QString Repeated(const QString& s, int n) {
  QString out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

// The other tests take their area from Qt's screen, not from VV_SCREEN. A run whose screen
// configuration was not loaded could pass them on the wrong size, and this test shows it.
TEST(WindowFit, TheScreenIsTheConfiguredOne) {
  TestApp();
  EXPECT_EQ(QGuiApplication::primaryScreen()->geometry().size(), ConfiguredScreen());
}

// Both side panels have to be visible at the start, or the least size measured here would leave
// out their share of the width.
TEST(WindowFit, MinimumSizeFitsALaptopScreenOnEitherPage) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  ASSERT_TRUE(form.CategoryPages->isVisible());
  ASSERT_TRUE(form.LyricPanel->isVisible());
  for (const bool radio : {false, true}) {
    SCOPED_TRACE(radio ? "radio page" : "music page");
    radio ? form.RadioViewClick() : form.MusicViewClick();
    Settle();
    const QSize least = LeastSize(form);
    EXPECT_LE(least.width(), kMaxMinWidth);
    EXPECT_LE(least.height(), kMaxMinHeight);
    ExpectControlsOnScreen(form, radio ? "radio page" : "music page");
  }
  // The radio page's recording bar does not count while the music page shows.
  form.MusicViewClick();
  // With the side panels hidden, the pages in the middle are measured alone. Qt's own page
  // containers ask for the largest of their pages, hidden ones included; here the least width may
  // exceed that of page 0 by no more than 10 pixels.
  form.HideLeftPanelClick();
  form.HideRightPanelClick();
  Settle();
  EXPECT_LE(LeastSize(*form.FuncPages).width(), LeastSize(*form.FuncPages->widget(0)).width() + 10);
}

TEST(WindowFit, RunTimeTextsChangeNoSizeAndNoneIsSaved) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  Settle();
  // The sizes before a long text is set; the loop below compares with them after each change of
  // page.
  const QSize size = form.size();
  const QList<int> panes = form.PanelSplitter->sizes();
  const QSize least = LeastSize(form);
  const QString error = QStringLiteral("Lyric downloader error msg: Could not resolve host: ") +
                        Repeated(QStringLiteral("www.lyricstwo.example/"), 12);
  form.LyricStatusLabel->setText(error);
  const QByteArray title = Repeated(QStringLiteral("A very long stream title - "), 20).toLatin1();
  // The message carries a bare pointer to the text, so title is a named variable whose bytes
  // outlive both calls.
  SendMessage(MainWindowHandle, WM_PLAYER_HUB, 7, reinterpret_cast<LPARAM>(title.constData()));
  SendMessage(MainWindowHandle, WM_PLAYER_HUB, 8, reinterpret_cast<LPARAM>(title.constData()));
  form.StatusPanel0->setText(Repeated(QStringLiteral("A playlist with a long name "), 20));
  form.CoverArtInfoLabel->setText(Repeated(QStringLiteral("JPEG 3000x3000 "), 20));
  form.ProgressLabel->setText(Repeated(QStringLiteral("/a/long/folder"), 40));
  // The radio page comes first so that the loop ends on the music page, the state in which the
  // lyric label is measured and the window is closed.
  for (const bool radio : {true, false}) {
    radio ? form.RadioViewClick() : form.MusicViewClick();
    Settle();
    EXPECT_EQ(form.size(), size);
    EXPECT_EQ(form.PanelSplitter->sizes(), panes);
    // The least width may grow up to 1024 pixels. If it was already larger at the start, it may
    // not grow at all.
    EXPECT_LE(LeastSize(form).width(), std::max(least.width(), kMaxMinWidth));
  }
  // One line, cut to the panel, the whole text as tooltip.
  EXPECT_EQ(form.LyricStatusLabel->text(), error);
  EXPECT_EQ(form.LyricStatusLabel->toolTip(), error);
  // text() keeps the whole message while ShownText() is what is painted. It has to end in an
  // ellipsis (U+2026) and, measured in the label's own font, fit the label's width.
  const QString shown = form.LyricStatusLabel->ShownText();
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  EXPECT_LE(form.LyricStatusLabel->fontMetrics().horizontalAdvance(shown), form.LyricStatusLabel->width());
  // Less than two lines' height above the text would hide a wrapped message; this bound lets one
  // line and its margins through but not three lines.
  EXPECT_LE(form.LyricStatusLabel->height(), 2 * form.LyricStatusLabel->fontMetrics().height());

  // Taken while the window is still open. The files are read after CloseForm, and the default of 0
  // makes a missing key fail the comparison.
  const int lyricWidth = form.LyricPanel->width();
  f.CloseForm();
  const TMemIniFile placement(f.Profile() + "position5.ini");
  EXPECT_EQ(placement.ReadInteger("MainForm", "Width", 0), size.width());
  EXPECT_EQ(placement.ReadInteger("MainForm", "Height", 0), size.height());
  const TMemIniFile settings(f.Profile() + "settings.ini");
  EXPECT_EQ(settings.ReadInteger("player", "lyricw", 0), lyricWidth);
}

TEST(WindowFit, AnOversizedStoredPlacementIsBroughtOnScreen) {
  const QRect area = Available();
  // On a 1366x768 screen the first row starts 300 pixels left of the screen and ends at 1349, with
  // its bottom at 1400. The second has just its top left corner on screen, the third is larger
  // than the screen. In the last row left plus width is INT_MAX + 100, so adding them as int would
  // overflow.
  struct TCase {
    int Left, Top, Width, Height;
  } cases[] = {{-300, 500, 1649, 900},
               {area.right() - 50, area.bottom() - 50, 1100, 700},
               {20, 20, 5000, 3000},
               // The far edges pass the 32-bit range.
               {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
               {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
               {INT_MAX - 200, 0, 300, 300}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Left);
    // The placement is written through the fixture's hook, which receives the profile folder, so
    // that the window finds it as a stored one.
    TMainFormFixture f([&](const QString& profile) {
      WriteBytes(profile + "position5.ini", QStringLiteral("[MainForm]\r\nLeft=%1\r\nTop=%2\r\nWidth=%3\r\nHeight=%4\r\n"
                                                           "WindowState=0\r\n")
                                                .arg(c.Left)
                                                .arg(c.Top)
                                                .arg(c.Width)
                                                .arg(c.Height)
                                                .toLatin1());
    });
    Settle();
    ExpectControlsOnScreen(f.Form(), "restored");
    EXPECT_LE(f.Form().width(), area.width());
  }
}

TEST(WindowFit, AFirstStartFitsTheScreen) {
  TMainFormFixture f;
  Settle();
  ExpectControlsOnScreen(f.Form(), "first start");
  // The time display shows its whole text in the bold font.
  const QLabel* time = f.Form().PositionLabel;
  // The widest text the display has to hold, with hours in all three times. contentsRect leaves
  // out the label's margins, where no text is drawn.
  EXPECT_GE(time->contentsRect().width(), time->fontMetrics().horizontalAdvance("00:00:00/00:00:00/00:00:00"));
  const QLabel* volume = f.Form().StatusPanel1;
  EXPECT_GE(volume->contentsRect().width(), volume->fontMetrics().horizontalAdvance("100%"));
}

TEST(WindowFit, SettingsAndAboutShowTheirWholeTexts) {
  TMainFormFixture f;
  f.Settings().show();
  Settle();
  const QTabBar* tabs = f.Settings().PageControl1->tabBar();
  ASSERT_GT(tabs->count(), 0);
  // right() is the last pixel inside a rectangle, so in a bar 800 pixels wide the last tab may end
  // at 799. When the tabs do not fit, a tab bar scrolls and the last one lies beyond that edge.
  EXPECT_LE(tabs->tabRect(tabs->count() - 1).right(), tabs->width() - 1) << "the last tab is hidden";
  ExpectControlsOnScreen(f.Settings(), "settings");
  f.Settings().close();

  f.Form().AboutClick();
  Settle();
  ASSERT_TRUE(AboutForm->isVisible());
  for (const QLabel* label : {AboutForm->LabelAppName, AboutForm->LabelVersion, AboutForm->LabelCopyRight,
                              AboutForm->LabelWarning}) {
    SCOPED_TRACE(label->objectName().toStdString());
    // The text is wrapped at this width in a rectangle 10000 pixels tall, so its height is not
    // limited by the label. A single word that cannot be wrapped shows up as a needed width above
    // the label's.
    const QRect r = label->contentsRect();
    // Wrapped or not, the text fits its label, and the label the window.
    const QRect needed =
        label->fontMetrics().boundingRect(QRect(0, 0, r.width(), 10000), Qt::TextWordWrap, label->text());
    EXPECT_LE(needed.width(), r.width());
    EXPECT_LE(needed.height(), r.height());
    EXPECT_TRUE(AboutForm->rect().contains(label->geometry()));
  }
  AboutForm->close();
}

TEST(WindowFit, ColumnsAreRightAtTheFirstShow) {
  TMainFormFixture f;
  TSearchForm search(&f.Form(), &f.Form().Hosts());
  // The global points at a local of this test, so it is set back to nullptr below, before search
  // goes out of scope.
  SearchForm = &search;
  search.show();
  Settle();
  const int first = search.ResultsList->header()->sectionSize(0);
  // Column 0 takes what 100 pixels leave of the viewport: a viewport of 500 gives it 400. This is
  // read after the first show, before a resize could correct a wrong width.
  EXPECT_EQ(first, search.ResultsList->viewport()->width() - 80 - 20);
  // Wider and back by the same 60 pixels: the column has to return to exactly its first width, so
  // it may not gain or lose a pixel on the way.
  search.resize(search.width() + 60, search.height());
  Settle();
  search.resize(search.width() - 60, search.height());
  Settle();
  EXPECT_EQ(search.ResultsList->header()->sectionSize(0), first);
  search.close();
  SearchForm = nullptr;

  // The category list: no column wider than its area, so no scroll bar.
  f.Form().RadioViewClick();
  Settle();
  QTreeWidget* categories = f.Form().RadiosView;
  EXPECT_EQ(categories->header()->sectionSize(0), 45);
  EXPECT_LE(categories->header()->length(), categories->viewport()->width());
  EXPECT_FALSE(categories->horizontalScrollBar()->isVisible());
}

// --- what plays, drop-down lists and dialog titles ---------------------------------

namespace {

// A row of the selected playlist, playing.
void PlayLongTitle(TMainFormFixture& f, const QString& title) {
  // The entry names a file that exists, since StartRow really plays it, but gets its tags and
  // length by hand. Row 0 is the new entry only if the selected playlist was empty, as it is after
  // a first start.
  TMainForm& form = f.Form();
  const QString path = f.Install().Root() + "/music/long-title.mp3";
  CopyFile(MediaFolder() + "/long.mp3", path);
  auto e = std::make_unique<TPlayItem>();
  e->SetFullFileName(path);
  e->SetTitle(title);
  e->SetArtist("The Band With A Name");
  e->SetAlbum("An Album");
  e->SetDurationStr("00:00:30.000");
  form.Playlists().Selected()->push_back(std::move(e));
  // The entry went straight into the store, so the views are told to read it again before a row is
  // started.
  form.TrackList().RefreshTrackViews();
  form.MusicViewClick();
  form.StartRow(0);
}

// Only the top level is listed: a submenu appears as the text of its own entry, and its entries
// need a second call.
QStringList MenuTexts(const QMenu* menu) {
  QStringList texts;
  for (const QAction* a : menu->actions())
    if (!a->isSeparator()) texts << a->text();
  return texts;
}

}  // namespace

TEST(WindowFit, WhatPlaysStaysReadableAtTheLeastWidth) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  PlayLongTitle(f, "A Title Long Enough To Scroll Across Any Top Bar That There Is (Extended Version 2019)");
  Settle();
  // The least width the window allows is that of a small window.
  const QSize least = LeastSize(form);
  // A failure here does not end the test. With a least width of 700 the window would be resized to
  // 700, and the assertion after it would stop the test, as what follows makes sense only in a
  // small window.
  EXPECT_LE(least.width(), 641);
  form.resize(std::max(641, least.width()), std::max(479, least.height()));
  Settle();
  ASSERT_LE(form.width(), 641 + 1);
  // Room for about a dozen letters of each line.
  const int titleLetters = form.TitleLabel->width() / QFontMetrics(form.TitleLabel->font()).averageCharWidth();
  const int infoLetters = form.InfoLabel->width() / QFontMetrics(form.InfoLabel->font()).averageCharWidth();
  EXPECT_GE(titleLetters, 12) << "title label " << form.TitleLabel->width() << " px";
  EXPECT_GE(infoLetters, 16) << "info line " << form.InfoLabel->width() << " px";
  EXPECT_TRUE(form.TitleLabel->isVisible());
  EXPECT_FALSE(form.InfoLabel->ShownText().isEmpty());
  // Nothing of the top bar lies over another, outside it or cut by its parent.
  const auto expectTopBarTidy = [&] {
    // Collected anew at each call, because the width decides which controls the bar shows and
    // which move to the "More" menu.
    QList<QWidget*> shown;
    for (QWidget* w : form.TopBarPnl->findChildren<QWidget*>())
      if (w->isVisible() && (qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) || w == form.InfoPanel))
        shown << w;
    // The controls may have different parents, so their corners are mapped to the form before they
    // are compared. The inner loop starts at i + 1, which compares each pair once and no control
    // with itself.
    for (int i = 0; i < shown.size(); ++i) {
      const QRect a(shown[i]->mapTo(&form, QPoint()), shown[i]->size());
      EXPECT_TRUE(QRect(form.TopBarPnl->mapTo(&form, QPoint()), form.TopBarPnl->size()).contains(a))
          << shown[i]->objectName().toStdString();
      // Qt clips a child to its parent, yet the child still reports its full geometry, so a cut
      // control has to be looked for here.
      EXPECT_TRUE(shown[i]->parentWidget()->rect().contains(shown[i]->geometry()))
          << shown[i]->objectName().toStdString() << " is cut by its parent";
      for (int j = i + 1; j < shown.size(); ++j)
        EXPECT_FALSE(a.intersects(QRect(shown[j]->mapTo(&form, QPoint()), shown[j]->size())))
            << shown[i]->objectName().toStdString() << " over " << shown[j]->objectName().toStdString();
    }
  };
  expectTopBarTidy();
  // What gave way is reached from the "More" button, and works from there.
  auto* more = form.TopBarPnl->findChild<QPushButton*>("TopBarMoreBtn");
  ASSERT_TRUE(more);
  ASSERT_TRUE(more->isVisible());
  ASSERT_TRUE(more->menu());
  // Qt emits this signal just before a menu opens. Emitting it by hand lets a menu that is filled
  // on demand fill itself without being popped up.
  emit more->menu()->aboutToShow();
  const QStringList items = MenuTexts(more->menu());
  EXPECT_TRUE(items.contains("Logs")) << items.join(", ").toStdString();
  for (QAction* a : more->menu()->actions())
    if (a->text() == "Logs") a->trigger();
  EXPECT_TRUE(f.LogWindow().isVisible());
  f.LogWindow().hide();
  // Whether the order list gives way depends on the room the fonts leave, so its menu entry is
  // required only when the list itself is hidden.
  if (!form.PlaybackOrderList->isVisible()) {
    ASSERT_TRUE(items.contains("Playback order"));
    for (QAction* a : more->menu()->actions())
      if (a->menu() && a->text() == "Playback order") {
        // The submenu has to keep the order of the drop-down list: its fourth entry, "Shuffle",
        // must select index 3 there.
        EXPECT_EQ(MenuTexts(a->menu()), QStringList({"Normal", "Random", "Repeat Track", "Shuffle"}));
        a->menu()->actions().at(3)->trigger();
      }
    EXPECT_EQ(form.PlaybackOrderList->currentIndex(), 3);
  }

  // With room enough every control shows in the bar itself.
  form.resize(std::min(1222, Available().width()), form.height());
  Settle();
  expectTopBarTidy();
  // A narrower screen cannot give the bar its full width; there the tidiness check above is what
  // remains.
  if (form.width() >= 1200) {
    EXPECT_FALSE(more->isVisible());
    for (QWidget* w : std::initializer_list<QWidget*>{form.PlaybackOrderList, form.EQBtn, form.SearchBtn,
                                                      form.SettingsBtn, form.LogsBtn})
      EXPECT_TRUE(w->isVisible()) << w->objectName().toStdString();
  }
  form.StopCommand();
}

namespace {

// The widest entry of a drop-down list fits the field it is shown in.
void ExpectLongestEntriesShown(QWidget& window, const char* where) {
  for (const QComboBox* list : window.findChildren<QComboBox*>()) {
    // A hidden list may not have been laid out yet, so callers show each page before they call
    // this.
    if (!list->isVisible()) continue;
    // The style knows how much of the box its frame and arrow take, so it is asked for the field
    // that is left for the text. The editable flag is set by hand because initFrom fills in just
    // what widgets have in common.
    QStyleOptionComboBox option;
    option.initFrom(list);
    option.editable = list->isEditable();
    const QRect field = list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list);
    QString longest;
    // Compared in pixels, not letters, as "WW" can be wider than "iiii". An empty list leaves the
    // longest text empty, and the check passes with a width of 0.
    for (int i = 0; i < list->count(); ++i)
      if (list->fontMetrics().horizontalAdvance(list->itemText(i)) > list->fontMetrics().horizontalAdvance(longest))
        longest = list->itemText(i);
    EXPECT_GE(field.width(), list->fontMetrics().horizontalAdvance(longest))
        << where << ": " << list->objectName().toStdString() << " cuts \"" << longest.toStdString() << "\"";
  }
}

}  // namespace

TEST(WindowFit, EveryDropDownListShowsItsLongestEntry) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  Settle();
  for (const bool radio : {false, true}) {
    radio ? form.RadioViewClick() : form.MusicViewClick();
    Settle();
    ExpectLongestEntriesShown(form, radio ? "radio page" : "music page");
  }
  TSettingsForm& s = f.Settings();
  s.show();
  // Lists on a tab that is not current are invisible and would be skipped, so each tab is brought
  // to the front first.
  for (int page = 0; page < s.PageControl1->count(); ++page) {
    s.PageControl1->setCurrentIndex(page);
    Settle();
    ExpectLongestEntriesShown(s, qPrintable(s.PageControl1->tabText(page)));
  }
  s.close();
  f.EQ().show();
  Settle();
  ExpectLongestEntriesShown(f.EQ(), "equalizer");
  f.EQ().close();
  TRadioRecordOptionsForm options(&form, &form.Hosts());
  options.show();
  Settle();
  ExpectLongestEntriesShown(options, "recording options");
}

// The window manager's title font is not known to a test: the
// application's bold font with room for the title bar's icon and buttons
// stands in for it.
TEST(WindowFit, EveryDialogIsWideEnoughForItsTitle) {
  TMainFormFixture f;
  TMainForm& form = f.Form();
  QFont bold = QApplication::font();
  bold.setBold(true);
  const auto expectTitleFits = [&](const QWidget* window) {
    const QString title = window->windowTitle();
    // The 100 pixels stand for the icon and buttons: a title 150 pixels wide in bold needs a
    // window of at least 250.
    EXPECT_GE(window->width(), QFontMetrics(bold).horizontalAdvance(title) + 100)
        << "\"" << title.toStdString() << "\" is " << window->width() << " px wide";
  };
  TSearchForm search(&form, &form.Hosts());
  TRadioInfoForm info(&form, &form.Hosts());
  TNewRadioForm station(&form, &form.Hosts());
  TRadioRecordOptionsForm options(&form, &form.Hosts());
  for (QWidget* w : std::initializer_list<QWidget*>{&f.Settings(), &f.LogWindow(), AboutForm, &f.EQ(), &search, &info,
                                                    &station, &options}) {
    w->show();
    Settle();
    expectTitleFits(w);
    w->hide();
  }
  // The input dialog itself, as the "New" and "Rename" buttons show it.
  for (const QString& caption : {QStringLiteral("New playlist name"), QStringLiteral("Playlist name")}) {
    bool seen = false;
    // InputBox does not return until its dialog is closed. The timer is therefore queued before
    // the call and fires inside the dialog's own event loop, where it makes the checks and then
    // closes the dialog.
    QTimer::singleShot(0, [&] {
      QWidget* dialog = QApplication::activeModalWidget();
      ASSERT_TRUE(dialog);
      Settle();
      // Set inside the callback and checked after InputBox returns, so that a callback that never
      // ran cannot pass unnoticed.
      seen = true;
      EXPECT_EQ(dialog->windowTitle(), caption);
      expectTitleFits(dialog);
      for (const QLineEdit* edit : dialog->findChildren<QLineEdit*>())
        EXPECT_GE(edit->width(), edit->fontMetrics().horizontalAdvance("Playlist 12") + 10);
      static_cast<QDialog*>(dialog)->reject();
    });
    // The callback rejects the dialog, and a cancelled box hands back the default text it was
    // given.
    EXPECT_EQ(InputBox(&form, caption, "Name", "Playlist 12"), QString("Playlist 12"));
    EXPECT_TRUE(seen);
  }
}

// --- the lyric panel without a lyric site ----------------------------------------

TEST(WindowFit, NoDownloadWhileTheLyricSitesArePlaceholders) {
  ASSERT_TRUE(kNoLyricServer);
  TMainFormFixture f;
  TMainForm& form = f.Form();
  const QString path = f.Install().Root() + "/music/song.mp3";
  CopyFile(MediaFolder() + "/long.mp3", path);
  auto e = std::make_unique<TPlayItem>();
  e->SetFullFileName(path);
  e->SetTitle("Night Song");
  e->SetArtist("Lanterns");
  e->SetAlbum("Dusk");
  e->SetDurationStr("00:00:30.000");
  form.Playlists().Selected()->push_back(std::move(e));
  form.TrackList().RefreshTrackViews();
  // The rest of the test depends on this: a site with a real address would be asked for the lyric.
  for (int site = 0; site < LyricSiteCount; ++site) EXPECT_TRUE(LyricSiteIsPlaceholder(site)) << site;

  form.StartRow(0);
  EXPECT_EQ(form.LyricStatusLabel->text(), QString("No lyric site is set up"));
  EXPECT_NE(form.Lyrics().Downloader()->Status(), lsDownloading);
  // The status alone could miss a download that had already failed; an address left behind would
  // still show that one was started.
  EXPECT_TRUE(form.Lyrics().Downloader()->LastURL().isEmpty()) << "a download was started";
  EXPECT_TRUE(form.LyricSearchBtn->isEnabled());
  EXPECT_EQ(form.LyricTitleEdit->text(), QString("Night Song"));
  // "Search" asks no site either.
  form.LyricSearchBtnClick();
  EXPECT_TRUE(form.Lyrics().Downloader()->LastURL().isEmpty());
  EXPECT_EQ(form.LyricStatusLabel->text(), QString("No lyric site is set up"));

  // A lyric file in the profile still shows.
  WriteBytes(f.Profile() + "lyric/Night Song_Lanterns_Dusk.txt", "\xEF\xBB\xBFLocal one\r\nLocal two\r\n");
  // The row is stopped and started again because the first start came before the file existed.
  form.StopCommand();
  form.StartRow(0);
  EXPECT_EQ(form.LyricStatusLabel->text(), QString("Loaded local lyric file"));
  EXPECT_EQ(form.LyricList->count(), 2);
  form.StopCommand();
}

TEST(WindowFit, HandedOverFilesPlayOnTheMusicPage) {
  TMainFormFixture f({}, /*storedPage=*/true);
  TMainForm& form = f.Form();
  // Without this the test would prove nothing, since the music page could have been showing from
  // the start.
  ASSERT_EQ(form.FuncPages->currentIndex(), 1);  // a first start shows the radio page
  const QString path = f.Install().Root() + "/music/handed.mp3";
  CopyFile(MediaFolder() + "/long.mp3", path);
  form.AppInstancesCmdLineReceived({path});
  // The engine can still be null while the file is being taken over, so it is tested before its
  // status is read; the order of the conditions matters.
  ASSERT_TRUE(WaitFor(
      [&] { return form.Playlists().SelectedCount() == 1 && form.Playback().Engine() && form.Playback().Engine()->PlayerStatus2() == psPlaying; },
      30000));
  EXPECT_EQ(form.FuncPages->currentIndex(), 0);
  EXPECT_EQ(form.CategoryPages->currentIndex(), 0);
  form.StopCommand();
}

// --- colours ---------------------------------------------------------------------

namespace {

// What names the pair in a failure message. It points at a string literal, so nothing has to own
// it.
struct TColourPair {
  const char* What;
  QColor Text, Background;
};

// The colour pairs a control draws its texts with, in one colour group.
std::vector<TColourPair> PairsOf(const QWidget* w, QPalette::ColorGroup g, bool skinned) {
  const QPalette& p = w->palette();
  std::vector<TColourPair> pairs;
  if (qobject_cast<const QLabel*>(w)) {
    // A label may draw its text with a role other than WindowText, so the widget is asked for the
    // role in use.
    pairs.push_back({"text", p.color(g, w->foregroundRole()), p.color(g, QPalette::Window)});
  } else if (qobject_cast<const QComboBox*>(w)) {
    pairs.push_back({"text", p.color(g, QPalette::ButtonText), p.color(g, QPalette::Button)});
  } else {
    // Edits and lists draw on Base, and their selected text on Highlight. Both pairs are checked
    // even when nothing is selected.
    pairs.push_back({"text", p.color(g, QPalette::Text), p.color(g, QPalette::Base)});
    pairs.push_back({"selected", p.color(g, QPalette::HighlightedText), p.color(g, QPalette::Highlight)});
    if (auto* view = qobject_cast<const QAbstractItemView*>(w)) {
      // With a skin, the track list's odd rows take a colour worked out from Base, not the
      // palette's AlternateBase, so the same function is called here to get the colour that is
      // painted.
      if (view->objectName() == QLatin1String("PlayList"))
        pairs.push_back({"odd row", p.color(g, QPalette::Text),
                         skinned ? TTrackListView::OddRowColor(p.color(g, QPalette::Base))
                                 : p.color(g, QPalette::AlternateBase)});
      else if (view->alternatingRowColors())
        pairs.push_back({"odd row", p.color(g, QPalette::Text), p.color(g, QPalette::AlternateBase)});
    }
  }
  return pairs;
}

// An empty label draws nothing and is left out. A kind of control added here also needs its colour
// pair in PairsOf, where unknown kinds fall to Text on Base.
bool IsTextControl(const QWidget* w) {
  if (auto* label = qobject_cast<const QLabel*>(w)) return !label->text().isEmpty();
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractItemView*>(w) ||
         qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
         qobject_cast<const QComboBox*>(w);
}

// Gives window, class and name; an unnamed label is known by its text, as in SearchForm/QLabel
// "Find".
QString Describe(const QWidget* w) {
  QString name = w->objectName();
  if (name.isEmpty())
    if (auto* label = qobject_cast<const QLabel*>(w)) name = QLatin1Char('"') + label->text() + QLatin1Char('"');
  return w->window()->objectName() + QLatin1Char('/') + QLatin1String(w->metaObject()->className()) +
         QLatin1Char(' ') + name;
}

}  // namespace

TEST(Skins, EveryListEditAndLabelIsReadableInEverySkin) {
  TMainFormFixture f;
  TSearchForm search(&f.Form(), &f.Form().Hosts());
  search.setObjectName("SearchForm");
  QComboBox* skins = f.Settings().SkinsList;
  ASSERT_GE(skins->count(), 4);  // "No Skin" and the shipped ones
  QStringList failures;
  for (int i = 0; i < skins->count(); ++i) {
    skins->setCurrentIndex(i);
    Settle();
    const QString skin = skins->itemText(i);
    // Index 0 is "No Skin", so a skin has to be loaded from index 1 on. Otherwise the colours of
    // the previous choice would be checked under the wrong name.
    ASSERT_EQ(f.Form().sSkinManager1->SkinLoaded(), i > 0) << skin.toStdString();
    // Shown, as some take their colours when they are shown.
    for (QWidget* w : std::initializer_list<QWidget*>{&f.LogWindow(), AboutForm, EQForm, &search}) w->show();
    Settle();
    const QList<QWidget*> windows = {&f.Form(), &f.Settings(), &f.LogWindow(), AboutForm, EQForm, &search};
    for (QWidget* window : windows) {
      // findChildren leaves out the window itself, which is put in front so that it goes through
      // the same tests.
      QList<QWidget*> controls = window->findChildren<QWidget*>();
      controls.prepend(window);
      for (const QWidget* w : controls) {
        // Disabled texts may be dim: they say the control cannot be used.
        if (!IsTextControl(w) || !w->isEnabled()) continue;
        // A style sheet's colours paint over the palette: they cannot be checked.
        if (w->styleSheet().contains(QStringLiteral("color")) || w->styleSheet().contains(QStringLiteral("background"))) {
          // Counted as a failure, not skipped: a control whose colours cannot be checked may not
          // pass for a readable one.
          failures << QStringLiteral("%1 in %2: colours from a style sheet").arg(Describe(w), skin);
          continue;
        }
        // A window without the focus draws with the Inactive group, so a skin that sets only the
        // active colours is found out.
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
          for (const TColourPair& pair : PairsOf(w, g, i > 0)) {
            const double ratio = ContrastRatio(pair.Text, pair.Background);
            if (ratio >= MinTextContrast) continue;
            // The first arg call fills in six texts at once and leaves %7 for the ratio, which is
            // written with two decimals.
            failures << QStringLiteral("%1 in %2 (%3, %4): %5 on %6 is %7:1")
                            .arg(Describe(w), skin, QLatin1String(pair.What),
                                 QLatin1String(g == QPalette::Active ? "active" : "inactive"), pair.Text.name(),
                                 pair.Background.name())
                            .arg(ratio, 0, 'f', 2);
          }
      }
    }
    // show() does nothing on a visible window, so they are hidden for the next skin to reach them
    // through a real show.
    for (QWidget* w : std::initializer_list<QWidget*>{&f.LogWindow(), AboutForm, EQForm, &search}) w->hide();
  }
  // Failures are gathered over all skins and reported together, so one run lists everything that
  // is too faint.
  EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
}

TEST(Skins, ReadablePaletteMovesOnlyWhatIsTooFaint) {
  TestApp();
  QPalette p;
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::Text, QColor("#f0f0f0"));  // near-white on white
  p.setColor(QPalette::Window, QColor("#2d3035"));
  p.setColor(QPalette::WindowText, QColor("#dfe2e6"));  // already readable
  p.setColor(QPalette::Highlight, QColor("#308cc6"));
  p.setColor(QPalette::HighlightedText, Qt::white);
  const QPalette r = ReadablePalette(p);
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
    // Near-white on white is about 1.14:1, so the text has to move, while the next check holds the
    // background in place.
    EXPECT_GE(ContrastRatio(r.color(g, QPalette::Text), r.color(g, QPalette::Base)), MinTextContrast);
    EXPECT_EQ(r.color(g, QPalette::Base), QColor(Qt::white));
    EXPECT_EQ(r.color(g, QPalette::WindowText), QColor("#dfe2e6"));
    // White on #308cc6 is about 3.7:1. The selected text has to stay white, so if that is too
    // little, the highlight colour is what has to give way.
    EXPECT_EQ(r.color(g, QPalette::HighlightedText), QColor(Qt::white));
    EXPECT_GE(ContrastRatio(r.color(g, QPalette::HighlightedText), r.color(g, QPalette::Highlight)), MinTextContrast);
  }
  // The ratio is (lighter + 0.05) / (darker + 0.05) over relative luminance: white on black is
  // 1.05 / 0.05 = 21. #777777 has a luminance of about 0.184, which gives 1.05 / 0.234, or 4.48.
  EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
  EXPECT_NEAR(ContrastRatio(QColor("#777777"), Qt::white), 4.48, 0.01);
}
