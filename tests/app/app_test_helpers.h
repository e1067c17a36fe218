#pragma once

#include <QString>
#include <memory>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_home.h"

class QAbstractButton;
class QAction;
class QMainWindow;
class QWidget;

namespace testing_support {

// The program started in this process as a returning user would start it: a temporary HOME whose
// settings say the setup was completed (plus `extraSettings` members), an `ollama` stand-in on
// PATH so the dependency check passes, and a fresh application state. Torn down with the window.
class RunningApp {
public:
  explicit RunningApp(const std::string& extraSettings = {});
  ~RunningApp();
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  QMainWindow* window() const { return window_; }
  const TempHome& home() const { return home_; }

private:
  TempHome home_;
  ToolDirectory tools_;
  QMainWindow* window_ = nullptr;
};

// While it lives, the model may answer at any length (Settings ▸ Answer Length... ▸ Unlimited), so
// a test's huge answer is not cut at the token limit; the earlier length comes back after.
class AnswersOfAnyLength {
public:
  AnswersOfAnyLength();
  ~AnswersOfAnyLength();
  AnswersOfAnyLength(const AnswersOfAnyLength&) = delete;
  AnswersOfAnyLength& operator=(const AnswersOfAnyLength&) = delete;

private:
  int previous_;
};

// A directory with an executable `ollama` that answers --version, for PATH.
void WriteFakeOllama(const QString& directory);

// The menu item with this text under the menu with this title (as read, without its access
// letter's marker).
QAction* FindMenuAction(QMainWindow* window, const QString& menu, const QString& item);
// A button with exactly this text inside `root` (or any top-level window when null).
QAbstractButton* FindButton(QWidget* root, const QString& text);
// The visible top-level window with this title, if any.
QWidget* FindTopLevel(const QString& title);
// The plain text currently shown in the output panel.
QString OutputPlainText();
// The plain text that rendering `markdown` gives, to compare with OutputPlainText().
QString RenderedPlainText(const QString& markdown);

} // namespace testing_support
