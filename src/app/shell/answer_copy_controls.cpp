/*
 * Copies the last answer to the clipboard and reports the outcome in a short-lived status line.
 * The builder creates the button and the line, and hooks the output view's code-block copy to the
 * same confirmation, so both kinds of copy share one label. Before the controls are built, a copy
 * still reaches the clipboard but shows no message.
 */
#include "app/shell/answer_copy_controls.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "app/common/app_state.h"
#include "app/common/output_panel.h"
#include "app/common/text_templates.h"
#include "app/shell/shell_texts.h"
#include "formatting/safe_markdown_view.h"
#include "ui/button_importance.h"

namespace app {
namespace {

// How long a confirmation stays: long enough to read, short enough not to be stale.
constexpr int kConfirmationMs = 2'000;

// Turns null when Qt deletes the label, so a later copy finds no label rather than a dangling
// pointer.
QPointer<QLabel> confirmation;

void confirm(std::string_view text) {
  QLabel* label = confirmation;
  if (label == nullptr) {
    return;
  }
  label->setText(toQString(text));
  // Only the latest confirmation clears the line: an earlier timer finds a newer text.
  const QString shown = label->text();
  // The label is the timer's context, so the callback is dropped if the label dies first.
  QTimer::singleShot(kConfirmationMs, label, [label, shown] {
    if (label->text() == shown) {
      label->clear();
    }
  });
}

} // namespace

void copyAnswer() {
  const std::string answer = state().read(&SharedFields::lastAIResponse);
  if (answer.empty()) {
    confirm(shell_texts::kNothingToCopy);
    return;
  }
  QGuiApplication::clipboard()->setText(QString::fromStdString(answer));
  confirm(shell_texts::kCopied);
}

QWidget* buildAnswerCopyControls() {
  auto* copyButton = new QPushButton(toQString(shell_texts::kCopyAnswer));
  copyButton->setObjectName(QStringLiteral("copyAnswerButton"));
  copyButton->setAccessibleName(toQString(shell_texts::kCopyAnswer));
  copyButton->setToolTip(toQString(shell_texts::kCopyAnswerTip));
  ui::setButtonImportance(copyButton, ui::Importance::Low);
  QObject::connect(copyButton, &QPushButton::clicked, copyButton, [] { copyAnswer(); });

  auto* status = new QLabel;
  status->setObjectName(QStringLiteral("copyStatus"));
  status->setTextFormat(Qt::PlainText);
  status->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
  confirmation = status;

  // The hook is set once, here: without a view the button still works, but code-block copies go
  // unconfirmed.
  if (formatting::SafeMarkdownView* view = outputView()) {
    view->onCodeBlockCopied = [] { confirm(shell_texts::kCopied); };
  }

  auto* controls = new QWidget;
  auto* layout = new QHBoxLayout(controls);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(status, 1);
  layout->addWidget(copyButton);
  return controls;
}

} // namespace app
