/*
 * Supplies the window's lists, bars and labels with models and widgets that leave content and
 * decisions to their owner. The list model stores a row count and fetches cells through a
 * callback, so the owner changes its data first and then reports the new count or asks for a
 * repaint. The slider turns presses into a signal, and the draw delegate passes each row's style
 * to the owner. The labels and the layout adapt to the room they get instead of demanding it,
 * working from the full text, picture or item list at each change of size.
 */
#include "player/UnitMainViews.h"

#include <QFontMetrics>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>

TOwnerDataModel::TOwnerDataModel(const QStringList& headers, TOwnerDataFn data, QObject* parent)
    : QAbstractTableModel(parent), FHeaders(headers), FData(std::move(data)) {}

// A valid parent means a cell, and cells have no children in a flat table, so Qt's convention asks
// for 0 here.
int TOwnerDataModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : FCount; }

int TOwnerDataModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(FHeaders.size());
}

QVariant TOwnerDataModel::data(const QModelIndex& index, int role) const {
  // The view may still hold an index from before the list shrank; such a row does not reach the
  // owner's callback.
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
  // An equal count sends no signal, so when entries change but their number does not, the caller
  // has to use Repaint or RepaintRow.
  if (count == FCount) return;
  if (FCount == 0 || count == 0) {
    // A reset also makes attached views drop their selection and current row, unlike the two
    // partial changes below.
    beginResetModel();
    FCount = count;
    endResetModel();
  } else if (count > FCount) {
    // Qt wants the first and last new row, announced before the count changes: going from 3 to 5
    // rows announces 3 and 4.
    beginInsertRows(QModelIndex(), FCount, count - 1);
    FCount = count;
    endInsertRows();
  } else {
    // The mirror case: going from 5 to 3 rows announces the removal of 3 and 4. Rows that remain
    // keep their selection by number, even if the owner erased an entry in the middle.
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
  // An empty list has no last cell to name, so nothing is sent.
  if (FCount > 0) emit dataChanged(index(0, 0), index(FCount - 1, columnCount() - 1));
}

void TOwnerDataModel::RepaintRow(int row) {
  if (row >= 0 && row < FCount) emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

TCustomDrawDelegate::TCustomDrawDelegate(TDrawFn draw, QObject* parent)
    : QStyledItemDelegate(parent), FDraw(std::move(draw)) {}

void TCustomDrawDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  // The base class fills in the model's text, font and colours first, so what the owner sets
  // afterwards wins.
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
    // Accepted so that the press does not travel on to the parent widget.
    event->accept();
    return;
  }
  // Sent before the handle is tested. If a directly connected receiver moves the slider to the
  // pressed point, the handle is then under the pointer and the same press starts a drag.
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
  // The flag governs the keyboard too: without a draggable handle, keys are passed to the parent.
  if (FDragHandle) {
    QSlider::keyPressEvent(event);
    return;
  }
  event->ignore();
}

// --- TElidedLabel ---------------------------------------------------------------

TElidedLabel::TElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setText(text);
}

void TElidedLabel::setText(const QString& text) {
  // Storing the whole text keeps text() complete; the cut is made at drawing time, so widening the
  // label brings back the hidden end.
  QLabel::setText(text);
  setToolTip(text);
}

QSize TElidedLabel::sizeHint() const { return QSize(0, QLabel::sizeHint().height()); }

QSize TElidedLabel::minimumSizeHint() const { return QSize(0, QLabel::minimumSizeHint().height()); }

QString TElidedLabel::ShownText() const {
  // Line breaks in a run-time text would make the label taller.
  QString line = text();
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  line.remove(QLatin1Char('\r'));
  return fontMetrics().elidedText(line, Qt::ElideRight, std::max(0, contentsRect().width()));
}

void TElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect r = contentsRect();
  style()->drawItemText(&painter, r, int(alignment()), palette(), isEnabled(), ShownText(), foregroundRole());
}

// --- TFlowLayout ----------------------------------------------------------------

TFlowLayout::TFlowLayout(QWidget* parent, int spacing) : QLayout(parent) {
  setContentsMargins(0, 0, 0, 0);
  setSpacing(spacing);
}

// The layout owns its items, so it deletes them here; takeAt(0) gives null once the list is empty,
// which ends the loop.
TFlowLayout::~TFlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void TFlowLayout::addItem(QLayoutItem* item) { FItems.append(item); }

QLayoutItem* TFlowLayout::takeAt(int index) {
  return index >= 0 && index < FItems.size() ? FItems.takeAt(index) : nullptr;
}

QSize TFlowLayout::minimumSize() const {
  // The widest single item: everything else can go to a row of its own.
  QSize size;
  for (const QLayoutItem* item : FItems) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize TFlowLayout::sizeHint() const {
  // One row of every item.
  int width = 0, height = 0;
  for (const QLayoutItem* item : FItems) {
    // Items of hidden widgets count as empty and take neither width nor spacing, here and in
    // DoLayout.
    if (item->isEmpty()) continue;
    const QSize s = item->sizeHint();
    width += (width > 0 ? spacing() : 0) + s.width();
    height = std::max(height, s.height());
  }
  const QMargins m = contentsMargins();
  return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void TFlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  DoLayout(rect, true);
}

// Returns the height needed for the rectangle's width, margins included. With apply false it only
// measures, as heightForWidth needs; both uses share the loop, so measured and real rows agree.
int TFlowLayout::DoLayout(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  int x = area.x(), y = area.y(), rowHeight = 0;
  for (QLayoutItem* item : FItems) {
    if (item->isEmpty()) continue;
    // The minimum is applied last and wins: in an area 100 wide, a hint of 150 with a minimum of
    // 120 gives 120.
    const QSize s = item->sizeHint().boundedTo(QSize(area.width(), QWIDGETSIZE_MAX)).expandedTo(item->minimumSize());
    // The first item of a row stays even when too wide, or an empty row would come before it. In a
    // width of 100 with spacing 4, items of 60 and 30 end at 94; the next starts at 98, and being
    // 40 wide it wraps.
    if (x > area.x() && x + s.width() > area.x() + area.width()) {
      x = area.x();
      y += rowHeight + spacing();
      rowHeight = 0;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), s));
    x += s.width() + spacing();
    rowHeight = std::max(rowHeight, s.height());
  }
  const QMargins m = contentsMargins();
  return y + rowHeight - rect.y() + m.bottom();
}

// --- TPictureLabel ----------------------------------------------------------------

TPictureLabel::TPictureLabel(QWidget* parent) : QLabel(parent) {
  setAlignment(Qt::AlignCenter);
  // The picture never sizes the label: the label sizes the picture.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  setMinimumSize(1, 1);
}

void TPictureLabel::setPixmap(const QPixmap& picture) {
  FPicture = picture;
  ShowFitted();
}

void TPictureLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  // Fitted again from the kept picture, so repeated resizing does not add up scaling losses.
  ShowFitted();
}

void TPictureLabel::ShowFitted() {
  const QSize room = contentsRect().size();
  // Measured in logical pixels like the room: 400 pixels at a device ratio of 2 count as 200.
  const QSize size = FPicture.deviceIndependentSize().toSize();
  if (FPicture.isNull() || room.isEmpty() || (size.width() <= room.width() && size.height() <= room.height())) {
    QLabel::setPixmap(FPicture);
    return;
  }
  const qreal ratio = devicePixelRatioF();
  // Scaled in device pixels to stay sharp: a room of 100 by 50 at ratio 2 allows 200 by 100. A
  // square picture becomes 100 by 100 pixels, and the ratio set next draws it as 50 by 50.
  QPixmap fitted = FPicture.scaled(room * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  fitted.setDevicePixelRatio(ratio);
  QLabel::setPixmap(fitted);
}

bool TextWiderThan(const QString& text, const QFont& font, int width) {
  return QFontMetrics(font).horizontalAdvance(text) > width;
}

void SeparateLongTitle(QLabel* label) {
  // The separator is added to the label's own text, so set the plain title again before each call,
  // or a wide one gains another " - ".
  if (TextWiderThan(label->text(), label->font(), label->width())) label->setText(label->text() + QStringLiteral(" - "));
}

int FirstSelectedRow(const QAbstractItemView* view) {
  // Only rows selected across all their columns are counted by selectedRows.
  const QModelIndexList rows = view->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void SelectListRow(QAbstractItemView* view, int row) {
  QAbstractItemModel* model = view->model();
  if (row < 0 || row >= model->rowCount()) return;
  const QModelIndex index = model->index(row, 0);
  view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  view->scrollTo(index);
}
