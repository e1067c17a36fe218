#include "ui/button_importance.h"

#include <QPushButton>
#include <QStyle>

namespace ui {
namespace {

QString importanceName(Importance importance) {
  switch (importance) {
  case Importance::High:
    return QStringLiteral("high");
  case Importance::Medium:
    return QStringLiteral("medium");
  case Importance::Low:
    return QStringLiteral("low");
  }
  return QStringLiteral("medium");
}

} // namespace

void setButtonImportance(QPushButton* button, Importance importance) {
  button->setProperty(kImportanceProperty, importanceName(importance));
  // A button not polished yet takes its look's font at its first polish, before its first size
  // hint; one already polished takes it now.
  if (!button->testAttribute(Qt::WA_WState_Polished)) {
    return;
  }
  button->style()->polish(button);
  button->updateGeometry();
  button->update();
}

Importance buttonImportance(const QPushButton* button) {
  const QString name = button->property(kImportanceProperty).toString();
  if (name == QLatin1String("high")) {
    return Importance::High;
  }
  if (name == QLatin1String("low")) {
    return Importance::Low;
  }
  return Importance::Medium;
}

} // namespace ui
