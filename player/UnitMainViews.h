#pragma once
// Building blocks of the main window's lists and bars: an owner-data model
// (it holds an item count only and asks its owner for every cell), a
// delegate that lets the owner adjust each row before it is drawn, and a
// track bar that reports presses instead of paging; a one-line label that
// never widens its window, and a layout that wraps its row.

#include <QAbstractItemView>
#include <QAbstractTableModel>
#include <QLabel>
#include <QLayout>
#include <QList>
#include <QPixmap>
#include <QSlider>
#include <QStringList>
#include <QStyledItemDelegate>
#include <functional>

// The owner answers for one cell and role; rows past the owner's data
// give an empty QVariant.
using TOwnerDataFn = std::function<QVariant(int row, int column, int role)>;

class TOwnerDataModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  TOwnerDataModel(const QStringList& headers, TOwnerDataFn data, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  int ItemCount() const { return FCount; }
  // Rows are added or dropped at the end; 0 on either side is a reset.
  void SetItemCount(int count);
  void SetHeader(int section, const QString& text);
  QString Header(int section) const { return FHeaders.value(section); }
  // Every visible row is asked again.
  void Repaint();
  void RepaintRow(int row);

 private:
  QStringList FHeaders;
  TOwnerDataFn FData;
  int FCount = 0;
};

// Lets the owner change the style of a row (bold, colours) before drawing.
class TCustomDrawDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using TDrawFn = std::function<void(QStyleOptionViewItem& option, const QModelIndex& index)>;
  TCustomDrawDelegate(TDrawFn draw, QObject* parent = nullptr);

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

 private:
  TDrawFn FDraw;
};

// A slider whose press is reported with its position; its own click and
// page step are suppressed.  The handle can still be dragged when
// dragHandle is set.
class TTrackBar : public QSlider {
  Q_OBJECT
 public:
  TTrackBar(Qt::Orientation orientation, bool dragHandle, QWidget* parent = nullptr);

 signals:
  void MouseDown(const QPoint& pos);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool OnHandle(const QPoint& pos) const;
  bool FDragHandle;
};

// A one-line label for texts set at run time: it asks for no width of its
// own, cuts the text with "…" to the width it gets and shows the whole text
// as its tooltip.
class TElidedLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TElidedLabel(const QString& text = QString(), QWidget* parent = nullptr);
  // Hides QLabel's: the tooltip follows the text.
  void setText(const QString& text);
  void clear() { setText(QString()); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The text as it is drawn at the label's present width.
  QString ShownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Lays its items out left to right and starts a new row where the next one
// does not fit, so a bar of controls wraps instead of widening its window.
class TFlowLayout : public QLayout {
 public:
  explicit TFlowLayout(QWidget* parent = nullptr, int spacing = 4);
  ~TFlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return int(FItems.size()); }
  QLayoutItem* itemAt(int index) const override { return FItems.value(index); }
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return DoLayout(QRect(0, 0, width, 0), false); }
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  int DoLayout(const QRect& rect, bool apply) const;
  QList<QLayoutItem*> FItems;
};

// Shows its picture whole: shrunk to fit inside the label with its
// proportions kept, centred, again at every resize; a smaller picture is
// shown as it is.
class TPictureLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TPictureLabel(QWidget* parent = nullptr);
  // Hides QLabel's: the picture is kept, the label shows it fitted.
  void setPixmap(const QPixmap& picture);
  // The picture as given.
  const QPixmap& Picture() const { return FPicture; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ShowFitted();
  QPixmap FPicture;
};

// The first selected row of a list (in the order of selection), -1 when
// none is.
int FirstSelectedRow(const QAbstractItemView* view);
// Makes row the list's only selected and current row and scrolls to it; a
// row outside the list changes nothing.
void SelectListRow(QAbstractItemView* view, int row);
// Whether text in font is wider than width pixels.
bool TextWiderThan(const QString& text, const QFont& font, int width);
// A title too wide for its label scrolls with " - " between its end and its
// start.
void SeparateLongTitle(QLabel* label);
