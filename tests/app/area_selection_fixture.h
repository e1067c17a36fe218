#pragma once

// Area selection driven through the main window: the capture-flow fixture plus a directory of
// stand-in commands first on PATH, and the clicks that start a selection.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMainWindow>

#include <string>

#include "app/area_selection_texts.h"
#include "capture_flow_fixture.h"

namespace area_selection_test {

inline QString qtext(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

class AreaSelectionTest : public capture_flow_test::CaptureFlowTest {
protected:
  void SetUp() override {
    CaptureFlowTest::SetUp();
    ASSERT_TRUE(tools_.isValid());
    previousPath_ = capture_flow_test::environment("PATH");
    setenv("PATH", (tools_.path().toStdString() + ":" + previousPath_.value_or("")).c_str(), 1);
  }
  void TearDown() override {
    CaptureFlowTest::TearDown();
    capture_flow_test::setEnvironment("PATH", previousPath_);
  }

  QString toolDirectory() const { return tools_.path(); }

  // Presses "📸 Select Area" and returns the warning dialog it opens.
  QWidget* openWarning() {
    testing_support::FindButton(app_->window(), QStringLiteral("📸 Select Area"))->click();
    return testing_support::FindTopLevel(qtext(app::area_texts::kDialogTitle));
  }

  // "📸 Select Area", then "👻 Start Invisible Selection".
  void startSelection() {
    QWidget* dialog = openWarning();
    ASSERT_NE(dialog, nullptr);
    QAbstractButton* start =
        testing_support::FindButton(dialog, qtext(app::area_texts::kStartButton));
    ASSERT_NE(start, nullptr);
    start->click();
  }

  QTemporaryDir tools_;

private:
  std::optional<std::string> previousPath_;
};

} // namespace area_selection_test
