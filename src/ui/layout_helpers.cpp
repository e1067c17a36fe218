#include "ui/layout_helpers.h"

#include <QFrame>
#include <QVBoxLayout>

namespace ui {

QWidget* padded(QWidget* inner) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(kThemePadding, kThemePadding, kThemePadding, kThemePadding);
  layout->addWidget(inner);
  return box;
}

QWidget* padded(QLayout* inner) {
  auto* content = new QWidget;
  content->setLayout(inner);
  return padded(content);
}

QFrame* separator(QFrame::Shadow shadow) {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(shadow);
  return line;
}

QVBoxLayout* verticalBox() {
  auto* layout = new QVBoxLayout;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kThemePadding);
  return layout;
}

} // namespace ui
