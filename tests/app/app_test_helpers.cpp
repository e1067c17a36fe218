#include "app_test_helpers.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTextBrowser>
#include <QTextDocument>
#include <cstdlib>

#include "app/common/app_state.h"
#include "app/common/request_tasks.h"
#include "app/history/history_recording.h"
#include "app/models/model_selection.h"
#include "app/shell/startup.h"
#include "llm/ollama_client.h"
#include "support/ui_wait.h"

namespace testing_support {

namespace {

void useAnswerLength(llm::AnswerLength length) {
  llm::ClientOptions options = app::modelServerOptions();
  options.answerLength = length;
  app::setModelServerOptions(options);
  app::createModelClient();
}

} // namespace

AnswersOfAnyLength::AnswersOfAnyLength()
    : previous_(static_cast<int>(app::modelServerOptions().answerLength)) {
  useAnswerLength(llm::AnswerLength::Unlimited);
}

AnswersOfAnyLength::~AnswersOfAnyLength() {
  useAnswerLength(static_cast<llm::AnswerLength>(previous_));
}

void WriteFakeOllama(const QString& directory) {
  QFile script(directory + QStringLiteral("/ollama"));
  script.open(QIODevice::WriteOnly);
  script.write("#!/bin/sh\necho 'ollama version is 0.0.0'\n");
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

RunningApp::RunningApp(const std::string& extraSettings) {
  home_.writeConfig("{\"setup_completed\": true" +
                    (extraSettings.empty() ? std::string() : ", " + extraSettings) + "}");
  WriteFakeOllama(tools_.path());
  app::ResetState();
  window_ = app::startTarnwhistle(*qApp);
  // The start-up model list is asked for once the window's first frame is up and read in the
  // background; tests start from its outcome.
  WaitUntil([] { return app::state().startupSettled; }, std::chrono::seconds(10));
  app::waitForStartupModelList(std::chrono::seconds(10));
  DrainQueuedCalls();
}

RunningApp::~RunningApp() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget != window_ && widget->isVisible()) {
      widget->close();
    }
  }
  // Let the test's requests finish first; anything later still finds an empty state, never a
  // deleted widget.
  app::waitForRequestTasks(std::chrono::seconds(10));
  // The history's files live in the temporary home, which goes with the fixture.
  app::stopHistory();
  DrainQueuedCalls();
  app::ResetState();
  delete window_;
  DrainQueuedCalls();
}

QAction* FindMenuAction(QMainWindow* window, const QString& menu, const QString& item) {
  for (QAction* top : window->menuBar()->actions()) {
    if (top->menu() && top->menu()->accessibleName() == menu) {
      for (QAction* action : top->menu()->actions()) {
        if (action->text() == item) {
          return action;
        }
      }
    }
  }
  return nullptr;
}

QAbstractButton* FindButton(QWidget* root, const QString& text) {
  const QWidgetList roots = root ? QWidgetList{root} : QApplication::topLevelWidgets();
  for (QWidget* top : roots) {
    for (QAbstractButton* button : top->findChildren<QAbstractButton*>()) {
      // By its text or, as a screen reader knows it, its name (a shortened button's full text).
      if (button->text() == text || button->accessibleName() == text) {
        return button;
      }
    }
  }
  return nullptr;
}

QWidget* FindTopLevel(const QString& title) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible() && widget->windowTitle() == title) {
      return widget;
    }
  }
  return nullptr;
}

QString OutputPlainText() {
  return app::state().outputText ? app::state().outputText->toPlainText() : QString();
}

QString RenderedPlainText(const QString& markdown) {
  QTextDocument document;
  document.setMarkdown(markdown);
  return document.toPlainText();
}

} // namespace testing_support
