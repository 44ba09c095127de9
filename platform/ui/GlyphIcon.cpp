/*
 * Draws small icons at paint time: a shape in unit coordinates is scaled into the target rectangle
 * and filled with a colour looked up in a palette at that moment. GlyphIcon hands a new engine to
 * a QIcon, which owns it. Painting goes through paint, directly or by way of pixmap, so both give
 * the same picture. The engine stores no pixmap or colour, so a palette change shows at its next
 * paint.
 */
#include "platform/ui/GlyphIcon.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>
#include <algorithm>

namespace {

// The shape in a square of side 1 at the origin.
QPainterPath UnitShape(TGlyph glyph) {
  QPainterPath path;
  // With left greater than right the tip points left: Previous passes 0.9 and 0.26, so the tip
  // touches the bar that ends at 0.1 + 0.16 = 0.26.
  const auto triangle = [&path](qreal left, qreal right) {  // pointing from left to right
    path.moveTo(left, 0.1);
    path.lineTo(right, 0.5);
    path.lineTo(left, 0.9);
    path.closeSubpath();
  };
  switch (glyph) {
    case TGlyph::Play: triangle(0.18, 0.9); break;
    case TGlyph::Pause:
      path.addRect(0.18, 0.12, 0.22, 0.76);
      path.addRect(0.6, 0.12, 0.22, 0.76);
      break;
    case TGlyph::Stop: path.addRect(0.15, 0.15, 0.7, 0.7); break;
    case TGlyph::Previous:
      path.addRect(0.1, 0.12, 0.16, 0.76);
      triangle(0.9, 0.26);
      break;
    case TGlyph::Next:
      triangle(0.1, 0.74);
      path.addRect(0.74, 0.12, 0.16, 0.76);
      break;
    case TGlyph::Queued:
      path.addRect(0.08, 0.4, 0.5, 0.2);
      triangle(0.5, 0.95);
      break;
  }
  return path;
}

class TGlyphEngine : public QIconEngine {
 public:
  TGlyphEngine(TGlyph glyph, const QWidget* owner, QPalette::ColorRole role)
      : FGlyph(glyph), FOwner(owner), FHasOwner(owner != nullptr), FRole(role) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    const qreal side = std::min(rect.width(), rect.height());
    QTransform place;
    // Centres the square along the longer side: a 30 by 20 rectangle at the origin has side 20,
    // and the square starts at x = 5, y = 0.
    place.translate(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2);
    place.scale(side, side);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(Colour(mode));
    painter->drawPath(place.map(UnitShape(FGlyph)));
    painter->restore();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(&painter, QRect(QPoint(), size), mode, state);
    // The painter must finish with the image before it is converted.
    painter.end();
    return QPixmap::fromImage(image);
  }

  QIconEngine* clone() const override { return new TGlyphEngine(*this); }
  QString key() const override { return QStringLiteral("TGlyphEngine"); }

 private:
  QColor Colour(QIcon::Mode mode) const {
    const QWidget* owner = FHasOwner ? FOwner.data() : nullptr;
    const QPalette palette = owner ? owner->palette() : QGuiApplication::palette();
    QPalette::ColorGroup group = QPalette::Active;
    // Disabled is tested first, so a disabled control looks disabled in an inactive window too.
    if (mode == QIcon::Disabled)
      group = QPalette::Disabled;
    else if (owner && !owner->isActiveWindow())
      group = QPalette::Inactive;
    return palette.color(group, mode == QIcon::Selected ? QPalette::HighlightedText : FRole);
  }

  TGlyph FGlyph;
  // Becomes null when the widget is destroyed, so an icon may outlive its owner.
  QPointer<const QWidget> FOwner;
  bool FHasOwner;
  QPalette::ColorRole FRole;
};

}  // namespace

QIcon GlyphIcon(TGlyph glyph, const QWidget* owner, QPalette::ColorRole role) {
  return QIcon(new TGlyphEngine(glyph, owner, role));
}
