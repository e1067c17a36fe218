// The set-up screen's check on a Wayland session: the desktop's screenshot portal counts as a
// required piece, named by the package of the running desktop (sway here) when it is missing.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <optional>

#include "app/common/app_state.h"
#include "app/models/model_selection.h"
#include "app/shell/startup.h"
#include "app_test_helpers.h"
#include "support/closed_port.h"
#include "support/fake_portal.h"
#include "support/temp_home.h"
#include "support/ui_wait.h"

namespace {

using testing_support::WaitUntil;

TEST(SetupScreenWaylandTest, CheckNamesTheMissingScreenshotPortalAndItsPackage) {
  testing_support::ClosedPort closed;
  testing_support::TempHome home;
  const testing_support::ToolDirectory tools{testing_support::ToolDirectory::Path::BeforeSystem};
  testing_support::WriteFakeOllama(tools.path());
  app::ResetState();
  app::setModelServerOptions({.baseUrl = closed.baseUrl()});
  QMainWindow* window = app::startTarnwhistle(*qApp); // first start: the set-up screen
  ASSERT_EQ(window->windowTitle(), "Tarnwhistle - Setup");
  const auto check = [window] {
    auto* button = window->findChild<QPushButton*>(QStringLiteral("checkButton"));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([button] { return button->isEnabled(); }, std::chrono::seconds(20)));
    return window->findChild<QLabel*>(QStringLiteral("statusLabel"))->text();
  };

  EXPECT_EQ(check(), "Missing: Screenshot portal (xdg-desktop-portal and xdg-desktop-portal-wlr)");
  {
    testing_support::FakePortal portal(0, QString());
    ASSERT_TRUE(portal.ready());
    EXPECT_FALSE(check().contains(QStringLiteral("Screenshot portal")));
  }

  WaitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
  testing_support::DrainQueuedCalls();
  delete window;
  testing_support::DrainQueuedCalls();
  app::ResetState();
  app::setModelServerOptions({});
}

} // namespace
