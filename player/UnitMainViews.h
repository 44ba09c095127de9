#pragma once
// Building blocks of the main window's lists and bars: an owner-data model
// (it holds an item count only and asks its owner for every cell), a
// delegate that lets the owner adjust each row before it is drawn, and a
// track bar that reports presses instead of paging.

#include <QAbstractTableModel>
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
