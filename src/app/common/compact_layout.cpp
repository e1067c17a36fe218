#include "app/common/compact_layout.h"

#include <QBoxLayout>
#include <QIcon>
#include <QLayout>
#include <QPushButton>
#include <QVariant>

namespace app {
namespace {

// Dynamic properties: the window's parts say how they change, so switching needs no list kept
// beside the widgets (they are rebuilt when the window's content is).
constexpr const char* kCompactText = "compactText";
constexpr const char* kLeftOut = "leftOutWhenCompact";
constexpr const char* kSideBySide = "sideBySideWhenCompact";
// What a left-out widget was before: one hidden for its own reasons stays hidden.
constexpr const char* kShownBefore = "shownBeforeCompact";
// On the window: which layout it has.
constexpr const char* kCompactNow = "compactLayout";

// Room around a short text, as the style leaves it around a long one.
constexpr int kShortButtonPadding = 24;
// A button's icon while the compact layout shows its emoji alone.
constexpr const char* kFullIcon = "fullIcon";

void showTexts(QPushButton* button, bool compact) {
  const QString fullText = button->accessibleName();
  const QString shortText = button->property(kCompactText).toString();
  button->setText(compact ? shortText : fullText);
  button->setToolTip(compact ? fullText : QString());
  // The emoji says what the icon says; both would not fit.
  if (compact && !button->property(kFullIcon).isValid()) {
    button->setProperty(kFullIcon, QVariant::fromValue(button->icon()));
    button->setIcon(QIcon());
  } else if (!compact && button->property(kFullIcon).isValid()) {
    button->setIcon(button->property(kFullIcon).value<QIcon>());
    button->setProperty(kFullIcon, QVariant());
  }
  // Styles give every button with text a minimum width of its own (80 pixels in Fusion): a row
  // of short buttons could never be narrow.
  const int shortWidth = button->fontMetrics().horizontalAdvance(shortText) + kShortButtonPadding;
  button->setMinimumWidth(compact ? shortWidth : 0);
}

bool compactNow(const QWidget* widget) {
  return widget->window()->property(kCompactNow).toBool();
}

} // namespace

void giveCompactText(QPushButton* button, const char* compactText) {
  button->setAccessibleName(button->text());
  button->setProperty(kCompactText, QString::fromUtf8(compactText));
}

void setButtonTexts(QPushButton* button, const QString& fullText, const QString& compactText) {
  button->setAccessibleName(fullText);
  button->setProperty(kCompactText, compactText);
  showTexts(button, compactNow(button));
}

void leaveOutWhenCompact(QWidget* widget) {
  widget->setProperty(kLeftOut, true);
}

void sideBySideWhenCompact(QWidget* rows) {
  rows->setProperty(kSideBySide, true);
}

void setCompactLayout(QWidget* window, bool compact) {
  window->setProperty(kCompactNow, compact);
  for (QPushButton* button : window->findChildren<QPushButton*>()) {
    if (button->property(kCompactText).isValid()) {
      showTexts(button, compact);
    }
  }
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (widget->property(kLeftOut).toBool()) {
      const QVariant before = widget->property(kShownBefore);
      if (compact && !before.isValid()) {
        widget->setProperty(kShownBefore, !widget->isHidden());
        widget->hide();
      } else if (!compact && before.isValid()) {
        widget->setVisible(before.toBool());
        widget->setProperty(kShownBefore, QVariant());
      }
    }
    if (widget->property(kSideBySide).toBool()) {
      if (auto* box = qobject_cast<QBoxLayout*>(widget->layout())) {
        box->setDirection(compact ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
      }
    }
  }
  // The window's minimum size follows at once, for the resize that comes next: every cached
  // measure is dropped, so the whole tree is measured afresh rather than as it was.
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    widget->updateGeometry();
  }
  for (QLayout* layout : window->findChildren<QLayout*>()) {
    layout->invalidate();
  }
  if (QLayout* layout = window->layout()) {
    layout->invalidate();
    layout->activate();
  }
}

} // namespace app
