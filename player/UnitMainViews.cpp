#include "player/UnitMainViews.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

TOwnerDataModel::TOwnerDataModel(const QStringList& headers, TOwnerDataFn data, QObject* parent)
    : QAbstractTableModel(parent), FHeaders(headers), FData(std::move(data)) {}

int TOwnerDataModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : FCount; }

int TOwnerDataModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(FHeaders.size());
}

QVariant TOwnerDataModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= FCount) return {};
  return FData(index.row(), index.column(), role);
}

QVariant TOwnerDataModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return FHeaders.value(section);
  return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags TOwnerDataModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void TOwnerDataModel::SetItemCount(int count) {
  if (count < 0) count = 0;
  if (count == FCount) return;
  if (FCount == 0 || count == 0) {
    beginResetModel();
    FCount = count;
    endResetModel();
  } else if (count > FCount) {
    beginInsertRows(QModelIndex(), FCount, count - 1);
    FCount = count;
    endInsertRows();
  } else {
    beginRemoveRows(QModelIndex(), count, FCount - 1);
    FCount = count;
    endRemoveRows();
  }
}

void TOwnerDataModel::SetHeader(int section, const QString& text) {
  if (section < 0 || section >= FHeaders.size() || FHeaders[section] == text) return;
  FHeaders[section] = text;
  emit headerDataChanged(Qt::Horizontal, section, section);
}

void TOwnerDataModel::Repaint() {
  if (FCount > 0) emit dataChanged(index(0, 0), index(FCount - 1, columnCount() - 1));
}

void TOwnerDataModel::RepaintRow(int row) {
  if (row >= 0 && row < FCount) emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

TCustomDrawDelegate::TCustomDrawDelegate(TDrawFn draw, QObject* parent)
    : QStyledItemDelegate(parent), FDraw(std::move(draw)) {}

void TCustomDrawDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  if (FDraw) FDraw(*option, index);
}

TTrackBar::TTrackBar(Qt::Orientation orientation, bool dragHandle, QWidget* parent)
    : QSlider(orientation, parent), FDragHandle(dragHandle) {
  setPageStep(0);
}

bool TTrackBar::OnHandle(const QPoint& pos) const {
  QStyleOptionSlider opt;
  initStyleOption(&opt);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
  return handle.contains(pos);
}

void TTrackBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->accept();
    return;
  }
  emit MouseDown(event->position().toPoint());
  if (FDragHandle && OnHandle(event->position().toPoint())) {
    QSlider::mousePressEvent(event);
    return;
  }
  event->accept();
}

void TTrackBar::wheelEvent(QWheelEvent* event) {
  // The window decides what the wheel does (the volume while this bar has
  // the focus), so the bar never scrolls itself.
  event->ignore();
}

void TTrackBar::keyPressEvent(QKeyEvent* event) {
  if (FDragHandle) {
    QSlider::keyPressEvent(event);
    return;
  }
  event->ignore();
}
