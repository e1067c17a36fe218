// Renders the main states of the window on the X server it runs on (tests/support/with-x11),
// with the Ollama test double, into PNG files: the pictures to look at after changing what is
// drawn. Usage: render_screenshots OUTPUT_DIRECTORY

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include "app/capture/area_warning.h"
#include "app/capture/capture_delay.h"
#include "app/capture/full_screen.h"
#include "app/capture/window_hiding.h"
#include "app/common/app_state.h"
#include "app/common/output_panel.h"
#include "app/common/request_owner.h"
#include "app/common/request_tasks.h"
#include "app/display/display_options.h"
#include "app/display/theme.h"
#include "app/history/history_recording.h"
#include "app/history/history_view.h"
#include "app/models/answer_length.h"
#include "app/models/model_selection.h"
#include "app/models/pull_dialog.h"
#include "app/privacy/privacy.h"
#include "app/questions/ai_query.h"
#include "app/shell/main_window.h"
#include "app/shell/startup.h"
#include "app/shortcuts/shortcuts_dialog.h"
#include "history/markdown_export.h"
#include "support/fake_ollama.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/ui_wait.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Reply of the test double to prompts without "Write a loop", until the last block of main() sets
// another responder. It holds prose, a code fence and bold text, so one picture shows how each is
// drawn.
const char* const kAnswer =
    "The function computes Fibonacci numbers, one call per number: it is exponential.\n\n"
    "```python\n"
    "def fibonacci(n: int) -> int:\n"
    "    a, b = 0, 1\n"
    "    for _ in range(n):\n"
    "        a, b = b, a + b\n"
    "    return a\n"
    "```\n\n"
    "**Complexity:** O(n) time, O(1) space; fibonacci(90) = 2880067194370816120.";

// A conversation as History ▸ Open shows it: a time line, a table and a quote.
history::Conversation tableConversation() {
  return {.summary = {.firstLine = "Sorting algorithms"},
          .turns = {{.kind = "question",
                     .model = "llama3.2:3b",
                     .timeMs = 1765000000000,
                     .question = "Compare the sorting algorithms",
                     .answer = "| Algorithm | Average | Stable |\n|---|---|---|\n"
                               "| Merge sort | O(n log n) | yes |\n| Quicksort | O(n log n) | no "
                               "|\n| Insertion sort | O(n²) | yes |\n\n"
                               "> Quicksort is usually fastest in practice, but its worst case "
                               "is O(n²).\n\nPick merge sort when equal keys must keep their "
                               "order."}}};
}

// A streamed answer stopped while the model writes code: the fence is closed, the notice after.
void showStoppedAnswer(QMainWindow* window) {
  // Streaming is switched on for this answer alone. The function leaves it off, whatever it was
  // before.
  app::setStreamAnswers(true);
  app::processAIQuery("Write a loop");
  // The double's reply counts from total += 1 up to total += 399, so this text first appears with
  // the third line of code, inside the still open fence and with hundreds of lines to come. If the
  // pane already held it, the wait would end at once.
  WaitUntil([] { return app::state().outputText->toPlainText().contains("total += 3"); }, 30s);
  // Stop first, then wait for the task to end, then run what it queued for the window: only after
  // that is the pane ready for its picture.
  app::stopRunningRequests();
  app::waitForRequestTasks(30s);
  DrainQueuedCalls();
  app::setStreamAnswers(false);
  (void)window;
}

// The window's frame as it is on the screen, after everything queued has been drawn.
bool grab(QWidget* window, const QString& path) {
  DrainQueuedCalls();
  QTest::qWait(400);
  const QRect frame = window->frameGeometry();
  // Window id 0 means the screen itself, so the picture has the window manager's frame and
  // whatever covers the window, which QWidget::grab() would not give. The window must therefore be
  // in front and wholly on the screen.
  const QPixmap picture =
      window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
  const bool saved = picture.save(path);
  std::printf("%s %s (%dx%d)\n", saved ? "wrote" : "could not write", qPrintable(path),
              frame.width(), frame.height());
  return saved;
}

// Returns the first visible window other than `besides` in the order Qt lists them, which says
// nothing about age. Callers therefore close each dialog before they open the next. Null when
// nothing else is open.
QWidget* newestTopLevel(QWidget* besides) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget != besides && widget->isVisible() && widget->isWindow()) {
      return widget;
    }
  }
  return nullptr;
}

// Brings the program up in the given home and returns its window, which close() deletes. The
// config is written and the old state reset before the program starts. A wait that times out is
// not reported: a slow start shows in the pictures, not in the result.
QMainWindow* start(TempHome& home, const std::string& settings) {
  home.writeConfig(settings);
  app::ResetState();
  QMainWindow* window = app::startTarnwhistle(*qApp);
  WaitUntil([window] { return window->isVisible(); }, 5s);
  // The two rectangles are equal until the window manager has put its frame around the window, and
  // grab() takes its area from the frame.
  WaitUntil([window] { return window->frameGeometry() != window->geometry(); }, 3s);
  WaitUntil([] { return app::state().startupSettled; }, 10s);
  app::waitForStartupModelList(10s);
  return window;
}

// Undoes start(). Requests and history end first, and their queued calls run while the state and
// the window still exist; only then are both dropped. The last drain runs what the deletion itself
// queued. The caller's pointer is dangling afterwards.
void close(QMainWindow* window) {
  app::waitForRequestTasks(30s);
  app::stopHistory();
  DrainQueuedCalls();
  app::ResetState();
  delete window;
  DrainQueuedCalls();
}

// The dialogs that must fit a screen scaled twice (1080 pixels are 540 there), drawn by a second
// run of this program with QT_SCALE_FACTOR=2.
bool renderScaled(const QDir& output) {
  const auto at = [&](const char* name) { return output.filePath(QString::fromLatin1(name)); };
  TempHome home;
  QMainWindow* window =
      start(home, R"({"setup_completed": true, "selected_model": "llama3.2:3b"})");
  bool ok = grab(window, at("scaled_window.png"));
  for (const auto& [name, open] :
       std::initializer_list<std::pair<const char*, std::function<void()>>>{
           {"scaled_area_warning.png", [window] { app::showInvisibleSelectionWarning(window); }},
           {"scaled_code_formatting.png", [window] { app::showFormattingOptions(window); }}}) {
    // Each function must return while its dialog is open, since the lookup comes after it; a
    // dialog that blocked in its own event loop would never be photographed.
    open();
    QTest::qWait(300);
    if (QWidget* dialog = newestTopLevel(window)) {
      ok &= grab(dialog, at(name));
      dialog->close();
    } else {
      // A dialog that did not open fails the scaled run and, through its exit code, the main run
      // too.
      ok = false;
    }
  }
  close(window);
  return ok;
}

} // namespace

// Runs as called, then starts itself once more with the second argument "scaled". Exit status 2
// means wrong arguments, 1 that saving a picture or the scaled run failed, 0 neither.
int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const bool scaled = argc == 3 && std::string(argv[2]) == "scaled";
  if (argc != 2 && !scaled) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
    return 2;
  }
  // Made absolute before setCurrent() below changes the working directory; a relative path would
  // otherwise lead into the temporary directory, which is deleted at the end. The scaled run is
  // given this absolute path as well.
  const QDir output(QDir(QString::fromLocal8Bit(argv[1])).absolutePath());
  QDir().mkpath(output.path());
  const auto at = [&](const char* name) { return output.filePath(QString::fromLatin1(name)); };

  FakeOllama fake;
  fake.setModelNames({"llama3.2:3b"});
  fake.setResponder([](const GenerateCall& call) {
    if (call.prompt.find("Write a loop") == std::string::npos) {
      return std::string(kAnswer);
    }
    std::string loop = "A loop that adds the numbers:\n\n```python\ntotal = 0\n";
    for (int i = 1; i < 400; ++i) {
      loop += "total += " + std::to_string(i) + "\n";
    }
    return loop + "```\n";
  });
  fake.setStreamOptions({.pieceDelay = 20ms});
  app::setModelServerOptions({.baseUrl = fake.baseUrl(), .timeout = 60s});
  QTemporaryDir work;
  QDir::setCurrent(work.path());
  // The server answers; an `ollama` command is there too, as on a machine that runs it.
  ToolDirectory tools;
  tools.addScript(QStringLiteral("ollama"), "#!/bin/sh\necho 'ollama version is 0.0.0'\n");
  // The scaled run comes here after the same preparation, so it has a test double of its own and
  // does not need the one in the process that started it.
  if (scaled) {
    const bool ok = renderScaled(output);
    app::setModelServerOptions({});
    return ok ? 0 : 1;
  }
  bool ok = true;

  {
    // A first start: the setup screen.
    TempHome home;
    QMainWindow* window = start(home, "{}");
    ok &= grab(window, at("setup.png"));
    close(window);
  }
  {
    // The pictures of this block come from one window and build on each other: the history is
    // opened after the capture has been answered, and the theme is toggled late, so everything
    // before that is drawn in the first theme.
    TempHome home;
    QMainWindow* window =
        start(home, R"({"setup_completed": true, "selected_model": "llama3.2:3b"})");
    ok &= grab(window, at("welcome.png"));

    // A capture of the screen, with an editor beside the window, read by tesseract and
    // answered with a solution.
    // Another program's window: the capture leaves the program's own windows out.
    QProcess editor;
    editor.start(QStringLiteral("xmessage"),
                 {QStringLiteral("-geometry"), QStringLiteral("+10+40"), QStringLiteral("-fn"),
                  QStringLiteral("-*-*-medium-r-*-*-24-*-*-*-m-*-*-*"),
                  QStringLiteral("def fibonacci(n):\n    if n < 2:\n        return n\n    return "
                                 "fibonacci(n - 1) + fibonacci(n - 2)")});
    // QProcess can tell that xmessage has started but not that its window is on the screen, hence
    // a fixed pause before the capture.
    QTest::qWait(1000);
    app::takeScreenshotAndAnalyze(window);
    QTest::qWait(200);
    // The double's reply does not contain this word, so the match comes from text around the
    // reply. The word may appear before the request has ended, which is why the tasks are waited
    // for as well.
    WaitUntil([] { return app::state().outputText->toPlainText().contains("Solution"); }, 60s);
    app::waitForRequestTasks(60s);
    ok &= grab(window, at("answer.png"));
    editor.kill();
    editor.waitForFinished();

    // The answer kept, listed in the History view.
    if (QDialog* history = app::showHistoryView(window)) {
      auto* list = history->findChild<QListWidget*>();
      WaitUntil([list] { return list->count() > 0; }, 10s);
      ok &= grab(history, at("history.png"));
      history->close();
    }
    app::showShortcuts(window);
    if (QWidget* dialog = newestTopLevel(window)) {
      ok &= grab(dialog, at("keyboard_shortcuts.png"));
      dialog->close();
    }

    if (QWidget* dialog = app::showAnswerLengthDialog(window)) {
      QTest::qWait(200);
      ok &= grab(dialog, at("answer_length.png"));
      dialog->close();
    }

    const auto readingPictures = [&](const char* table, const char* stopped) {
      app::updateOutputContent(
          QString::fromStdString(history::ExportMarkdown(tableConversation())));
      ok &= grab(window, at(table));
      showStoppedAnswer(window);
      ok &= grab(window, at(stopped));
    };
    readingPictures("table.png", "stopped.png");
    app::showInvisibleSelectionWarning(window);
    QTest::qWait(200);
    if (QWidget* dialog = newestTopLevel(window)) {
      ok &= grab(dialog, at("area_warning.png"));
      dialog->close();
    }

    // Privacy Mode's small window, its controls shortened to fit.
    app::togglePrivacyMode(window);
    QTest::qWait(300);
    ok &= grab(window, at("privacy.png"));
    // Back to the normal window, or the pictures after this would show the small one.
    app::togglePrivacyMode(window);

    if (QWidget* dialog = app::showGlobalShortcutsDialog(window)) {
      QTest::qWait(200);
      ok &= grab(dialog, at("global_shortcuts.png"));
      dialog->close();
    }
    if (QWidget* dialog = app::showCaptureDelayDialog(window)) {
      QTest::qWait(200);
      ok &= grab(dialog, at("capture_delay.png"));
      dialog->close();
    }

    // A model being pulled, part of the way.
    fake.setPullOptions({.lineDelay = 60ms, .linesPerLayer = 200});
    // With 60 ms a line and 200 lines a layer, one layer takes about 12 seconds. That leaves time
    // to catch the pull midway and still fits into the 30 second wait below.
    if (QDialog* dialog = app::showPullDialog(window, "llava:latest", /*start=*/true)) {
      auto* sizes = dialog->findChild<QLabel*>(QStringLiteral("pullSizes"));
      WaitUntil([sizes] { return sizes->text().startsWith(QStringLiteral("1.")); }, 30s);
      ok &= grab(dialog, at("pull_model.png"));
      dialog->close();
    }

    app::toggleTheme(application);
    readingPictures("table_light.png", "stopped_light.png");
    if (QWidget* dialog = app::showAnswerLengthDialog(window)) {
      QTest::qWait(200);
      ok &= grab(dialog, at("answer_length_light.png"));
      dialog->close();
    }
    app::clearOutput();
    ok &= grab(window, at("light.png"));
    close(window);
  }
  {
    // A remembered conversation of three turns, the newest at the bottom.
    TempHome home;
    // QFile::open() creates a file but no directories. Both must be there before start(), so that
    // the preference is in place when the program comes up.
    QDir(QString::fromStdString(home.path())).mkpath(QStringLiteral(".tarnwhistle"));
    QFile preferences(QString::fromStdString(home.path()) +
                      QStringLiteral("/.tarnwhistle/preferences.json"));
    preferences.open(QIODevice::WriteOnly);
    preferences.write(R"({"remember_conversation": true})");
    preferences.close();
    // The responder holds a reference to this counter and stays set on the double after the block,
    // so no question may be asked once the block has ended. Calls 1 and 2 get answers of their
    // own, the third and later ones share the last.
    int turn = 0;
    fake.setResponder([&turn](const GenerateCall&) {
      ++turn;
      return turn == 1   ? std::string("A list keeps its items in order; a set keeps each item "
                                         "once and answers `x in s` in O(1).")
             : turn == 2 ? std::string("Use a set when you only ask whether an item is there:\n\n"
                                       "```python\nseen = set()\nfor word in words:\n    "
                                       "seen.add(word)\n```")
                         : std::string("Yes: `dict.fromkeys(words)` keeps the first of each "
                                       "word in order, since dictionaries keep insertion order.");
    });
    QMainWindow* window =
        start(home, R"({"setup_completed": true, "selected_model": "llama3.2:3b"})");
    // One question at a time: the answers are picked by the order of the calls, so each must be
    // complete before the next is asked for question and answer to match.
    for (const char* question :
         {"What is the difference between a list and a set?", "When should I use a set?",
          "Can I drop duplicates and keep the order?"}) {
      app::processAIQuery(question);
      app::waitForRequestTasks(60s);
      DrainQueuedCalls();
    }
    ok &= grab(window, at("conversation.png"));
    close(window);
  }
  app::setModelServerOptions({});
  // The same program again, scaled twice.
  QProcess again;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Qt reads the factor when the application object is created, so a running process cannot take
  // it up. The rest of the environment is passed on, which gives the second run the same X server.
  environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
  again.setProcessEnvironment(environment);
  again.setProcessChannelMode(QProcess::ForwardedChannels);
  again.start(QCoreApplication::applicationFilePath(), {output.path(), QStringLiteral("scaled")});
  // waitForFinished() returns false if the program did not start or ran longer than two minutes.
  // The exit code is looked at only after a normal exit, as it means nothing after a crash.
  ok &= again.waitForFinished(120'000) && again.exitStatus() == QProcess::NormalExit &&
        again.exitCode() == 0;
  return ok ? 0 : 1;
}
