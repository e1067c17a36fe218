#pragma once

// The program's widget style: deferred icons, and check and radio indicators drawn with an edge
// that stands out from the ground in both palettes (the stock ones were dark on dark).

#include <QColor>
#include <QPalette>

#include "ui/deferred_icons.h"

namespace app {

// The colour of an indicator's edge on `palette`'s window ground: the text colour toned two
// thirds of the way from the ground, far enough to stand out at least 3:1 in both palettes.
QColor indicatorEdge(const QPalette& palette);

class IndicatorStyle : public ui::DeferredIconStyle {
public:
  using ui::DeferredIconStyle::DeferredIconStyle;

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};

} // namespace app
