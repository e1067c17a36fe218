#pragma once

// Area selection driven through the main window: the capture-flow fixture plus a directory of
// stand-in commands first on PATH, and the clicks that start a selection.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMainWindow>

#include <string>

#include "capture_flow_fixture.h"

namespace area_selection_test {

class AreaSelectionTest : public capture_flow_test::CaptureFlowTest {
protected:
  void SetUp() override {
    CaptureFlowTest::SetUp();
    ASSERT_TRUE(tools_.isValid());
    path_.emplace("PATH", tools_.path().toStdString() + ":" +
                              testing_support::EnvironmentValue("PATH").value_or(""));
  }
  void TearDown() override {
    CaptureFlowTest::TearDown();
    path_.reset();
  }

  QString toolDirectory() const { return tools_.path(); }

  // Presses "📸 Select Area" and returns the warning dialog it opens.
  QWidget* openWarning() {
    testing_support::FindButton(app_->window(), QStringLiteral("📸 Select Area"))->click();
    return testing_support::FindTopLevel(app::toQString(app::capture_texts::kAreaDialogTitle));
  }

  // "📸 Select Area", then "👻 Start Invisible Selection".
  void startSelection() {
    QWidget* dialog = openWarning();
    ASSERT_NE(dialog, nullptr);
    QAbstractButton* start =
        testing_support::FindButton(dialog, app::toQString(app::capture_texts::kAreaStartButton));
    ASSERT_NE(start, nullptr);
    start->click();
  }

  QTemporaryDir tools_;

private:
  std::optional<testing_support::ScopedEnv> path_;
};

} // namespace area_selection_test
