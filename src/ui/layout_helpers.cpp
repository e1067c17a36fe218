#include "ui/layout_helpers.h"

#include <QFrame>
#include <QVBoxLayout>

#include "app/shell/app_state.h"
#include "app/display/theme.h"

namespace app {

int themePadding() {
  const auto& theme = state().currentTheme;
  return theme ? static_cast<int>(theme->Size(QStringLiteral("padding"))) : 12;
}

QWidget* padded(QWidget* inner) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  const int p = themePadding();
  layout->setContentsMargins(p, p, p, p);
  layout->addWidget(inner);
  return box;
}

QWidget* padded(QLayout* inner) {
  auto* content = new QWidget;
  content->setLayout(inner);
  return padded(content);
}

QFrame* separator() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  return line;
}

QVBoxLayout* verticalBox() {
  auto* layout = new QVBoxLayout;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(themePadding());
  return layout;
}

} // namespace app
