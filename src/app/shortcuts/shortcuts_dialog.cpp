#include "app/shortcuts/shortcuts_dialog.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/common/dialogs.h"
#include "app/common/text_templates.h"
#include "app/shortcuts/global_shortcuts.h"
#include "app/shortcuts/shortcuts_texts.h"

namespace app {
namespace {

namespace texts = shortcuts_texts;

// Keeps a dialog as tall as its wrapped texts need at its width. Qt's own sizing works the height
// out at a narrower width, and the texts change and reflow later (the desktop's answers, the
// screen the window lands on), leaving an empty band or cutting a wrapped line off. A layout the
// dialog asks for, or a paint of a size that does not fit, is followed by a fit once the event
// loop is free: never inside a paint, never before the window is on the screen.
class HeightFit : public QObject {
public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* dialog = static_cast<QWidget*>(watched);
    if ((event->type() == QEvent::LayoutRequest || event->type() == QEvent::Paint) && !pending_ &&
        neededHeight(dialog) != dialog->height()) {
      pending_ = true;
      QTimer::singleShot(0, this, [this, dialog] {
        pending_ = false;
        const int height = neededHeight(dialog);
        if (dialog->isVisible() && height > 0 && height != dialog->height()) {
          dialog->resize(std::max(dialog->width(), dialog->minimumWidth()), height);
        }
      });
    }
    return false;
  }

private:
  static int neededHeight(QWidget* dialog) {
    return dialog->heightForWidth(std::max(dialog->width(), dialog->minimumWidth()));
  }

  bool pending_ = false;
};

void addRow(QGridLayout* grid, int row, CaptureAction action, std::string_view name,
            QDialog* dialog) {
  const QString title = toQString(name);
  auto* label = new QLabel(title, dialog);
  auto* editor = new QKeySequenceEdit(chosenShortcut(action), dialog);
  editor->setAccessibleName(title);
  label->setBuddy(editor);
  auto* clear = new QPushButton(toQString(texts::kClear), dialog);
  // Named by its text, as the eye finds it; the description says which row.
  clear->setAccessibleDescription(title);
  auto* state = new QLabel(shortcutState(action), dialog);
  state->setWordWrap(true);
  state->setTextFormat(Qt::PlainText);
  state->setAccessibleDescription(title);
  state->setTextInteractionFlags(Qt::TextSelectableByMouse);
  grid->addWidget(label, row * 2, 0);
  grid->addWidget(editor, row * 2, 1);
  grid->addWidget(clear, row * 2, 2);
  grid->addWidget(state, row * 2 + 1, 1, 1, 2);

  const auto apply = [dialog, state, action](const QKeySequence& keys) {
    setGlobalShortcut(dialog, action, keys);
    state->setText(shortcutState(action));
  };
  // The desktop answers while the dialog is open.
  watchShortcutStates(state, [state, action] { state->setText(shortcutState(action)); });
  // One chord: the first key pressed with its modifiers.
  QObject::connect(editor, &QKeySequenceEdit::editingFinished, dialog, [editor, apply] {
    const QKeySequence entered = editor->keySequence();
    const QKeySequence first = entered.isEmpty() ? QKeySequence() : QKeySequence(entered[0]);
    if (first != entered) {
      editor->setKeySequence(first);
    }
    apply(first);
  });
  QObject::connect(clear, &QPushButton::clicked, dialog, [editor, apply] {
    editor->clear();
    apply(QKeySequence());
  });
  if (!grabsGlobalKeys()) {
    auto* copy = new QPushButton(toQString(texts::kCopyCommand), dialog);
    copy->setAccessibleDescription(title);
    QObject::connect(copy, &QPushButton::clicked, dialog,
                     [action] { QApplication::clipboard()->setText(shortcutCommand(action)); });
    grid->addWidget(copy, row * 2 + 1, 3);
    // Where the desktop's portal binds the keys, there is no command to bind by hand.
    copy->setVisible(offersCommandToBind());
    watchShortcutStates(copy, [copy] { copy->setVisible(offersCommandToBind()); });
  }
}

} // namespace

void addGlobalShortcutsItem(QMenu* settings, QWidget* window) {
  QObject::connect(settings->addAction(toQString(texts::kMenuItem)), &QAction::triggered, settings,
                   [window] { showGlobalShortcutsDialog(window); });
}

QDialog* showGlobalShortcutsDialog(QWidget* window) {
  auto* dialog = new QDialog(window);
  dialog->setObjectName(QStringLiteral("globalShortcutsDialog"));
  dialog->setWindowTitle(toQString(texts::kTitle));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setMinimumWidth(dialog->fontMetrics().averageCharWidth() * 70);
  auto* layout = new QVBoxLayout(dialog);
  auto* intro = new QLabel(toQString(texts::kIntro), dialog);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  auto* grid = new QGridLayout;
  grid->setColumnStretch(1, 1);
  addRow(grid, 0, CaptureAction::SelectArea, texts::kSelectArea, dialog);
  addRow(grid, 1, CaptureAction::FullScreen, texts::kFullScreen, dialog);
  layout->addLayout(grid);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  buttons->button(QDialogButtonBox::Close)->setText(toQString(texts::kClose));
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  layout->addWidget(buttons);
  dialog->installEventFilter(new HeightFit(dialog));
  dialog->open();
  return dialog;
}

} // namespace app
