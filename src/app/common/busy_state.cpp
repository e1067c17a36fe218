#include "app/common/busy_state.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QKeySequence>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>

#include "app/common/app_state.h"
#include "app/common/common_texts.h"
#include "app/common/output_panel.h"
#include "app/common/question_box.h"
#include "app/common/request_owner.h"
#include "app/common/text_templates.h"

namespace app::busy_state {
namespace {

struct Busy {
  std::uint64_t runningId = 0;
  QElapsedTimer started;
  QString lastText;
  bool lastIsProgress = false;
  bool suffixShown = false;
  // The panel's count when lastText (with or without its seconds) went on screen: any other
  // text shown since is newer, and the seconds must not bring the old one back over it.
  std::uint64_t shownRevision = 0;
  QPointer<QPushButton> stopButton;
  QPointer<QWidget> cursorWidget;
  QTimer* timer = nullptr;
};

Busy& busy() {
  static Busy record;
  return record;
}

void showElapsed() {
  Busy& b = busy();
  if (b.runningId == 0 || !b.lastIsProgress || b.lastText.isEmpty() ||
      outputRevision() != b.shownRevision) {
    return;
  }
  const qint64 seconds = b.started.elapsed() / 1000;
  if (seconds < 1) {
    return;
  }
  renderOutput(b.lastText +
               toQString(fillTemplate(common_texts::kElapsedSeconds, {std::to_string(seconds)})));
  b.suffixShown = true;
  b.shownRevision = outputRevision();
}

QTimer* ticker() {
  Busy& b = busy();
  if (b.timer == nullptr) {
    b.timer = new QTimer(QCoreApplication::instance());
    b.timer->setInterval(1000);
    QObject::connect(b.timer, &QTimer::timeout, b.timer, showElapsed);
  }
  return b.timer;
}

void setBusyLook(bool on) {
  Busy& b = busy();
  if (b.stopButton) {
    b.stopButton->setVisible(on);
    b.stopButton->setEnabled(on);
  }
  if (b.cursorWidget) {
    b.cursorWidget->unsetCursor();
    b.cursorWidget = nullptr;
  }
  QTextBrowser* panel = state().outputText;
  if (on && panel) {
    b.cursorWidget = panel->viewport();
    b.cursorWidget->setCursor(Qt::BusyCursor);
  }
}

} // namespace

QPushButton* createStopButton() {
  auto* button = new QPushButton(toQString(common_texts::kStopButton));
  button->setObjectName(QStringLiteral("stopButton"));
  button->setAccessibleName(toQString(common_texts::kStopButton));
  button->setVisible(false);
  button->setEnabled(false);
  // Escape stops only while the button shows: a hidden, disabled button's key is not taken, so
  // Escape keeps its meaning everywhere else.
  button->setShortcut(QKeySequence(Qt::Key_Escape));
  QObject::connect(button, &QPushButton::clicked, button, [] { stopRunningRequests(); });
  busy().stopButton = button;
  if (busy().runningId != 0) {
    setBusyLook(true);
  }
  return button;
}

void requestStarted(std::uint64_t id) {
  Busy& b = busy();
  if (id <= b.runningId) {
    return; // a late hand-over of an older start
  }
  b.runningId = id;
  b.started.start();
  b.lastText.clear();
  b.lastIsProgress = false;
  b.suffixShown = false;
  setBusyLook(true);
  ticker()->start();
}

void requestFinished(std::uint64_t id) {
  Busy& b = busy();
  if (id != b.runningId) {
    return;
  }
  b.runningId = 0;
  ticker()->stop();
  setBusyLook(false);
  if (b.suffixShown && outputRevision() == b.shownRevision) {
    renderOutput(b.lastText);
  }
  b.suffixShown = false;
  b.lastText.clear();
  // The answer (or the error) is in: the next question can be typed at once. Someone reading
  // the panel with its text cursor keeps their place.
  if (QTextBrowser* panel = state().outputText; !panel || !panel->hasFocus()) {
    focusQuestionInput();
  }
}

void panelShown(const QString& text, bool progress) {
  Busy& b = busy();
  if (b.runningId == 0) {
    return;
  }
  b.lastText = text;
  b.lastIsProgress = progress;
  b.suffixShown = false;
  b.shownRevision = outputRevision();
  showElapsed();
}

} // namespace app::busy_state
