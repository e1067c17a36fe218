// Global keys on a Wayland session (headless sway), where no client may grab keys and sway's
// portal offers no GlobalShortcuts: the dialog says to bind the command in the desktop's own
// settings, also once the portal has answered, and "Copy Command" puts the command on the
// clipboard.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <chrono>

#include "app/shortcuts/shortcuts_dialog.h"
#include "app_test_helpers.h"
#include "support/ui_wait.h"

namespace {

using testing_support::WaitUntil;

QString labelNamed(QDialog* dialog, const QString& name) {
  for (auto* label : dialog->findChildren<QLabel*>()) {
    if (label->accessibleDescription() == name) {
      return label->text();
    }
  }
  return {};
}

QPushButton* buttonFor(QDialog* dialog, const QString& row) {
  for (auto* button : dialog->findChildren<QPushButton*>()) {
    if (button->text() == QStringLiteral("Copy Command") &&
        button->accessibleDescription() == row) {
      return button;
    }
  }
  return nullptr;
}

TEST(GlobalShortcutsWaylandTest, TheDialogShowsTheCommandToBindAndCopiesIt) {
  testing_support::RunningApp running;
  testing_support::FindMenuAction(running.window(), "Settings", "Global Shortcuts...")->trigger();
  auto* dialog = running.window()->findChild<QDialog*>(QStringLiteral("globalShortcutsDialog"));
  ASSERT_NE(dialog, nullptr);
  // The portal's answer (no GlobalShortcuts here) changes nothing.
  EXPECT_FALSE(WaitUntil(
      [&] {
        return !labelNamed(dialog, QStringLiteral("Select Area")).startsWith("This desktop binds");
      },
      std::chrono::seconds(2)));
  EXPECT_EQ(labelNamed(dialog, QStringLiteral("Select Area")),
            "This desktop binds global keys itself: bind the command tarnwhistle --select-area "
            "in its keyboard settings");
  EXPECT_EQ(labelNamed(dialog, QStringLiteral("Full Screen")),
            "This desktop binds global keys itself: bind the command tarnwhistle --full-screen "
            "in its keyboard settings");
  for (const auto& [name, command] : {std::pair{"Select Area", "tarnwhistle --select-area"},
                                      std::pair{"Full Screen", "tarnwhistle --full-screen"}}) {
    SCOPED_TRACE(name);
    QPushButton* copy = buttonFor(dialog, QString::fromUtf8(name));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->text(), "Copy Command");
    copy->click();
    EXPECT_TRUE(
        WaitUntil([&] { return QApplication::clipboard()->text() == QString::fromUtf8(command); }));
  }
  dialog->close();
}

} // namespace
