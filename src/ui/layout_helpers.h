#pragma once

// Spacing helpers, so every window and dialog keeps the theme's padding.

#include <QFrame>

class QLayout;
class QVBoxLayout;
class QWidget;

namespace ui {

// The theme's padding in pixels.
inline constexpr int kThemePadding = 12;

// A widget around `inner` with the theme's padding on every side.
QWidget* padded(QWidget* inner);
QWidget* padded(QLayout* inner);

// A horizontal rule, plain unless told otherwise.
QFrame* separator(QFrame::Shadow shadow = QFrame::Plain);

// A vertical box with no margins and the theme's padding between items.
QVBoxLayout* verticalBox();

} // namespace ui
