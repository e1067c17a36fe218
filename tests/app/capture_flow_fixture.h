#pragma once

// The running program with its model client pointed at the Ollama test double, in a private
// working directory (the capture file lives there), recording every text the output panel shows.

#include <gtest/gtest.h>

#include <QDir>
#include <QFont>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

#include "app/capture/window_hiding.h"
#include "app/common/app_state.h"
#include "app/common/request_tasks.h"
#include "app_test_helpers.h"
#include "llm/ollama_client.h"
#include "screenshot/capture.h"
#include "support/dialog_driver.h"
#include "support/fake_ollama.h"
#include "support/scoped_env.h"
#include "support/ui_wait.h"

namespace capture_flow_test {

using namespace std::chrono_literals;

class CaptureFlowTest : public ::testing::Test {
protected:
  void SetUp() override {
    previousDirectory_ = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work_.path()));
    app_ = std::make_unique<testing_support::RunningApp>(R"("selected_model": "llava:7b")");
    fake_.setModelNames({"llava:7b", "llama3.2:3b"});
    app::state().modelServer = llm::NewOllamaClient(
        "llava:7b", {.baseUrl = fake_.baseUrl(), .timeout = std::chrono::seconds(30)});
    app::state().write(&app::SharedFields::currentModel, std::string("llava:7b"));
    app::state().write(&app::SharedFields::useOCRMode, false);
    testing_support::DrainQueuedCalls();
    QObject::connect(app::state().outputText, &QTextBrowser::textChanged, [this] {
      // The seconds a step has been running ("... 3 s") are not a step of their own.
      QString text = app::state().outputText->toPlainText();
      text.remove(QRegularExpression(QStringLiteral(" \\d+ s$")));
      if (panels_.isEmpty() || panels_.back() != text) {
        panels_.push_back(text);
      }
    });
  }

  void TearDown() override {
    EXPECT_TRUE(app::waitForRequestTasks(std::chrono::seconds(120)));
    app_.reset();
    QDir::setCurrent(previousDirectory_);
  }

  // Waits until the panel shows what `markdown` renders to.
  bool waitForPanel(const QString& markdown, std::chrono::milliseconds timeout = 60s) {
    const QString wanted = testing_support::RenderedPlainText(markdown);
    return testing_support::WaitUntil([&] { return testing_support::OutputPlainText() == wanted; },
                                      timeout);
  }
  bool waitForPanel(const std::string& markdown, std::chrono::milliseconds timeout = 60s) {
    return waitForPanel(QString::fromStdString(markdown), timeout);
  }
  bool waitForPanel(const char* markdown, std::chrono::milliseconds timeout = 60s) {
    return waitForPanel(QString::fromUtf8(markdown), timeout);
  }

  // Every distinct text the panel showed since the test started, rendered to plain text.
  QStringList panels() const { return panels_; }
  static QString rendered(const std::string& markdown) {
    return testing_support::RenderedPlainText(QString::fromStdString(markdown));
  }

  // File ▸ "Export Screenshot" to `target`; the dialog titled `title` that reports the outcome, or
  // null when none came.
  QMessageBox* exportTo(const QString& target, const QString& title) {
    testing_support::FindMenuAction(app_->window(), "File", "Export Screenshot")->trigger();
    if (!testing_support::AnswerFileDialog(target)) {
      return nullptr;
    }
    QMessageBox* shown = nullptr;
    testing_support::WaitUntil([&] {
      shown = qobject_cast<QMessageBox*>(testing_support::FindTopLevel(title));
      return shown != nullptr;
    });
    return shown;
  }

  // A capture that hides our windows first starts once they are off the screen.
  static void waitForCaptureStart() {
    QTest::qWait(
        static_cast<int>((screenshot::kOffScreenLimit + screenshot::kRepaintAfterHiding).count()));
  }

  // Waits for the flow's background task and the panel changes it handed over.
  void finishTasks() {
    ASSERT_TRUE(app::waitForRequestTasks(std::chrono::seconds(120)));
    testing_support::DrainQueuedCalls();
  }

  std::string capturePath() const {
    return QDir(work_.path()).filePath(llm::kCaptureFileName).toStdString();
  }

  // The panel-and-state fields a failed or re-run flow must leave alone.
  void seedConversationState() {
    app::state().update([](app::SharedFields& shared) {
      shared.currentContext = "earlier context";
      shared.lastAIResponse = "earlier answer";
      shared.lastScreenshotContent = "earlier capture";
    });
  }
  void expectConversationStateUnchanged() {
    EXPECT_EQ(app::state().read(&app::SharedFields::currentContext), "earlier context");
    EXPECT_EQ(app::state().read(&app::SharedFields::lastAIResponse), "earlier answer");
    EXPECT_EQ(app::state().read(&app::SharedFields::lastScreenshotContent), "earlier capture");
  }

  QTemporaryDir work_;
  testing_support::FakeOllama fake_;
  std::unique_ptr<testing_support::RunningApp> app_;

private:
  QString previousDirectory_;
  QStringList panels_;
};

// Lines of code in a large monospace font, black on white: what tesseract reads best.
inline QImage renderCode(const QStringList& lines, QSize size = {900, 260}) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QFont font(QStringLiteral("DejaVu Sans Mono"));
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(28);
  painter.setFont(font);
  painter.setPen(Qt::black);
  for (int i = 0; i < lines.size(); ++i) {
    painter.drawText(30, 60 + 44 * i, lines[i]);
  }
  return image;
}

} // namespace capture_flow_test
