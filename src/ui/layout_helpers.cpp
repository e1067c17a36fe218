/*
 * Builds small layout pieces on the heap without a parent, so the caller must put each result into
 * a parent or layout, or delete it.
 */
#include "ui/layout_helpers.h"

#include <QFrame>
#include <QVBoxLayout>

namespace ui {

QWidget* padded(QWidget* inner, int padding) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(padding, padding, padding, padding);
  layout->addWidget(inner);
  return box;
}

QWidget* padded(QLayout* inner, int padding) {
  // The inner layout keeps its own margins, which add to the padding around this host widget.
  auto* content = new QWidget;
  content->setLayout(inner);
  return padded(content, padding);
}

QFrame* separator(QFrame::Shadow shadow) {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(shadow);
  return line;
}

QVBoxLayout* verticalBox(int spacing) {
  auto* layout = new QVBoxLayout;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

} // namespace ui
