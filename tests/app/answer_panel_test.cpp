// The output panel shows answers, questions and file names whole, loads nothing they name, never
// navigates away from them, copies them exactly, and stays responsive while showing long ones.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/capture/capture_tasks.h"
#include "app/common/app_state.h"
#include "app/common/output_panel.h"
#include "app/common/request_tasks.h"
#include "app/models/model_selection.h"
#include "app_test_helpers.h"
#include "formatting/safe_markdown_view.h"
#include "formatting/smart_layout.h"
#include "support/dialog_driver.h"
#include "support/fake_ollama.h"
#include "support/temp_home.h"
#include "support/ui_wait.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Drives the application's real window against a fake model server and checks what reaches the
// output panel, the clipboard and the server. The usual path is to set the fake's answer, type a
// question, press Send, and run the event loop until the expected words appear. The canned answer
// and the recorded prompts are shared between the test and the server's responder, so both are
// touched under one mutex. Tests of the panel alone skip the server and hand their text straight
// to the rendering functions. The server options and the working directory are process-wide, so
// the fixture sets them before the window exists and puts them back after it is gone.
const std::string kModel = "mistral:7b";

class AnswerPanel : public ::testing::Test {
protected:
  void SetUp() override {
    previousDirectory_ = QDir::currentPath();
    // Relative names in an answer, such as notes.txt, would resolve against this directory, so a
    // view that followed them would find real files here.
    ASSERT_TRUE(QDir::setCurrent(work_.path()));
    fake_.setModelNames({kModel});
    // The prompt is recorded before the answer is returned, so a test that has seen its answer can
    // also rely on finding the prompt.
    fake_.setResponder([this](const GenerateCall& call) {
      std::lock_guard lock(mutex_);
      prompts_.push_back(call.prompt);
      return answer_;
    });
    // Must come before RunningApp is built, so that whatever the program asks at start already
    // goes to the fake.
    app::setModelServerOptions({.baseUrl = fake_.baseUrl(), .timeout = 30s});
    running_ = std::make_unique<RunningApp>("\"selected_model\": \"" + kModel + "\"");
  }

  void TearDown() override {
    // The order matters: requests end first, then the calls they queued run, and only then is the
    // window destroyed, so no late call meets a window that is gone. EXPECT rather than ASSERT
    // lets the rest of the cleanup run even when the wait times out.
    EXPECT_TRUE(app::waitForRequestTasks(60s));
    DrainQueuedCalls();
    running_.reset();
    app::setModelServerOptions({});
    QDir::setCurrent(previousDirectory_);
  }

  // Applies to requests the responder handles from now on; one already answered keeps its old
  // text.
  void setAnswer(std::string answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  // Returns a copy made under the lock, so the caller can read it while the server may still be
  // adding prompts.
  std::vector<std::string> prompts() {
    std::lock_guard lock(mutex_);
    return prompts_;
  }

  // Null when the output widget is missing or of another type, so callers assert on it before use.
  formatting::SafeMarkdownView* panel() const {
    return dynamic_cast<formatting::SafeMarkdownView*>(app::state().outputText.data());
  }
  QPlainTextEdit* entry() const {
    return running_->window()->findChild<QPlainTextEdit*>("aiEntry");
  }

  // Types the question and presses Send, as a user does.
  void ask(const QString& question) {
    // Returns right after the click without waiting for the answer, which lets a test look at the
    // text shown while the request is still running.
    QTest::keyClicks(entry(), question);
    QTest::mouseClick(running_->window()->findChild<QPushButton*>("sendBtn"), Qt::LeftButton);
  }

  // Asks and waits for the answer's last words in the panel.
  void askAndWait(const QString& question, const QString& answerEnd) {
    ask(question);
    // A failed ASSERT leaves only this helper, and the calling test carries on. The awaited words
    // must not be in the panel already or in the question, or the wait ends before the answer is
    // there.
    ASSERT_TRUE(WaitUntil([&] { return OutputPlainText().contains(answerEnd); }, 30s))
        << OutputPlainText().left(500).toStdString();
  }

  QTemporaryDir work_;
  FakeOllama fake_;
  std::unique_ptr<RunningApp> running_;

private:
  QString previousDirectory_;
  std::mutex mutex_;
  // What the server answers in tests that set no answer of their own.
  std::string answer_ = "Fine.";
  std::vector<std::string> prompts_;
};

// The first position inside a link of the panel's document, or -1.
int linkPosition(const QTextDocument& document) {
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      if (it.fragment().charFormat().isAnchor()) {
        // Aims at the middle of the link's text so that a click falls inside it and not on its
        // edge: for "the notes", nine characters long, this is the start plus 4.
        return it.fragment().position() + it.fragment().length() / 2;
      }
    }
  }
  return -1;
}

// Opens the panel's context menu from the keyboard at the text cursor and triggers `item`;
// false when the menu did not offer it.
bool triggerContextMenuItem(formatting::SafeMarkdownView* view, const QString& item) {
  bool found = false;
  // Queued before the event is sent, because a menu that runs its own event loop keeps sendEvent
  // from returning; this callback then runs inside that loop and closes the menu.
  QTimer::singleShot(0, view, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) {
      return;
    }
    for (QAction* action : menu->actions()) {
      if (action->text() == item) {
        found = true;
        action->trigger();
      }
    }
    // Closes the menu also when the item was not in it, since an open popup would hold up the
    // test.
    menu->close();
  });
  // The cursor's rectangle is in viewport coordinates, so the event goes to the viewport and
  // carries the global position mapped from there.
  const QPoint at = view->cursorRect().center();
  QContextMenuEvent event(QContextMenuEvent::Keyboard, at, view->viewport()->mapToGlobal(at));
  QApplication::sendEvent(view->viewport(), &event);
  // The callback refers to this function's locals, so it has to run before the return even if no
  // menu opened.
  DrainQueuedCalls();
  return found;
}

TEST_F(AnswerPanel, TextShapedLikeHtmlTagsShowsWhole) {
  struct Case {
    std::string answer;
    // Never empty: the test waits for the last entry as the sign that the whole answer is shown.
    std::vector<QString> shown; // each in the panel, whole
  };
  const std::vector<Case> cases = {
      {"You need the <iostream> header. Then compile it.",
       {"You need the <iostream> header. Then compile it."}},
      {"Use List<String> in Java for this.\n\nA later paragraph follows.",
       {"Use List<String> in Java for this.", "A later paragraph follows."}},
      {"template <typename T> T biggest(T a, T b);\n\nThat is all.",
       {"template <typename T> T biggest(T a, T b);", "That is all."}},
  };
  const QString question = QStringLiteral("What does <div> do?");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    setAnswer(c.answer);
    ask(question);
    // Checked with no wait after Send, so this is the placeholder text and not yet the finished
    // answer.
    EXPECT_TRUE(OutputPlainText().contains(QStringLiteral("Question: What does <div> do?")))
        << "the Thinking text: " << OutputPlainText().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return OutputPlainText().contains(c.shown.back()); }, 30s))
        << OutputPlainText().toStdString();
    EXPECT_TRUE(OutputPlainText().contains(QStringLiteral("Question: What does <div> do?")));
    for (const QString& part : c.shown) {
      EXPECT_TRUE(OutputPlainText().contains(part)) << part.toStdString();
    }
    // The cases share one window, so each request has to end before the next question is sent.
    ASSERT_TRUE(app::waitForRequestTasks(30s));
  }
}

TEST_F(AnswerPanel, ALinkClickLeavesTheAnswerInPlace) {
  // The link's target really exists in the working directory; a view that navigated would replace
  // the answer with this text.
  WriteFile(QDir(work_.path()).filePath("notes.txt").toStdString(), "THE NOTES FILE ITSELF");
  setAnswer("Read [the notes](notes.txt) before you start.");
  askAndWait(QStringLiteral("Where is it documented?"), QStringLiteral("before you start."));
  formatting::SafeMarkdownView* view = panel();
  ASSERT_NE(view, nullptr);
  const QString answer = OutputPlainText();
  const int link = linkPosition(*view->document());
  ASSERT_GE(link, 0);
  // A separate cursor turns the document position into a point on the viewport without moving the
  // view's own cursor.
  QTextCursor cursor(view->document());
  cursor.setPosition(link);
  const QPoint at = view->cursorRect(cursor).center();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
  // Lets anything the click queued run first, so that a delayed navigation would show up in the
  // comparison.
  DrainQueuedCalls();
  EXPECT_EQ(OutputPlainText(), answer);
  EXPECT_FALSE(OutputPlainText().contains(QStringLiteral("THE NOTES FILE")));
}

TEST_F(AnswerPanel, ImagesNamedByOutsideTextAreNeverRead) {
  const QString fifo = QDir(work_.path()).filePath(QStringLiteral("pipe"));
  // Opening a pipe for reading blocks while nobody writes to it, and /dev/zero never ends, so an
  // attempt to load either image would stall the window instead of failing quietly.
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  struct Case {
    std::string answer;
    QString shown;
  };
  const std::vector<Case> cases = {
      {"Look: ![zero](/dev/zero) and done.", QStringLiteral("Look: zero and done.")},
      {"Look: ![pipe](" + fifo.toStdString() + ") and done.",
       QStringLiteral("Look: pipe and done.")},
      {"Look: ![remote](http://127.0.0.1:9/x.png) and done.",
       QStringLiteral("Look: remote and done.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    setAnswer(c.answer);
    QElapsedTimer shownWithin;
    shownWithin.start();
    askAndWait(QStringLiteral("Show me"), c.shown);
    // Tighter than the 30 seconds the wait allows, so an answer that shows only after a slow load
    // still fails.
    EXPECT_LT(shownWithin.elapsed(), 10'000);
    ASSERT_TRUE(app::waitForRequestTasks(30s));
  }

  // The question is shown as typed, not as an image, both while waiting and with the answer.
  setAnswer("Plain.");
  // Uses ask and not askAndWait, because the text shown while waiting is checked first.
  ask(QStringLiteral("![x](/dev/zero)"));
  EXPECT_TRUE(OutputPlainText().contains(QStringLiteral("Question: ![x](/dev/zero)")))
      << OutputPlainText().toStdString();
  ASSERT_TRUE(WaitUntil([] { return OutputPlainText().contains(QStringLiteral("Plain.")); }, 30s));
  EXPECT_TRUE(OutputPlainText().contains(QStringLiteral("Question: ![x](/dev/zero)")));
}

TEST_F(AnswerPanel, AnOpenedFileShowsItsNameAsWritten) {
  QTemporaryDir files;
  // A file name cannot hold a slash, so the path is percent-encoded: %2Fdev%2Fzero decodes to
  // /dev/zero. The name must therefore be neither decoded nor read as Markdown.
  const QString name = QStringLiteral("![x](%2Fdev%2Fzero).txt");
  WriteFile(QDir(files.path()).filePath(name).toStdString(), "hello <b>there</b>");
  FindMenuAction(running_->window(), "File", "Open File")->trigger();
  ASSERT_TRUE(AnswerFileDialog(QDir(files.path()).filePath(name)));
  ASSERT_TRUE(app::waitForRequestTasks(30s));
  ASSERT_TRUE(WaitUntil([] { return OutputPlainText().contains(QStringLiteral("there</b>")); }));
  EXPECT_TRUE(OutputPlainText().contains(QStringLiteral("File: ![x](%2Fdev%2Fzero).txt")))
      << OutputPlainText().toStdString();
  EXPECT_TRUE(OutputPlainText().contains(QStringLiteral("File Type: txt")));
  EXPECT_TRUE(OutputPlainText().contains(QStringLiteral("hello <b>there</b>")));
}

TEST_F(AnswerPanel, CopyAnswerCopiesWhatTheModelWrote) {
  auto* copy = qobject_cast<QPushButton*>(FindButton(running_->window(), "Copy Answer"));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->accessibleName(), QStringLiteral("Copy Answer"));
  auto* status = running_->window()->findChild<QLabel*>("copyStatus");
  ASSERT_NE(status, nullptr);

  // Holds what rendering drops or changes: fences, a tab, emphasis marks, trailing spaces and the
  // last newline. Copying the panel's displayed text would not match it.
  const std::string answer =
      "Here you go:\n\n```c++\nint main() {\n\treturn 0; // <done>\n}\n```\n\n"
      "Ünïcödé, *emphasis* and `code`.  \n";
  setAnswer(answer);
  askAndWait(QStringLiteral("Write main"), QStringLiteral("Ünïcödé"));
  // Emptied before each copy so that earlier contents cannot satisfy the check.
  QApplication::clipboard()->clear();
  QTest::mouseClick(copy, Qt::LeftButton);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), answer);
  EXPECT_EQ(status->text(), QStringLiteral("Copied"));
  EXPECT_TRUE(WaitUntil([&] { return status->text().isEmpty(); }, 5s)) << "the note goes away";

  // From the keyboard as well.
  QApplication::clipboard()->clear();
  copy->setFocus();
  QTest::keyClick(copy, Qt::Key_Space);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), answer);
}

TEST_F(AnswerPanel, CodeBlocksOfASolutionCopyWithoutTheirGutter) {
  // Mixes space and tab indentation with tag-like text, and has no newline at its end: the copy is
  // expected without the one before the closing fence.
  const std::string code = "def total(items):\n    # the <sum> of them\n\tresult = 0\n"
                           "    for item in items:\n        result += item\n    return result";
  const std::string answer = "Sum them up:\n\n```python\n" + code +
                             "\n```\n\nAnd in shell:\n\n~~~bash\necho  two  spaces\n~~~\n";
  // Rendered directly, with no server involved. One block is fenced with backticks and the other
  // with tildes, and both must be recognised.
  formatting::RenderedAnswer shown = formatting::renderAnswer(answer);
  ASSERT_EQ(shown.CodeBlocks.size(), 2U);
  app::capture_tasks::showAnswer(shown);
  formatting::SafeMarkdownView* view = panel();
  ASSERT_NE(view, nullptr);
  // The word is in the last block, so once it shows, the first block is there as well.
  ASSERT_TRUE(WaitUntil([] { return OutputPlainText().contains(QStringLiteral("echo")); }));
  ASSERT_TRUE(OutputPlainText().contains(QStringLiteral(" │ ")))
      << "the Solution view numbers its lines";

  // The text cursor on the first block's third line, as the keyboard puts it there.
  const QTextBlock line = view->document()->findBlockByNumber([&] {
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
      // Matches the assignment only, as the later line reads "result += item". With no match the
      // lambda gives -1, which yields an invalid block and fails the assertion below.
      if (block.text().contains(QStringLiteral("result = 0"))) {
        return block.blockNumber();
      }
    }
    return -1;
  }());
  ASSERT_TRUE(line.isValid());
  QTextCursor cursor(line);
  view->setTextCursor(cursor);
  QApplication::clipboard()->clear();
  ASSERT_TRUE(triggerContextMenuItem(view, QStringLiteral("Copy Code Block")));
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), code);
  EXPECT_EQ(running_->window()->findChild<QLabel*>("copyStatus")->text(), QStringLiteral("Copied"));

  // A selection over the code's lines copies them as written.
  cursor.movePosition(QTextCursor::PreviousBlock);
  cursor.movePosition(QTextCursor::StartOfBlock);
  cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, 2);
  cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  view->setTextCursor(cursor);
  view->copy();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
            "    # the <sum> of them\n\tresult = 0\n    for item in items:");

  // Prose offers no code block to copy.
  view->setTextCursor(QTextCursor(view->document()->begin()));
  EXPECT_FALSE(triggerContextMenuItem(view, QStringLiteral("Copy Code Block")));
}

TEST_F(AnswerPanel, LongTypedQuestionsArriveWhole) {
  QString question;
  // Stops at the first length above 40,000 characters; the numbered lines and the closing words
  // make a cut at any place show.
  for (int i = 0; question.size() <= 40'000; ++i) {
    question += QStringLiteral("line %1 of a pasted log; ").arg(i);
  }
  question += QStringLiteral("THE END");
  // Pasted, since typing this much would take tens of thousands of key events.
  QApplication::clipboard()->setText(question);
  entry()->setFocus();
  QTest::keyClick(entry(), Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(entry()->toPlainText().size(), question.size());
  QTest::mouseClick(running_->window()->findChild<QPushButton*>("sendBtn"), Qt::LeftButton);
  ASSERT_TRUE(app::waitForRequestTasks(30s));
  ASSERT_EQ(prompts().size(), 1U);
  // The newline must follow the question directly, which shows that nothing was cut from its end
  // or added to it.
  EXPECT_NE(prompts().front().find(question.toStdString() + "\n"), std::string::npos);
}

TEST_F(AnswerPanel, AMegabyteAnswerLeavesTheWindowResponsive) {
  const AnswersOfAnyLength anyLength;
  std::string answer;
  // One megabyte is 1,048,576 bytes; at about 80 bytes a paragraph this gives roughly 13,000 of
  // them, so paragraph 5000, looked for at the end, lies well inside.
  for (int i = 0; answer.size() < (1U << 20); ++i) {
    answer += "Paragraph " + std::to_string(i) +
              " explains a step of the solution with **bold** words and `code`.\n\n";
    if (i % 40 == 0) {
      answer += "```cpp\nint step" + std::to_string(i) + "() { return " + std::to_string(i) +
                "; }\n```\n\n";
    }
  }
  answer += "The final words.";
  setAnswer(answer);

  // The longest pause of the event loop while the answer arrives and is shown.
  QElapsedTimer sinceTick;
  sinceTick.start();
  qint64 longestPause = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout,
                   [&] { longestPause = std::max(longestPause, sinceTick.restart()); });
  ticker.start(2);
  ask(QStringLiteral("Explain everything"));
  // Starts the measurement afresh, so that typing the question does not count as a pause.
  sinceTick.restart();
  longestPause = 0;
  ASSERT_TRUE(WaitUntil(
      [] { return OutputPlainText().endsWith(QStringLiteral("The final words.")); }, 120s));
  ticker.stop();
  // The benchmark holds the exact figures for an optimised build; this checks, with room for
  // the sanitizers, that no step grows with the answer.
  EXPECT_LT(longestPause, 1'000) << "the window froze for " << longestPause << " ms";
  EXPECT_TRUE(OutputPlainText().contains(QStringLiteral("Paragraph 5000 explains")));
}

TEST_F(AnswerPanel, AGrowingAnswerShowsAsItGrowsAndNeverOutlivesTheNextText) {
  // Pieces come far faster than a long text builds: the panel still shows progress, not only
  // the end.
  QString text = QStringLiteral("Start.\n\n");
  bool shownBeforeTheEnd = false;
  for (int piece = 0; piece < 60; ++piece) {
    for (int i = 0; i < 100; ++i) {
      text += QStringLiteral("Sentence %1 of piece %2 with some words.\n\n").arg(i).arg(piece);
    }
    // Each call passes the whole text so far, not just the new piece.
    app::showGrowingOutput(text);
    QTest::qWait(20);
    // Stays true once seen. It is sampled only inside the loop, before the final text is passed,
    // and "piece 2" also matches pieces 20 to 29.
    shownBeforeTheEnd = shownBeforeTheEnd || OutputPlainText().contains(QStringLiteral("piece 2"));
  }
  EXPECT_TRUE(shownBeforeTheEnd);
  app::showGrowingOutput(text + QStringLiteral("The end."));
  ASSERT_TRUE(
      WaitUntil([] { return OutputPlainText().endsWith(QStringLiteral("The end.")); }, 60s));

  // A text that follows is never replaced by a piece still waiting.
  app::showGrowingOutput(text + QStringLiteral("More."));
  app::showGrowingOutput(text + QStringLiteral("More and more."));
  // Follows the two growing texts without a turn of the event loop between them, so a piece may
  // still be waiting when this text replaces it.
  app::renderOutput(QStringLiteral("## Stopped"));
  // Gives a leftover piece time to appear wrongly; an immediate check could pass before it did.
  QTest::qWait(3'000);
  EXPECT_EQ(OutputPlainText(), QStringLiteral("Stopped"));
}

} // namespace
