#pragma once

// Spacing helpers, so every window and dialog keeps the theme's padding.

#include <QFrame>

class QLayout;
class QVBoxLayout;
class QWidget;

namespace ui {

// The theme's padding in pixels.
inline constexpr int kThemePadding = 12;
// Between the rows of a window that gives most of its height to one area: half the padding.
inline constexpr int kCompactPadding = kThemePadding / 2;

// A widget around `inner` with `padding` on every side.
QWidget* padded(QWidget* inner, int padding = kThemePadding);
QWidget* padded(QLayout* inner, int padding = kThemePadding);

// A horizontal rule, plain unless told otherwise.
QFrame* separator(QFrame::Shadow shadow = QFrame::Plain);

// A vertical box with no margins and `spacing` between items.
QVBoxLayout* verticalBox(int spacing = kThemePadding);

} // namespace ui
