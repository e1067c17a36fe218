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
  // A button not polished yet reads the property at its first polish; polishing it here too
  // would style it twice, and before it is in its window, where it is styled once more.
  if (!button->testAttribute(Qt::WA_WState_Polished)) {
    return;
  }
  // Property selectors are only re-read on a fresh polish.
  button->style()->unpolish(button);
  button->style()->polish(button);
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
