/*
 * Ties together the saved answer length, the options that model clients are built from, and the
 * dialog that changes both. The kChoices table drives all of it: a row's index doubles as the id
 * of its radio button. A new length reaches only clients created afterwards, so saving a choice
 * also replaces the current client.
 */
#include "app/models/answer_length.h"

#include <QButtonGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QVBoxLayout>
#include <array>
#include <string>
#include <string_view>

#include "app/common/dialogs.h"
#include "app/common/log.h"
#include "app/common/text_templates.h"
#include "app/models/model_selection.h"
#include "app/models/model_texts.h"
#include "app/models/server_choice.h"
#include "config/preferences.h"
#include "llm/model_server.h"

namespace app {
namespace {

struct LengthChoice {
  std::string_view saved; // as the preferences file writes it
  llm::AnswerLength length;
  std::string_view name;
  std::string_view note;
};

// Order matters twice: each row must match its position in config::kAnswerLengths, and row 0 is
// the fallback for an unknown saved value.
constexpr std::array<LengthChoice, 3> kChoices = {{
    {config::kAnswerLengths[0], llm::AnswerLength::Standard, model_texts::kStandardLength,
     model_texts::kStandardLengthNote},
    {config::kAnswerLengths[1], llm::AnswerLength::Long, model_texts::kLongLength,
     model_texts::kLongLengthNote},
    {config::kAnswerLengths[2], llm::AnswerLength::Unlimited, model_texts::kUnlimitedLength,
     model_texts::kUnlimitedLengthNote},
}};

// The result is a valid row even when the preferences hold a text that matches none: that gives 0,
// Standard.
std::size_t savedChoice() {
  for (std::size_t i = 0; i < kChoices.size(); ++i) {
    if (kChoices[i].saved == currentPreferences().AnswerLength) {
      return i;
    }
  }
  return 0;
}

// Starts from the options in force and writes them back whole, so the other settings in them
// survive a change of length.
void useLength(llm::AnswerLength length) {
  llm::ClientOptions options = modelServerOptions();
  options.answerLength = length;
  setModelServerOptions(options);
}

void saveChoice(QWidget* window, const LengthChoice& choice) {
  // Capturing the view is enough: a constexpr table can only refer to static storage, so the text
  // outlives this call.
  storePreferences(
      window,
      [saved = choice.saved](config::Preferences& changed) { changed.AnswerLength = saved; },
      [] {
        // Rereads the length from the preferences instead of using the choice, then builds a
        // client with it.
        applyAnswerLength();
        createModelClient();
      });
  // Has to precede createModelClient, which reads the options as they stand at that moment.
  useLength(choice.length);
  // Requests already running keep the client they started with.
  createModelClient();
  logLine(fillTemplate(model_texts::kAnswerLengthLog, {choice.name}));
}

} // namespace

void applyAnswerLength() {
  useLength(kChoices[savedChoice()].length);
}

void addAnswerLengthItem(QMenu* settings, QWidget* window) {
  QObject::connect(settings->addAction(toQString(model_texts::kAnswerLengthItem)),
                   &QAction::triggered, settings, [window] { showAnswerLengthDialog(window); });
}

// Nothing changes until Ok is pressed. The returned pointer is valid only while the dialog is
// open.
QDialog* showAnswerLengthDialog(QWidget* window) {
  auto* dialog = new QDialog(window);
  dialog->setObjectName(QStringLiteral("answerLengthDialog"));
  dialog->setWindowTitle(toQString(model_texts::kAnswerLengthTitle));
  dialog->setAttribute(Qt::WA_DeleteOnClose);

  // Wide enough that each choice's note reads as one line at the usual font size.
  dialog->setMinimumWidth(dialog->fontMetrics().averageCharWidth() * 60);
  auto* layout = new QVBoxLayout(dialog);
  auto* label = new QLabel(toQString(model_texts::kAnswerLengthLabel), dialog);
  label->setWordWrap(true);
  layout->addWidget(label);
  auto* group = new QButtonGroup(dialog);
  for (std::size_t i = 0; i < kChoices.size(); ++i) {
    auto* button = new QRadioButton(toQString(kChoices[i].name), dialog);
    // The visible note is a separate label, so a screen reader would not otherwise link it to this
    // button.
    button->setAccessibleDescription(toQString(kChoices[i].note));
    auto* note = new QLabel(toQString(kChoices[i].note), dialog);
    note->setWordWrap(true);
    note->setIndent(24);
    note->setForegroundRole(QPalette::PlaceholderText);
    // The explicit id is the table index, so a checkedId of 1 means kChoices[1], Long. Ids that Qt
    // assigns itself are negative and could not index the table.
    group->addButton(button, static_cast<int>(i));
    layout->addWidget(button);
    layout->addWidget(note);
  }
  // With one button checked from the start in an exclusive group, checkedId cannot be -1 when Ok
  // is pressed.
  group->button(static_cast<int>(savedChoice()))->setChecked(true);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, group] {
    // Runs before accept, while the dialog and its parent link are still there to use.
    saveChoice(dialog->parentWidget(), kChoices[static_cast<std::size_t>(group->checkedId())]);
    dialog->accept();
  });
  // Returns at once, unlike exec, so the handlers above must already be connected.
  dialog->open();
  return dialog;
}

} // namespace app
