/*
 * Builds the dialog that explains the invisible area selection and starts it on request. The
 * content widget is put together first and handed to showCustomDialog; the signals are connected
 * after that, because their handlers need the dialog. The tick box writes its preference straight
 * away through rememberWarningWanted, and areaSelectionWarningWanted reads the same field back.
 * Both buttons close the dialog with reject, and the start button then calls
 * startInvisibleSelection.
 */
#include "app/capture/area_warning.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QIcon>
#include <QPushButton>
#include <QStyle>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/capture/area_selection.h"
#include "app/capture/capture_texts.h"
#include "app/common/dialogs.h"
#include "app/common/text_templates.h"
#include "app/models/server_choice.h"
#include "config/preferences.h"
#include "ui/button_importance.h"
#include "ui/deferred_icons.h"

namespace app {
namespace {

namespace texts = capture_texts;

// Wide enough for the explanation's longest line at the usual font sizes.
constexpr int kDialogWidth = 560;

QIcon standardIcon(QWidget* widget, const char* themeName, QStyle::StandardPixmap fallback) {
  return QIcon::fromTheme(QString::fromLatin1(themeName), widget->style()->standardIcon(fallback));
}

void rememberWarningWanted(QWidget* window, bool wanted) {
  storePreferences(
      window, [wanted](config::Preferences& changed) { changed.AreaSelectionWarning = wanted; });
}

} // namespace

bool areaSelectionWarningWanted() {
  return currentPreferences().AreaSelectionWarning;
}

QDialog* showInvisibleSelectionWarning(QWidget* window) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  auto* view =
      qobject_cast<QTextEdit*>(createMarkdownView(toQString(texts::kAreaWarning), content));
  view->setMinimumSize(200, 80); // it scrolls where the screen is short
  // The stretch of 1 gives spare height to the explanation, while the tick box and the buttons
  // keep their own.
  column->addWidget(view, 1);

  auto* optOut = new QCheckBox(toQString(texts::kAreaWarningOptOut), content);
  optOut->setObjectName(QStringLiteral("areaWarningOptOut"));
  column->addWidget(optOut);

  // One way out: Cancel (or Escape), beside the one way on.
  auto* buttons = new QDialogButtonBox(content);
  auto* start = new QPushButton(
      ui::iconBesideText(toQString(texts::kAreaStartButton),
                         standardIcon(content, "dialog-ok", QStyle::SP_DialogOkButton)),
      toQString(texts::kAreaStartButton), content);
  start->setObjectName(QStringLiteral("startInvisibleSelectionButton"));
  ui::setButtonImportance(start, ui::Importance::High);
  start->setDefault(true);
  buttons->addButton(start, QDialogButtonBox::AcceptRole);
  auto* cancel =
      new QPushButton(standardIcon(content, "dialog-cancel", QStyle::SP_DialogCancelButton),
                      toQString(texts::kAreaCancelButton), content);
  cancel->setObjectName(QStringLiteral("cancelSelectionButton"));
  buttons->addButton(cancel, QDialogButtonBox::RejectRole);
  column->addWidget(buttons);

  QDialog* dialog =
      showCustomDialog(window, toQString(texts::kAreaDialogTitle), QString(), content);
  dialog->setObjectName(QStringLiteral("areaSelectionWarningDialog"));
  // The box says "hide" and the preference says "wanted", so the value is turned round: ticked
  // stores false, cleared stores true. Cancel does not undo it.
  QObject::connect(optOut, &QCheckBox::toggled, dialog,
                   [dialog](bool hide) { rememberWarningWanted(dialog, !hide); });
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog] {
    // Dismissed before the selection begins. The dialog's result is Rejected on this path too, so
    // it cannot tell a caller whether the selection was started.
    dialog->reject();
    startInvisibleSelection();
  });
  // Width first: the height the text needs depends on how its lines wrap at this width.
  dialog->resize(kDialogWidth, dialog->height());
  fitDialogToText(dialog, view, TextWidth::AsIs);
  return dialog;
}

} // namespace app
