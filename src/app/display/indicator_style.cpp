/*
 * Paints check boxes and radio buttons from the option's palette and state, and passes every other
 * primitive to the base style. Colours are settled first, then a centred square is fitted into the
 * option's rectangle, and the outline and mark are drawn inside it. Sizes follow that square, so
 * the indicators scale with the space they get.
 */
#include "app/display/indicator_style.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>

namespace app {
namespace {

// Blends each channel linearly: a `share` of 0 gives `from`, 1 gives `to`. Alpha is not carried
// over, so the result is opaque.
QColor mixed(const QColor& from, const QColor& to, double share) {
  return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * share),
                          static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * share),
                          static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * share));
}

} // namespace

// Derived from the palette, so it contrasts in light and dark themes alike: black text on a white
// window gives channels of 1 - 0.7 = 0.3, a dark grey.
QColor indicatorEdge(const QPalette& palette) {
  return mixed(palette.color(QPalette::Window), palette.color(QPalette::WindowText), 0.7);
}

void IndicatorStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                   QPainter* painter, const QWidget* widget) const {
  const bool radio = element == PE_IndicatorRadioButton;
  // A null option goes to the base style too, because everything below reads from it.
  if ((!radio && element != PE_IndicatorCheckBox) || option == nullptr) {
    DeferredIconStyle::drawPrimitive(element, option, painter, widget);
    return;
  }
  const QPalette& palette = option->palette;
  const bool enabled = (option->state & State_Enabled) != 0;
  const bool on = (option->state & State_On) != 0;
  const bool partly = (option->state & State_NoChange) != 0;
  QColor edge = indicatorEdge(palette);
  QColor fill = on || partly ? palette.color(QPalette::Highlight) : palette.color(QPalette::Base);
  if (!enabled) {
    edge = mixed(palette.color(QPalette::Window), edge, 0.5);
    fill = mixed(palette.color(QPalette::Window), fill, 0.5);
  }
  const qreal pen = 1.5;
  const int side = std::min(option->rect.width(), option->rect.height());
  // A stroke is centred on its path, so the box shrinks by half the pen on each side to stay
  // within the rectangle: a side of 16 leaves 14.5.
  const QRectF box = QRectF(option->rect.x() + (option->rect.width() - side) / 2.0,
                            option->rect.y() + (option->rect.height() - side) / 2.0, side, side)
                         .adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(QPen(edge, pen));
  painter->setBrush(fill);
  if (radio) {
    painter->drawEllipse(box);
    if (on) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(palette.color(QPalette::HighlightedText));
      // A diameter, halved below because drawEllipse() takes radii: a box of 14.5 gives a dot of
      // 5.8.
      const qreal dot = box.width() * 0.4;
      painter->drawEllipse(box.center(), dot / 2, dot / 2);
    }
  } else {
    painter->drawRoundedRect(box, 2, 2);
    // The mark thickens with the box, 2 at a side of 16, and stays at 1.5 for sides under 12.
    QPen mark(palette.color(QPalette::HighlightedText), std::max(1.5, side / 8.0), Qt::SolidLine,
              Qt::RoundCap, Qt::RoundJoin);
    painter->setPen(mark);
    painter->setBrush(Qt::NoBrush);
    const QRectF inner = box.adjusted(side * 0.22, side * 0.22, -side * 0.22, -side * 0.22);
    // Tested before `on`, so the dash wins if both state flags are set.
    if (partly) {
      painter->drawLine(QPointF(inner.left(), inner.center().y()),
                        QPointF(inner.right(), inner.center().y()));
    } else if (on) {
      QPainterPath tick;
      tick.moveTo(inner.left(), inner.center().y());
      tick.lineTo(inner.left() + inner.width() * 0.38, inner.bottom());
      tick.lineTo(inner.right(), inner.top());
      painter->drawPath(tick);
    }
  }
  painter->restore();
}

} // namespace app
