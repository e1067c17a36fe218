#pragma once

// The program's look drawn by its widget style rather than a style sheet: a style sheet makes
// every widget be matched against its rules, polished and re-resolved, which costs the window's
// first frame more than all the drawing. Buttons, inputs, menus, tooltips and the title card get
// the rounded, bordered boxes of the theme here; the palette gives everything else its colours.

#include <QColor>

#include "app/display/indicator_style.h"

namespace app {

struct ThemeColours {
  QColor text;
  QColor buttonGround; // a button of medium importance at rest
  QColor buttonActive; // ... under the mouse or pressed
  QColor buttonEdge;
  QColor accent; // a button of high importance, a focused input's edge
  QColor accentHover;
  QColor lowHover; // a low-importance button under the mouse, a chosen menu item
  QColor link;
  QColor disabledText;
  QColor cardGround;
  QColor inputGround;
  QColor inputEdge;
};

// Boxes of the theme's buttons and inputs: a 1 px edge, rounded corners and this much room
// between the edge and the contents.
inline constexpr int kEdgeWidth = 1;
inline constexpr int kInputPadding = 4;
inline constexpr int kButtonIconSize = 24;

class ThemeStyle : public IndicatorStyle {
public:
  // Takes ownership of `base`.
  explicit ThemeStyle(QStyle* base);

  // The colours to draw with from now on; the caller repaints.
  void setColours(const ThemeColours& colours);
  const ThemeColours& colours() const { return colours_; }

  void polish(QWidget* widget) override;
  using IndicatorStyle::polish;

  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override;
  QRect subElementRect(SubElement element, const QStyleOption* option,
                       const QWidget* widget) const override;
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                       SubControl subControl, const QWidget* widget) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget = nullptr) const override;

private:
  bool drawButton(ControlElement element, const QStyleOption* option, QPainter* painter,
                  const QWidget* widget) const;
  bool drawMenuItem(ControlElement element, const QStyleOption* option, QPainter* painter,
                    const QWidget* widget) const;
  bool drawComboBoxText(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;
  void drawComboBox(const QStyleOptionComplex* option, QPainter* painter,
                    const QWidget* widget) const;

  ThemeColours colours_;
};

} // namespace app
