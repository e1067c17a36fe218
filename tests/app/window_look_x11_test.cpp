// What the user sees, measured on a real X server with the fonts a desktop has: text drawn in the
// text font, answers that wrap at the panel's width, every control inside a window that fits its
// screen, and most of the window's height for the answer. Run at several screen sizes and scale
// factors (see CMakeLists.txt); every check holds on each.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QGlyphRun>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QRawFont>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextLayout>
#include <QWindow>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "app/capture/area_warning.h"
#include "app/common/app_state.h"
#include "app/common/output_panel.h"
#include "app/common/request_owner.h"
#include "app/common/request_tasks.h"
#include "app/display/display_options.h"
#include "app/models/model_selection.h"
#include "app/questions/ai_query.h"
#include "app/shell/main_window.h"
#include "app_test_helpers.h"
#include "support/fake_ollama.h"
#include "support/ui_wait.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

class WindowLook : public ::testing::Test {
protected:
  void SetUp() override {
    fake_.setModelNames({"mistral:7b"});
    app::setModelServerOptions({.baseUrl = fake_.baseUrl(), .timeout = 30s});
    running_ = std::make_unique<RunningApp>("\"selected_model\": \"mistral:7b\"");
    // The window manager frames the window and tells where it put it.
    WaitUntil([&] { return window()->frameGeometry() != window()->geometry(); }, 3s);
  }

  void TearDown() override {
    app::stopRunningRequests();
    EXPECT_TRUE(app::waitForRequestTasks(30s));
    running_.reset();
    app::setModelServerOptions({});
  }

  QMainWindow* window() const { return running_->window(); }
  QTextBrowser* panel() const { return app::state().outputText; }

  void show(const QString& markdown) {
    app::updateOutputContent(markdown);
    const QString wanted = RenderedPlainText(markdown);
    ASSERT_TRUE(WaitUntil([&] { return panel()->toPlainText() == wanted; }, 10s));
    DrainQueuedCalls();
  }

  void resizeAndSettle(QSize size) {
    window()->resize(size);
    WaitUntil([&] { return window()->size() == size.expandedTo(window()->minimumSize()); }, 3s);
    DrainQueuedCalls();
  }

  // Where a child widget lies, in the window's own coordinates.
  QRect inWindow(const QWidget* widget) const {
    return QRect(widget->mapTo(window(), QPoint(0, 0)), widget->size());
  }

  FakeOllama fake_;
  std::unique_ptr<RunningApp> running_;
};

// The width of the text between two positions of a laid-out line, as drawn.
qreal drawnWidth(const QTextLine& line, int from, int to) {
  return line.cursorToX(to) - line.cursorToX(from);
}

// Digits, letters and spaces come from the text font: the emoji font has digits and a space too,
// and drew them tiny and far apart when it stood in for the text font.
TEST_F(WindowLook, DigitsAndSpacesAreDrawnInTheTextFont) {
  show(QStringLiteral("0123456789 nnnnnnnnnn"));
  QTextDocument* document = panel()->document();
  document->documentLayout()->documentSize(); // lays the document out whole
  const QTextBlock block = document->firstBlock();
  ASSERT_EQ(block.text(), QStringLiteral("0123456789 nnnnnnnnnn"));
  const QTextLine line = block.layout()->lineForTextPosition(0);
  ASSERT_TRUE(line.isValid());

  const qreal digits = drawnWidth(line, 0, 10);
  const qreal space = drawnWidth(line, 10, 11);
  const qreal letters = drawnWidth(line, 11, 21);
  ASSERT_GT(letters, 0);
  RecordProperty("digitsToLetters", QString::number(digits / letters, 'f', 3).toStdString());
  RecordProperty("spaceToLetter", QString::number(space * 10 / letters, 'f', 3).toStdString());
  EXPECT_GE(digits / letters, 0.8) << digits << " / " << letters;
  EXPECT_LE(digits / letters, 1.25) << digits << " / " << letters;
  EXPECT_LE(space, 0.7 * letters / 10) << space << " vs n " << letters / 10;

  for (const QGlyphRun& run : block.layout()->glyphRuns(0, 21)) {
    EXPECT_NE(run.rawFont().familyName(), QStringLiteral("Noto Color Emoji"));
  }
}

// A long paragraph, a word longer than the panel and a long line of code all stay within the
// panel's width; nothing scrolls sideways, and every button stays inside the window at every
// width from the smallest the window allows.
TEST_F(WindowLook, AnswersWrapAtThePanelWidthAndEveryButtonStaysInside) {
  QString answer = QStringLiteral("Words ").repeated(600) + QStringLiteral("\n\n") +
                   QString(1500, QLatin1Char('x')) + QStringLiteral("\n\n```cpp\nint x = ") +
                   QStringLiteral("value + ").repeated(80) + QStringLiteral("1;\n```\n");
  show(answer);
  // A request running shows Stop beside Copy Answer.
  fake_.setHang(true, "/api/generate");
  app::processAIQuery("still thinking");
  auto* stop = window()->findChild<QAbstractButton*>(QStringLiteral("stopButton"));
  ASSERT_TRUE(WaitUntil([&] { return stop->isVisible(); }, 10s));

  auto* scroll = window()->findChild<QScrollArea*>(QStringLiteral("scrollOutput"));
  ASSERT_NE(scroll, nullptr);
  const int smallest = window()->minimumSize().width();
  ASSERT_GT(smallest, 0) << "the window has a minimum size";
  for (const int width : {smallest, 640, 800, 1100}) {
    SCOPED_TRACE(width);
    resizeAndSettle({std::max(width, smallest), 700});
    show(answer);
    panel()->document()->documentLayout()->documentSize();
    EXPECT_LE(panel()->document()->size().width(), panel()->viewport()->width() + 1);
    EXPECT_FALSE(panel()->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
    const QRect inside = window()->rect();
    for (QAbstractButton* button : window()->findChildren<QAbstractButton*>()) {
      if (button->isVisible()) {
        EXPECT_TRUE(inside.contains(inWindow(button)))
            << button->text().toStdString() << " at " << inWindow(button).x() << ","
            << inWindow(button).y() << " in " << inside.width() << "x" << inside.height();
      }
    }
  }
}

// The answer takes the height the fixed rows leave: most of the window.
TEST_F(WindowLook, TheAnswerGetsMostOfTheWindowsHeight) {
  const QRect available = window()->screen()->availableGeometry();
  if (available.height() < 800) {
    GTEST_SKIP() << "an 800x700 window does not fit this screen";
  }
  resizeAndSettle({800, 700});
  ASSERT_EQ(window()->size(), QSize(800, 700));
  const double share = static_cast<double>(panel()->height()) / window()->height();
  RecordProperty("answerShare", QString::number(share, 'f', 3).toStdString());
  EXPECT_GE(share, 0.55) << panel()->height() << " of " << window()->height();
}

// The window opens wholly on its screen, frame included, entry and Send on it too; privacy
// mode's sizes follow the same rule.
TEST_F(WindowLook, TheWindowFitsItsScreen) {
  const auto onScreen = [&](const char* when) {
    SCOPED_TRACE(when);
    const QRect screen = window()->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(window()->frameGeometry()))
        << window()->frameGeometry().width() << "x" << window()->frameGeometry().height() << "+"
        << window()->frameGeometry().x() << "+" << window()->frameGeometry().y() << " on "
        << screen.width() << "x" << screen.height();
    for (const char* name : {"aiEntry", "sendBtn"}) {
      const QWidget* widget = window()->findChild<QWidget*>(QString::fromLatin1(name));
      ASSERT_NE(widget, nullptr) << name;
      const QRect global(widget->mapToGlobal(QPoint(0, 0)), widget->size());
      EXPECT_TRUE(screen.contains(global)) << name;
    }
  };
  onScreen("at start");
  const QSize startSize = window()->size();
  const QSize screen = window()->screen()->availableGeometry().size();
  if (screen.width() >= 900 && screen.height() >= 800) {
    EXPECT_EQ(startSize, QSize(800, 700)) << "the size asked for, where it fits";
  } else {
    EXPECT_LE(startSize.width(), 800);
    EXPECT_LE(startSize.height(), screen.height() * 0.9);
  }
  QAction* privacy = FindMenuAction(window(), "Settings", "Privacy Mode");
  privacy->trigger();
  DrainQueuedCalls();
  WaitUntil([&] { return window()->frameGeometry().size() != window()->size(); }, 1s);
  onScreen("disguised");
  privacy->trigger();
  DrainQueuedCalls();
  QTest::qWait(200);
  onScreen("after privacy mode");
}

// Every dialog fits its screen as the main window does, with all its buttons reachable on it;
// the warning's explanation takes the height it needs and leaves no empty band below it.
TEST_F(WindowLook, DialogsFitTheirScreenWithEveryButtonOnIt) {
  struct Case {
    const char* title;
    std::function<void()> open;
  };
  const Case cases[] = {
      {"Area Selection Warning", [&] { app::showInvisibleSelectionWarning(window()); }},
      {"Code Formatting Settings", [&] { app::showFormattingOptions(window()); }},
      {"Keyboard Shortcuts", [&] { app::showShortcuts(window()); }},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.title);
    each.open();
    QWidget* dialog = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&] {
          dialog = FindTopLevel(QString::fromUtf8(each.title));
          return dialog != nullptr && dialog->windowHandle() != nullptr &&
                 dialog->windowHandle()->isExposed();
        },
        5s));
    QTest::qWait(300); // the window manager frames it
    const QRect screen = dialog->screen()->availableGeometry();
    EXPECT_TRUE(WaitUntil([&] { return screen.contains(dialog->frameGeometry()); }, 3s))
        << dialog->frameGeometry().width() << "x" << dialog->frameGeometry().height() << " on "
        << screen.width() << "x" << screen.height();
    RecordProperty(
        std::string(each.title) + " height to screen",
        QString::number(double(dialog->frameGeometry().height()) / screen.height(), 'f', 3)
            .toStdString());
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      if (button->isVisible()) {
        const QRect global(button->mapToGlobal(QPoint(0, 0)), button->size());
        EXPECT_TRUE(screen.contains(global)) << button->text().toStdString();
      }
    }
    if (std::string_view(each.title) == "Area Selection Warning") {
      auto* view = dialog->findChild<QTextBrowser*>();
      ASSERT_NE(view, nullptr);
      const int text = static_cast<int>(view->document()->size().height());
      const int band = view->viewport()->height() - text;
      EXPECT_LE(band, view->fontMetrics().lineSpacing())
          << "text " << text << " in " << view->viewport()->height();
    }
    dialog->close();
    DrainQueuedCalls();
    // Closing one may confirm something in a notice of its own.
    for (QWidget* notice : QApplication::topLevelWidgets()) {
      if (notice->isVisible() && notice != window()) {
        notice->close();
      }
    }
    DrainQueuedCalls();
  }
}

} // namespace
