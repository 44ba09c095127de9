// The window as built: controls, anchors and column widths, closing.

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>

#include "ViewerTestSupport.h"
#include "platform/ui/SkinManager.h"
#include "viewer/UnitMain.h"

using namespace viewertest;

TEST_F(ViewerTest, ControlsAsBuilt) {
  EXPECT_EQ(Form->windowTitle(), "Quorrel");
  EXPECT_EQ(Form->size(), QSize(635, 628));
  EXPECT_FALSE(Form->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(Form->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(Form->acceptDrops());
  EXPECT_FALSE(Form->FilePathEdit->acceptDrops());
  EXPECT_FALSE(Form->InfoList->acceptDrops());
  EXPECT_EQ(Form->font().pixelSize(), 11);
  EXPECT_EQ(Form->sSkinProvider1->OwnPalette().color(QPalette::Window), QColor(45, 48, 53));

  // Names are Qt object names, looked up with findChild, so renaming a control's object breaks
  // this test. Geometry is relative to the control's parent. Captions are compared for push
  // buttons alone.
  const struct {
    const char* Name;
    QRect Geometry;
    QString Caption;
  } controls[] = {
      {"FilePathEdit", {64, 8, 563, 21}, ""},
      {"InfoList", {8, 35, 619, 554}, ""},
      {"ExportBtn", {8, 595, 75, 25}, "Export"},
      {"sButton1", {552, 595, 75, 25}, "Close"},
  };
  for (const auto& c : controls) {
    auto* w = Form->findChild<QWidget*>(c.Name);
    ASSERT_TRUE(w) << c.Name;
    EXPECT_EQ(w->geometry(), c.Geometry) << c.Name;
    if (auto* b = qobject_cast<QPushButton*>(w)) {
      EXPECT_EQ(b->text(), c.Caption);
    }
  }
  EXPECT_EQ(Form->findChild<QLabel*>("FilePathEditLabel")->text(), "File path:");
  EXPECT_EQ(Form->InfoList->headerItem()->text(0), "Field");
  EXPECT_EQ(Form->InfoList->headerItem()->text(1), "Value");
  EXPECT_EQ(Form->InfoList->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(Form->InfoList->selectionBehavior(), QAbstractItemView::SelectRows);
  // Has to come before EnsureExportDialog, which creates the dialog. Finding it by name afterwards
  // shows that it is the form's child.
  EXPECT_FALSE(Form->findChild<QFileDialog*>());  // made when first needed
  auto* dialog = Form->EnsureExportDialog();
  ASSERT_EQ(Form->findChild<QFileDialog*>("ExportDialog"), dialog);
  EXPECT_EQ(dialog->nameFilters(), QStringList({"Text Files (*.txt)", "CSV Files (*.csv)"}));
  // With this option off, the dialog asks before it overwrites a file.
  EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
  ASSERT_TRUE(Form->findChild<TSkinManager*>("sSkinManager1"));
  EXPECT_EQ(Form->sSkinManager1->SkinDirectory(), QCoreApplication::applicationDirPath() + "/skins");
  EXPECT_TRUE(Form->sSkinManager1->SkinLoaded());  // the built-in default
}

TEST_F(ViewerTest, ResizingKeepsTheAnchorsAndSizesTheColumns) {
  // The last size is the one the window starts with, so shrinking back is covered as well as
  // growing.
  for (const QSize size : {QSize(800, 628), QSize(700, 900), QSize(635, 628)}) {
    SCOPED_TRACE(size.width());
    Form->resize(size);
    QApplication::processEvents();
    const int w = size.width(), h = size.height();
    // The constants are the margins of the 635 x 628 layout. At 800 x 628 the edit is 800 - 72 =
    // 728 wide, the list is 784 x 554, and the right-hand button starts at 717, so it keeps its
    // distance from the right edge while the left-hand one stays at 8.
    EXPECT_EQ(Form->FilePathEdit->geometry(), QRect(64, 8, w - 72, 21));
    EXPECT_EQ(Form->InfoList->geometry(), QRect(8, 35, w - 16, h - 74));
    EXPECT_EQ(Form->ExportBtn->geometry(), QRect(8, h - 33, 75, 25));
    EXPECT_EQ(Form->sButton1->geometry(), QRect(w - 83, h - 33, 75, 25));
    EXPECT_EQ(Form->InfoList->columnWidth(0), 150);
    // The field column takes 150 pixels and 20 more stay free, so the value column gets the rest
    // of the viewport. The viewport is measured rather than the list, because a frame or scroll
    // bar takes room from it.
    EXPECT_EQ(Form->InfoList->columnWidth(1), Form->InfoList->viewport()->width() - 170);
  }
}

TEST_F(ViewerTest, ColumnsAtTheFirstShowEqualThoseAfterAResize) {
  // Shown by the fixture; nothing resized yet.
  QApplication::processEvents();
  const int value = Form->InfoList->columnWidth(1);
  EXPECT_EQ(value, Form->InfoList->viewport()->width() - 170);
  const QSize size = Form->size();
  // Goes 90 pixels wider and back. Events are processed after each step so that both resizes are
  // handled before the widths are read; a first show that skipped the column sizing would then
  // differ from the result.
  Form->resize(size + QSize(90, 0));
  QApplication::processEvents();
  Form->resize(size);
  QApplication::processEvents();
  EXPECT_EQ(Form->InfoList->columnWidth(0), 150);
  EXPECT_EQ(Form->InfoList->columnWidth(1), value);
}

// Inside the screen's free area with its frame (the title bar is part of
// it), so that it can be moved; the program's icon on the window.
TEST_F(ViewerTest, FitsTheScreenItOpensOn) {
  QApplication::processEvents();
  const QRect area = Form->screen()->availableGeometry();
  const QRect window = Form->geometry();
  EXPECT_TRUE(area.contains(Form->frameGeometry())) << area.height() << " " << window.height();
  // From 700 pixels of free height on, the window must open at its full 628 plus frame; on a lower
  // screen it may be smaller, but its bottom edge must stay inside the free area.
  if (area.height() >= 700)
    EXPECT_EQ(window.size(), QSize(635, 628));
  else
    EXPECT_LE(window.bottom(), area.bottom());
  EXPECT_FALSE(Form->windowIcon().isNull());
  // An icon can be non-null and still hold no image, so its sizes are asked for too.
  EXPECT_FALSE(Form->windowIcon().availableSizes().isEmpty());
}

TEST_F(ViewerTest, CloseButtonClosesTheWindow) {
  QTest::mouseClick(Form->sButton1, Qt::LeftButton);
  // The form is read after the click, so closing has to hide it, not delete it.
  EXPECT_FALSE(Form->isVisible());
}

// The field column keeps its 150 pixels; a name or value cut with "…" shows
// whole as the cell's tooltip, one that fits shows none.
TEST_F(ViewerTest, ACutFieldShowsWholeInItsTooltip) {
  Form->LoadMediaReport(Mp3Fixture());
  // Some of MediaInfo's longest field names, as its reports write them.
  const QStringList longNames = {"Original source form/Name", "Original source medium/Track name",
                                 "Format settings, Endianness", "Encoding settings"};
  // The value " x" makes these ordinary rows. The row added next has no value, so it counts as a
  // heading and is measured in bold.
  for (const QString& name : longNames) Form->InfoList->addTopLevelItem(new QTreeWidgetItem(QStringList{name, " x"}));
  Form->InfoList->addTopLevelItem(new QTreeWidgetItem(QStringList{"Original source form/Name and more of it", QString()}));
  QApplication::processEvents();
  // Returns the tooltip a cell shows, or an empty string if it shows none. It sends the help event
  // straight to the viewport, so no mouse movement or hover delay is involved.
  const auto tipAt = [&](const QTreeWidgetItem* item, int column) {
    QToolTip::hideText();  // goes after a short delay
    // Waits up to 200 x 10 ms = 2 s for the last tooltip to go; otherwise its text could be taken
    // for this cell's.
    for (int i = 0; i < 200 && QToolTip::isVisible(); ++i) QTest::qWait(10);
    // The row's rectangle cut down to one column. It supplies just the x position; y is read again
    // after scrolling, which may move the row. The height of 100000 keeps rows below the visible
    // part from being cut away.
    const QRect cell = Form->InfoList->visualItemRect(item).intersected(
        QRect(Form->InfoList->header()->sectionViewportPosition(column), 0,
              Form->InfoList->header()->sectionSize(column), 100000));
    Form->InfoList->scrollToItem(item);
    QApplication::processEvents();
    const QRect shown = Form->InfoList->visualItemRect(item);
    const QPoint at(cell.center().x(), shown.center().y());
    QHelpEvent help(QEvent::ToolTip, at, Form->InfoList->viewport()->mapToGlobal(at));
    QApplication::sendEvent(Form->InfoList->viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  int cut = 0;
  for (int i = 0; i < Form->InfoList->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = Form->InfoList->topLevelItem(i);
    const QString field = item->text(0);
    SCOPED_TRACE(field.toStdString());
    QFont font = Form->InfoList->font();
    // Headings are drawn bold and so run wider; measuring them in the regular font would misjudge
    // which ones are cut.
    font.setBold(item->text(1).isEmpty());
    // The room the style leaves a cell's text, as it cuts it.
    const int room = Form->InfoList->columnWidth(0) - 2 * 6;
    // With a 150 pixel column the room is 150 - 12 = 138. Text up to 130 must show no tooltip and
    // text over 138 must show one; from 131 to 138 neither is demanded, which leaves a margin
    // around the exact point of cutting.
    const bool fits = QFontMetrics(font).horizontalAdvance(field) <= room - 8;
    const bool wide = QFontMetrics(font).horizontalAdvance(field) > room;
    const QString tip = tipAt(item, 0);
    if (wide) {
      ++cut;
      EXPECT_EQ(tip, field);
    } else if (fits) {
      EXPECT_TRUE(tip.isEmpty()) << tip.toStdString();
    }
  }
  // Without this the loop could pass with no name wide enough to be cut, and the tooltip text
  // would go unchecked.
  EXPECT_GE(cut, 2);
  // A value too long for its column shows whole too.
  const QString longValue = " " + QString("/a/long/folder").repeated(40) + "/tone.mp3";
  // The list owns the item once it is added, so the test does not delete it.
  QTreeWidgetItem* item = new QTreeWidgetItem(QStringList{"Complete name", longValue});
  Form->InfoList->addTopLevelItem(item);
  QApplication::processEvents();
  // The tooltip has to match the value exactly, its leading blank included.
  EXPECT_EQ(tipAt(item, 1), longValue);
}
