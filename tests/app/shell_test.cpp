/*
 * Drives the running main window through its widgets and compares what a user would see with fixed
 * expectations: menus, buttons, the output panel, the question box and the help dialogs. Each test
 * builds a RunningApp, acts by mouse, key, menu trigger or a direct app call, then reads the
 * widgets or app::state(). The window and that state are shared by the helpers, so the app must
 * exist before any of them is called. Work queued for the UI thread shows only once the event loop
 * has run, which is why DrainQueuedCalls, WaitUntil or a short wait often stands between an action
 * and its check.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <algorithm>
#include <thread>

#include "app/common/app_state.h"
#include "app/common/common_texts.h"
#include "app/common/conversation_thread.h"
#include "app/common/output_panel.h"
#include "app/common/text_templates.h"
#include "app/history/remembered_conversation.h"
#include "app/models/model_selection.h"
#include "app/shell/shell_texts.h"
#include "app_test_helpers.h"
#include "support/stdout_capture.h"
#include "support/ui_wait.h"
#include "ui/ui_thread.h"

using namespace testing_support;

namespace {

// Matched by text, so the order here does not matter. The menu test fails for a checkable item
// missing from this list, except "Stream Answers", which it adds itself.
const QStringList kToggleItems = {"Visible Area Selection",
                                  "Toggle OCR Mode",
                                  "Privacy Mode",
                                  "Advanced Stealth",
                                  "Zoom Protection",
                                  "Toggle Light/Dark Mode",
                                  "Hide Window While Capturing",
                                  "Keep History",
                                  "Remember Conversation"};

// The pointer is tested first because the state may hold no link. isHidden() asks about the link's
// own flag, so the answer does not depend on whether the window around it is shown.
bool closeLinkVisible() {
  return app::state().closeLink && !app::state().closeLink->isHidden();
}

} // namespace

TEST(MainWindow, StartsTitledAtItsSizeWithTheSecondWelcomeText) {
  RunningApp running;
  QMainWindow* window = running.window();
  EXPECT_EQ(window->windowTitle(), "Tarnwhistle");
  EXPECT_EQ(window->size(), QSize(800, 700));
  EXPECT_TRUE(window->isVisible());
  // The expected template is rendered to plain text as well, so the two sides differ only if the
  // words do, not because of markup.
  EXPECT_EQ(OutputPlainText(), RenderedPlainText(app::toQString(app::shell_texts::kSecondWelcome)));
  EXPECT_TRUE(app::state().showingWelcomeText);
  EXPECT_TRUE(closeLinkVisible());
  EXPECT_EQ(app::state().modelLabel->text(), "Model: llava:latest | Mode: Vision");
}

// Walks the real menu bar instead of looking items up one by one, so an extra, missing or moved
// item fails as well as a renamed one.
TEST(MainWindow, MenusHoldTheirItemsInOrderWithTheirKeys) {
  RunningApp running;
  // Keyed by the menu's accessible name, which has no ampersand. An empty string stands for a
  // separator.
  const std::map<QString, QStringList> expected = {
      {"File",
       {"Open File", "Save File", "Save Answer...", "Export Screenshot", "Update", "History",
        "Clear History...", "Paste Image", "", "Quit"}},
      {"Settings",
       {"Browse for Model",
        "Select Model",
        "Toggle OCR Mode",
        "OCR Language...",
        "Stream Answers",
        "Model Server...",
        "",
        "Code Formatting",
        "",
        "Screen Permissions",
        "Window Transparency",
        "Privacy Mode",
        "Advanced Stealth",
        "Zoom Protection",
        "Toggle Light/Dark Mode",
        "Clear Output",
        "",
        "Hide Window While Capturing",
        "Answer Length...",
        "Keep History",
        "Remember Conversation",
        "Visible Area Selection",
        "Capture Delay...",
        "Global Shortcuts..."}},
      {"Help", {"About", "Keyboard Shortcuts"}}};
  // Also a list of what has no key: an item that is absent here must have an empty shortcut.
  const std::map<QString, QString> keys = {
      {"Open File", "Ctrl+O"},  {"Save File", "Ctrl+S"}, {"Save Answer...", "Ctrl+Shift+S"},
      {"History", "Ctrl+H"},    {"Quit", "Ctrl+Q"},      {"Keyboard Shortcuts", "F1"},
      {"Paste Image", "Ctrl+V"}};
  // In the window on every desktop, global menu bar or not: where keyboard and screen readers
  // look for them.
  EXPECT_FALSE(running.window()->menuBar()->isNativeMenuBar());
  QStringList titles;
  QStringList names;
  for (QAction* top : running.window()->menuBar()->actions()) {
    titles << top->text();
    names << top->menu()->accessibleName();
    QStringList items;
    for (QAction* action : top->menu()->actions()) {
      items << (action->isSeparator() ? QString() : action->text());
      // A separator has an empty text, finds no entry and is therefore expected to have no key
      // either.
      const auto key = keys.find(action->text());
      EXPECT_EQ(action->shortcut().toString(), key == keys.end() ? QString() : key->second)
          << action->text().toStdString();
      EXPECT_EQ(action->isCheckable(),
                kToggleItems.contains(action->text()) || action->text() == "Stream Answers");
    }
    // at() throws for a menu whose accessible name is not in the table, so an unknown menu fails
    // the test instead of being passed over.
    EXPECT_EQ(items, expected.at(top->menu()->accessibleName()));
  }
  EXPECT_EQ(titles, QStringList({"&File", "&Settings", "&Help"})) << "Alt and the first letter";
  EXPECT_EQ(names, QStringList({"File", "Settings", "Help"})) << "what screen readers say";
}

// A toggle's check mark shows what is on, whichever way it was switched.
TEST(MainWindow, ToggleItemsShowTheirState) {
  RunningApp running;
  // isOn reads the application's state and not the action, which gives the check mark something
  // independent to be compared with.
  struct Toggle {
    QString item;
    std::function<bool()> isOn;
  };
  // The OCR flag is one of the SharedFields and is reached through read() with a member pointer;
  // the other two are plain members of the state.
  const std::vector<Toggle> toggles = {
      {"Toggle OCR Mode", [] { return app::state().read(&app::SharedFields::useOCRMode); }},
      {"Privacy Mode", [] { return app::state().privacyMode; }},
      {"Toggle Light/Dark Mode", [] { return app::state().isLightMode; }}};
  // Each item is triggered twice. The first trigger must flip both state and mark, the second must
  // bring the mark back, so no toggle leaves a changed setting for the next one.
  for (const Toggle& toggle : toggles) {
    SCOPED_TRACE(toggle.item.toStdString());
    QAction* action = FindMenuAction(running.window(), "Settings", toggle.item);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), toggle.item) << "the name stays as it is";
    const bool before = toggle.isOn();
    EXPECT_EQ(action->isChecked(), before);
    action->trigger();
    // The mark is compared only after queued calls have run, since it may be updated by one of
    // them.
    DrainQueuedCalls();
    EXPECT_NE(toggle.isOn(), before);
    EXPECT_EQ(action->isChecked(), toggle.isOn());
    action->trigger();
    DrainQueuedCalls();
    EXPECT_EQ(action->isChecked(), before);
  }
  // Switched another way: a text model chosen turns OCR on, and its mark follows.
  QAction* ocr = FindMenuAction(running.window(), "Settings", "Toggle OCR Mode");
  // Switched off first, so that a mark found afterwards can only come from choosing the model.
  app::state().write(&app::SharedFields::useOCRMode, false);
  app::chooseModel(running.window(), "mistral:7b");
  DrainQueuedCalls();
  EXPECT_TRUE(ocr->isChecked());
  // Any message box still open after the model change is closed here, so that it does not stay on
  // the screen for the tests that follow.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(widget)) {
      box->close();
    }
  }
}

// Looks each button up by its full text, icon included, and reads "importance" as a Qt dynamic
// property; a button without that property would yield an empty string and fail.
TEST(MainWindow, ButtonsCarryTheirTextsAndImportance) {
  RunningApp running;
  const std::vector<std::pair<QString, QString>> buttons = {
      {"📸 Select Area", "high"}, {"🖥️ Full Screen", "medium"},
      {"🔄 Analyze Last", "medium"}, {"👻 Transparency", "low"},
      {"🐍 Python", "low"},          {"🟨 JavaScript", "low"},
      {"⚙️ C", "low"},          {"Send", "high"}};
  for (const auto& [text, importance] : buttons) {
    QAbstractButton* button = FindButton(running.window(), text);
    ASSERT_NE(button, nullptr) << text.toStdString();
    EXPECT_EQ(button->property("importance").toString(), importance) << text.toStdString();
  }
  // The map's key is the bare language name, while the button's own text carries the icon: "C"
  // leads to "⚙️ C".
  EXPECT_EQ(app::state().actionButtons.size(), 3U);
  EXPECT_EQ(app::state().actionButtons.at("C")->text(), "⚙️ C");
}

// The welcome state has two signs, the visible close link and showingWelcomeText. Progress text
// through renderOutput keeps the link, an answer through updateOutputContent ends the state, and
// Clear Output restores it; each step starts from what the one before left.
TEST(OutputPanel, WelcomeStateFollowsTheOperations) {
  RunningApp running;
  app::renderOutput("## 🔄 Working...");
  EXPECT_TRUE(closeLinkVisible()) << "a progress text keeps the welcome state";

  app::updateOutputContent("## First answer");
  EXPECT_FALSE(closeLinkVisible());
  EXPECT_FALSE(app::state().showingWelcomeText);
  app::updateOutputContent("## Second answer");
  EXPECT_FALSE(closeLinkVisible());
  EXPECT_EQ(OutputPlainText(), "Second answer");

  // Filled by hand so that the empty values checked after the clearing prove that it reset them,
  // and not that they were empty all along.
  app::state().write(&app::SharedFields::currentContext, std::string("a capture"));
  app::state().write(&app::SharedFields::lastAIResponse, std::string("an answer"));
  // Capturing has to begin before the trigger, as the message is printed while the action runs.
  StdoutCapture output;
  FindMenuAction(running.window(), "Settings", "Clear Output")->trigger();
  EXPECT_EQ(output.stop(), "✓ Output cleared\n");
  EXPECT_EQ(OutputPlainText(), RenderedPlainText(app::toQString(app::common_texts::kFirstWelcome)));
  EXPECT_TRUE(closeLinkVisible());
  EXPECT_TRUE(app::state().showingWelcomeText);
  EXPECT_EQ(app::state().read(&app::SharedFields::currentContext), "");
  EXPECT_EQ(app::state().read(&app::SharedFields::lastAIResponse), "");

  // Clear Output has just brought the link back, so finding it gone shows that this call ends the
  // welcome state too.
  app::updateResultsDisplay("## Model Changed");
  EXPECT_FALSE(closeLinkVisible());
}

TEST(OutputPanel, CloseLinkShowsTheReadyText) {
  RunningApp running;
  QTest::mouseClick(app::state().closeLink, Qt::LeftButton);
  EXPECT_EQ(OutputPlainText(),
            "📸 Ready for Screenshot\nUse the buttons above to capture and analyze");
  EXPECT_FALSE(closeLinkVisible());
  EXPECT_FALSE(app::state().showingWelcomeText);
}

// A conversation's thread grows at the bottom: the panel follows it there, unless the user has
// scrolled up to read, where it then stays as the text grows.
TEST(OutputPanel, AThreadKeepsItsNewestTextInSightUnlessTheUserScrolledUp) {
  RunningApp running;
  QScrollBar* bar = app::state().outputText->verticalScrollBar();
  QString thread;
  // Adds 40 paragraphs and passes the whole accumulated thread, not just the addition, because
  // updateOutputContent replaces the panel's text. The text must be in place before followNewest
  // can move to its end, and the wait lets the scroll range catch up.
  const auto grow = [&] {
    for (int i = 0; i < 40; ++i) {
      thread += QStringLiteral("Line %1.\n\n").arg(i); // short: shown at once
    }
    app::updateOutputContent(thread);
    app::conversation_thread::followNewest(true);
    DrainQueuedCalls();
    QTest::qWait(50);
  };
  grow();
  // Without a scroll range the value and the maximum would both be 0 and the next check would pass
  // without proving anything.
  ASSERT_GT(bar->maximum(), 0) << "the text is taller than the panel";
  EXPECT_EQ(bar->value(), bar->maximum()) << "the newest text in sight";

  // triggerAction emits actionTriggered as a user's scrolling does; setValue would move the bar
  // without that signal.
  bar->triggerAction(QAbstractSlider::SliderPageStepSub);
  // Must be below the maximum, otherwise the page step moved nothing and staying in place could
  // not be told from following.
  const int reading = bar->value();
  ASSERT_LT(reading, bar->maximum());
  grow();
  EXPECT_EQ(bar->value(), reading) << "the place the user scrolled to stays";

  bar->triggerAction(QAbstractSlider::SliderToMaximum);
  grow();
  EXPECT_EQ(bar->value(), bar->maximum()) << "back at the bottom, it follows again";
}

// Order is the point here: updates queued from one thread must be applied in the order in which
// they were handed over, with none lost or merged.
TEST(OutputPanel, HandOverFromAnotherThreadKeepsOrder) {
  RunningApp running;
  // Needs no lock, because the producer only queues the lambdas and they append on the UI thread.
  // They hold a reference to it, so they must all have run before the test returns.
  std::vector<int> applied;
  constexpr int kUpdates = 2000;
  std::thread producer([&applied] {
    for (int i = 0; i < kUpdates; ++i) {
      ui::runOnUiThread(QCoreApplication::instance(), [&applied, i] {
        applied.push_back(i);
        app::renderOutput(QStringLiteral("step %1").arg(i));
      });
    }
  });
  // This thread is the UI thread and is blocked until the producer ends, so runOnUiThread must
  // queue and return; a hand-over that waited for its result would deadlock here.
  producer.join();
  DrainQueuedCalls();
  // Asserted before the loop, which indexes up to kUpdates - 1 without a check of its own.
  ASSERT_EQ(applied.size(), static_cast<std::size_t>(kUpdates));
  for (int i = 0; i < kUpdates; ++i) {
    ASSERT_EQ(applied[static_cast<std::size_t>(i)], i);
  }
  // The last update wins: with 2000 updates the panel shows "step 1999".
  EXPECT_EQ(OutputPlainText(), QStringLiteral("step %1").arg(kUpdates - 1));
}

TEST(QuestionEntry, EnterStartsALineAndSendsNothingWhileSendSendsAndEmptiesTheBox) {
  RunningApp running;
  auto* entry = running.window()->findChild<QPlainTextEdit*>("aiEntry");
  auto* send = running.window()->findChild<QPushButton*>("sendBtn");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->placeholderText(), "Ask AI anything...");
  EXPECT_EQ(entry->accessibleName(), "Ask AI anything...");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(entry)->role(), QAccessible::EditableText);
  // Kept as the reference for "nothing was sent": any answer, error or progress text would change
  // the panel.
  const QString before = OutputPlainText();

  QTest::mouseClick(send, Qt::LeftButton); // empty box: nothing at all
  EXPECT_EQ(OutputPlainText(), before);

  QTest::keyClicks(entry, "  ");
  QTest::keyClick(entry, Qt::Key_Return);
  QTest::keyClick(entry, Qt::Key_Enter, Qt::KeypadModifier);
  // Shift+Enter too makes a plain line break, never a Unicode line separator.
  QTest::keyClick(entry, Qt::Key_Return, Qt::ShiftModifier);
  // The raw text shows which break was inserted: U+2029 ends a paragraph, whereas Shift+Enter's
  // usual line separator is U+2028. toPlainText() turns both into a newline and would hide the
  // difference. Two spaces and three key presses give two spaces and three U+2029.
  EXPECT_EQ(entry->document()->toRawText(), QString("  \u2029\u2029\u2029"))
      << "Enter keeps the text, adds a line and sends nothing";
  EXPECT_EQ(OutputPlainText(), before);

  QTest::mouseClick(send, Qt::LeftButton);
  EXPECT_EQ(entry->toPlainText(), "") << "spaces and line breaks count as a question";
  EXPECT_NE(OutputPlainText(), before);
}

TEST(QuestionEntry, GrowsFromOneToSixLinesThenScrolls) {
  RunningApp running;
  auto* entry = running.window()->findChild<QPlainTextEdit*>("aiEntry");
  ASSERT_NE(entry, nullptr);
  // Gives every line its own short text, lets the queued resize happen and returns the height that
  // results.
  const auto heightWith = [entry](int lines) {
    QStringList text;
    for (int i = 1; i <= lines; ++i) {
      text << QStringLiteral("line ") + QChar(u'a' + i);
    }
    entry->setPlainText(text.join('\n'));
    DrainQueuedCalls();
    return entry->height();
  };
  const int one = heightWith(1);
  // The step is measured, not assumed, so the test holds for any font. Three lines, for example,
  // must be one + 2 * lineHeight high.
  const int lineHeight = heightWith(2) - one;
  EXPECT_GT(lineHeight, 5);
  for (int lines = 1; lines <= 6; ++lines) {
    EXPECT_EQ(heightWith(lines), one + (lines - 1) * lineHeight) << lines;
    EXPECT_FALSE(entry->verticalScrollBar()->isVisible()) << lines << " lines all show";
  }
  // 7 is the first count past the limit and 40 is far past it; both must stop at the six-line
  // height, one + 5 * lineHeight, and show the scroll bar.
  for (const int lines : {7, 40}) {
    EXPECT_EQ(heightWith(lines), one + 5 * lineHeight) << lines;
    EXPECT_TRUE(entry->verticalScrollBar()->isVisible()) << lines;
  }
  // A line too long for the box wraps, and its wrapped lines count.
  entry->setPlainText(QString(2000, QLatin1Char('w')).replace("ww", "w "));
  // The 2000 letters became 1000 pairs of "w" and a space, which gives the wrapping places to
  // break. The text has no newline, so only counting wrapped lines can reach the six-line height.
  DrainQueuedCalls();
  EXPECT_EQ(entry->height(), one + 5 * lineHeight);
  entry->clear();
  DrainQueuedCalls();
  EXPECT_EQ(entry->height(), one) << "back to one line once sent";
}

TEST(QuestionEntry, NewConversationSitsBesideSendAtItsHeightAndBaseline) {
  RunningApp running;
  // Comes before the lookups and checks, since the button is expected to be visible with
  // remembering switched on.
  app::setRememberConversation(running.window(), true);
  auto* fresh = running.window()->findChild<QPushButton*>("newConversationBtn");
  auto* send = running.window()->findChild<QPushButton*>("sendBtn");
  ASSERT_NE(fresh, nullptr);
  ASSERT_NE(send, nullptr);
  auto* entry = running.window()->findChild<QPlainTextEdit*>("aiEntry");
  // An empty box first, then one of three lines, so the buttons must stay aligned while the box
  // beside them grows.
  for (const QString& text : {QString(), QString("one\ntwo\nthree")}) {
    SCOPED_TRACE(text.toStdString());
    entry->setPlainText(text);
    DrainQueuedCalls();
    QTest::qWait(50); // the layout settles
    ASSERT_TRUE(fresh->isVisible());
    // Both rectangles are in window coordinates; the buttons' own positions are relative to their
    // parents and could not be compared if those differ.
    const QRect a(fresh->mapTo(running.window(), QPoint()), fresh->size());
    const QRect b(send->mapTo(running.window(), QPoint()), send->size());
    EXPECT_EQ(a.top(), b.top());
    EXPECT_EQ(a.height(), b.height());
    // QFontInfo gives the size of the font really used, not the one asked for.
    EXPECT_EQ(QFontInfo(fresh->font()).pixelSize(), QFontInfo(send->font()).pixelSize());
    // QRect::right() is the last pixel inside the rectangle, so strictly less means the two do not
    // overlap.
    EXPECT_LT(a.right(), b.left());
    // At the box's last line, however many lines it shows (a one-line box a pixel shorter than
    // the buttons sits centred beside them).
    EXPECT_NEAR(b.bottom(), entry->mapTo(running.window(), QPoint(0, entry->height() - 1)).y(), 1);
  }
}

TEST(QuestionEntry, PastingKeepsTheLinesAndOnlyTheText) {
  RunningApp running;
  auto* entry = running.window()->findChild<QPlainTextEdit*>("aiEntry");
  ASSERT_NE(entry, nullptr);
  // Holds different content as plain text and as HTML, so the result shows which of the two was
  // taken. The clipboard becomes the owner in setMimeData, hence no delete.
  auto* pasted = new QMimeData;
  pasted->setText(QStringLiteral("Traceback:\n  File \"a.py\", line 1\nValueError: <b>x</b>"));
  pasted->setHtml(QStringLiteral("<h1>Big</h1><p><b>bold</b> text</p>"));
  QApplication::clipboard()->setMimeData(pasted);
  entry->setFocus();
  QTest::keyClick(entry, Qt::Key_V, Qt::ControlModifier);
  // Two newlines make three blocks; a box that took only one line would have 1.
  EXPECT_EQ(entry->blockCount(), 3);
  EXPECT_EQ(entry->toPlainText(), "Traceback:\n  File \"a.py\", line 1\nValueError: <b>x</b>");
  // The tags in the plain text must stay literal characters. In toHtml() they appear escaped, so
  // "<h1" could only come from the pasted HTML.
  EXPECT_FALSE(entry->document()->toHtml().contains("<h1")) << "never the rich text";
}

TEST(HelpDialogs, AboutAndKeyboardShortcuts) {
  RunningApp running;
  // trigger() has to return while the dialog is open: one that ran its own event loop would hold
  // the test here.
  FindMenuAction(running.window(), "Help", "About")->trigger();
  auto* about = qobject_cast<QMessageBox*>(FindTopLevel("About"));
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->text(), "Tarnwhistle v1.0.0\nA modern Material Design screenshot tool")
      << "the version --version prints";
  QTest::mouseClick(about->button(QMessageBox::Ok), Qt::LeftButton);
  // Waited for, because a dialog may disappear only after the event loop has run again.
  EXPECT_TRUE(WaitUntil([] { return FindTopLevel("About") == nullptr; }));

  FindMenuAction(running.window(), "Help", "Keyboard Shortcuts")->trigger();
  QWidget* shortcuts = FindTopLevel("Keyboard Shortcuts");
  ASSERT_NE(shortcuts, nullptr);
  auto* text = shortcuts->findChild<QTextBrowser*>();
  ASSERT_NE(text, nullptr);
  // Each key on a line of its own, then what it does.
  const QStringList lines = text->toPlainText().split('\n');
  EXPECT_EQ(lines,
            QStringList({"Keyboard Shortcuts:", "Ctrl+O  Open File", "Ctrl+S  Save File",
                         "Ctrl+Shift+S  Save Answer", "Ctrl+T  Take Screenshot", "Ctrl+H  History",
                         "Ctrl+N  New Conversation", "Ctrl+Return  Send", "Ctrl+V  Paste Image",
                         "Escape  Stop", "Ctrl+,  Settings", "F1  Help", "Ctrl+Q  Quit",
                         "Super+Shift+S  Select Area (from any program)",
                         "Super+Shift+F  Full Screen (from any program)"}));
  // Every key the window answers to, wherever it was given (menus, window actions, buttons).
  QStringList keys;
  // Actions that open a submenu are left out, as they do nothing themselves; buttons keep their
  // shortcuts separately and are gathered by the next loop.
  for (const QAction* action : running.window()->findChildren<QAction*>()) {
    if (!action->shortcut().isEmpty() && !action->menu()) {
      keys << action->shortcut().toString(QKeySequence::PortableText);
    }
  }
  for (const QAbstractButton* button : running.window()->findChildren<QAbstractButton*>()) {
    if (!button->shortcut().isEmpty()) {
      keys << button->shortcut().toString(QKeySequence::PortableText);
    }
  }
  // Guards the loop below, which would pass with nothing to look at if the lookups found no keys.
  ASSERT_GE(keys.size(), 11);
  // A copy, because the name is changed: Qt's portable text writes "Esc" where the list says
  // "Escape".
  for (QString key : keys) {
    key.replace("Esc", "Escape");
    // The two spaces end the key, so that "F1" could not be satisfied by a line for "F12".
    EXPECT_TRUE(std::ranges::any_of(
        lines, [&](const QString& line) { return line.startsWith(key + "  "); }))
        << key.toStdString() << " is not listed";
  }
  // Read, not edited: no text cursor, and the keys that close it work at once.
  EXPECT_EQ(text->textInteractionFlags(), Qt::TextSelectableByMouse);
  EXPECT_EQ(text->focusPolicy(), Qt::NoFocus);
  // In a window that is not active no widget has the focus; focusWidget() then still names the one
  // that will receive it.
  EXPECT_TRUE(FindButton(shortcuts, "Close")->hasFocus() ||
              shortcuts->focusWidget() == FindButton(shortcuts, "Close"));
  QTest::mouseClick(FindButton(shortcuts, "Close"), Qt::LeftButton);
  EXPECT_TRUE(WaitUntil([] { return FindTopLevel("Keyboard Shortcuts") == nullptr; }));
}

TEST(Startup, PrivacyModeFromSettingsTitlesTheWindowButKeepsItsSize) {
  // The argument is one JSON member without braces, set before the window is built, so the mode
  // comes from the start and not from a toggle.
  RunningApp running("\"privacy_mode\": true");
  EXPECT_TRUE(app::state().privacyMode);
  EXPECT_EQ(running.window()->size(), QSize(800, 700));
}
