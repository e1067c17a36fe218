#pragma once

class QFrame;
class QLayout;
class QVBoxLayout;
class QWidget;

namespace app {

// The theme's padding in pixels.
int themePadding();
// A widget around `inner` with the theme's padding on every side.
QWidget* padded(QWidget* inner);
QWidget* padded(QLayout* inner);
// A plain horizontal rule.
QFrame* separator();
// A vertical box with no margins and the theme's padding between items.
QVBoxLayout* verticalBox();

} // namespace app
