// How answers and controls read, measured in pixels on a real X server in both palettes: code
// blocks with a working "Copy" button, tables with single rules, padding and a header row,
// quotes with a bar and muted text, small times in a conversation, one symbol per button, and
// check and radio indicators that stand out from their ground.

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextTable>
#include <chrono>
#include <cmath>
#include <memory>

#include "app/common/app_state.h"
#include "app/common/output_panel.h"
#include "app/display/display_options.h"
#include "app/display/theme.h"
#include "app/models/answer_length.h"
#include "app_test_helpers.h"
#include "history/markdown_export.h"
#include "support/ui_wait.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

double luminance(const QColor& colour) {
  const auto channel = [](double value) {
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
         0.0722 * channel(colour.blueF());
}

// The contrast ratio of two colours as WCAG defines it: 1 (same) to 21 (black on white).
double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A widget as drawn, in device pixels, and a mapping from its logical coordinates.
struct Picture {
  QImage image;
  qreal scale = 1;
  QColor at(QPointF logical) const {
    const QPoint device = (logical * scale).toPoint();
    return image.rect().contains(device) ? image.pixelColor(device) : QColor();
  }
  // The highest contrast against `ground` of the pixels within `logical`.
  double strongest(const QRectF& logical, const QColor& ground) const {
    const QRect device = QRectF(logical.topLeft() * scale, logical.size() * scale)
                             .toAlignedRect()
                             .intersected(image.rect());
    double best = 1;
    for (int y = device.top(); y <= device.bottom(); ++y) {
      for (int x = device.left(); x <= device.right(); ++x) {
        best = std::max(best, contrast(image.pixelColor(x, y), ground));
      }
    }
    return best;
  }
};

Picture pictureOf(QWidget* widget) {
  const QPixmap pixmap = widget->grab();
  return {pixmap.toImage().convertToFormat(QImage::Format_RGB32), pixmap.devicePixelRatio()};
}

class AnswerLook : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    running_ = std::make_unique<RunningApp>();
    if (GetParam() != app::state().isLightMode) {
      app::toggleTheme(*qApp);
    }
    window()->resize(800, 700);
    DrainQueuedCalls();
  }
  void TearDown() override { running_.reset(); }

  QMainWindow* window() const { return running_->window(); }
  QTextBrowser* panel() const { return app::state().outputText; }

  void show(const QString& markdown) {
    app::updateOutputContent(markdown);
    const QString wanted = RenderedPlainText(markdown);
    ASSERT_TRUE(WaitUntil([&] { return panel()->toPlainText() == wanted; }, 10s));
    DrainQueuedCalls();
    QTest::qWait(50);
  }

  // The rectangle, in viewport coordinates, of the text block holding `text`.
  QRectF blockRect(const QString& text) const {
    const QTextBlock block = panel()->document()->find(text).block();
    const QPoint offset(panel()->horizontalScrollBar()->value(),
                        panel()->verticalScrollBar()->value());
    return panel()->document()->documentLayout()->blockBoundingRect(block).translated(-offset);
  }
  // The rectangle, in viewport coordinates, of the first occurrence of `text`.
  QRect textRect(const QString& text) const {
    QTextCursor cursor = panel()->document()->find(text);
    QTextCursor start(cursor);
    start.setPosition(cursor.selectionStart());
    QTextCursor end(cursor);
    end.setPosition(cursor.selectionEnd());
    return panel()->cursorRect(start).united(panel()->cursorRect(end));
  }
  QColor ground() const { return panel()->palette().color(QPalette::Base); }

  std::unique_ptr<RunningApp> running_;
};

// Every code block gets a "Copy" button at its top right that copies exactly the code, says
// "Copied", answers to its accessible press action, and stays with its block on scroll and resize.
TEST_P(AnswerLook, EveryCodeBlockHasACopyButtonThatCopiesExactlyTheCode) {
  const QString first = QStringLiteral("def f(x):\n\treturn x  * 2");
  const QString second = QStringLiteral("SELECT 1;");
  show(QStringLiteral("Intro\n\n```python\n") + first + QStringLiteral("\n```\n\n") +
       QStringLiteral("Words. ").repeated(400) + QStringLiteral("\n\n~~~~sql\n") + second +
       QStringLiteral("\n~~~~\n\nEnd."));
  const auto buttons = panel()->viewport()->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 2);
  for (QPushButton* button : buttons) {
    EXPECT_EQ(button->text(), "Copy");
  }
  QPushButton* button = buttons[0]->y() < buttons[1]->y() ? buttons[0] : buttons[1];
  QPushButton* lower = button == buttons[0] ? buttons[1] : buttons[0];
  // Only what is in sight can be seen, tabbed to or found by a screen reader.
  EXPECT_TRUE(button->isVisible());
  EXPECT_FALSE(lower->isVisible()) << "below the fold";

  // At the top right of its block, drawn over the code's ground.
  const auto besideItsBlock = [&](QPushButton* which, const QString& code) {
    const QRectF block = blockRect(code.section(QLatin1Char('\n'), 0, 0));
    EXPECT_LE(std::abs(which->geometry().right() - block.right()), 12) << code.toStdString();
    EXPECT_LE(std::abs(which->geometry().top() - block.top()), 8) << code.toStdString();
  };
  besideItsBlock(button, first);
  const Picture shown = pictureOf(panel()->viewport());
  EXPECT_GT(shown.strongest(QRectF(button->geometry()).adjusted(4, 4, -4, -4), ground()), 3.0)
      << "the button's text is drawn";

  QApplication::clipboard()->clear();
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->text(QAccessible::Name), "Copy");
  ASSERT_NE(accessible->actionInterface(), nullptr);
  accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(WaitUntil([&] { return QApplication::clipboard()->text() == first; }, 5s))
      << QApplication::clipboard()->text().toStdString();
  EXPECT_EQ(button->text(), "Copied");

  // Scrolled to the second block, and at another width, each button is beside its block.
  panel()->verticalScrollBar()->setValue(panel()->verticalScrollBar()->maximum());
  DrainQueuedCalls();
  besideItsBlock(lower, second);
  EXPECT_TRUE(lower->isVisible());
  EXPECT_FALSE(button->isVisible()) << "scrolled out of sight";
  QTest::mouseClick(lower, Qt::LeftButton);
  EXPECT_TRUE(WaitUntil([&] { return QApplication::clipboard()->text() == second; }, 5s));
  window()->resize(640, 600);
  EXPECT_TRUE(WaitUntil([&] { return window()->width() <= 700; }, 3s));
  DrainQueuedCalls();
  QTest::qWait(50);
  DrainQueuedCalls();
  besideItsBlock(lower, second);
  besideItsBlock(button, first);
}

// Tables have one rule between cells (not two), room around their text and a header row set
// apart from the body.
TEST_P(AnswerLook, TablesHaveSingleRulesPaddingAndAHeaderRow) {
  show(QStringLiteral("| Name | Size |\n|---|---|\n| alpha | 1 |\n| beta | 2 |\n"));
  const Picture shown = pictureOf(panel()->viewport());
  const QColor paper = ground();
  // Across the row between the end of "alpha" and the start of "1": only the rule between them.
  const QRect alpha = textRect(QStringLiteral("alpha"));
  const QRect one = textRect(QStringLiteral("1"));
  const int y = alpha.center().y();
  // Where rules are drawn along a row from `from` to `to`: the first and the last pixel. (The
  // pixel beside a glyph may hold its edge, so the scans stop short of the text.)
  const auto ruleSpan = [&](int from, int to, int row) {
    int first = -1;
    int last = -1;
    for (int x = from; x < to; ++x) {
      if (contrast(shown.at(QPointF(x + 0.5, row)), paper) > 1.1) {
        first = first < 0 ? x : first;
        last = x;
      }
    }
    return std::pair{first, last};
  };
  const auto [between, betweenEnd] = ruleSpan(alpha.right() + 2, one.left() - 1, y);
  EXPECT_GE(between, 0) << "a rule between two cells";
  EXPECT_LE(betweenEnd - between, 1) << "one rule between two cells, not two";
  const auto [outer, outerEnd] = ruleSpan(0, alpha.left() - 1, y);
  EXPECT_GE(outer, 0) << "a rule at the table's edge";
  EXPECT_LE(outerEnd - outer, 1) << "one rule at the table's edge, not the table's and the cell's";

  // Text sits at least 5 pixels inside its cell: no rule that close to it (the pixel next to a
  // glyph may hold its edge).
  const QRect beta = textRect(QStringLiteral("beta"));
  for (int step = 2; step <= 5; ++step) {
    EXPECT_LT(contrast(shown.at(QPointF(beta.left() - step + 0.5, beta.center().y())), paper), 1.25)
        << step << " pixels left of a cell's text";
  }

  // The header row's ground differs from the body's, and its text is bold.
  const QRect name = textRect(QStringLiteral("Name"));
  const QColor header = shown.at(QPointF(name.left() - 3, name.center().y()));
  const QColor body = shown.at(QPointF(alpha.left() - 3, alpha.center().y()));
  EXPECT_GT(contrast(header, body), 1.05)
      << header.name().toStdString() << " vs " << body.name().toStdString();
  QTextCursor cursor = panel()->document()->find(QStringLiteral("Name"));
  EXPECT_EQ(cursor.charFormat().fontWeight(), QFont::Bold);
}

// A quote has a bar at its left and text of a muted colour; a conversation's times are small
// muted lines, below the answers' own headings in size.
TEST_P(AnswerLook, QuotesHaveABarAndTimesAreSmallMutedLines) {
  history::Conversation conversation{
      .summary = {.firstLine = "Zebras"},
      .turns = {
          {.kind = "question",
           .model = "llava:7b",
           .question = "What is it?",
           .answer = "## Heading of the answer\n\nPlain words here.\n\n> Quoted words here."}}};
  show(QString::fromStdString(history::ExportMarkdown(conversation)));
  const Picture shown = pictureOf(panel()->viewport());
  const QColor paper = ground();

  const QRect quoted = textRect(QStringLiteral("Quoted words here"));
  const QRect plain = textRect(QStringLiteral("Plain words here"));
  // A bar: something drawn left of the quote's text, and nothing left of the plain text.
  EXPECT_GT(shown.strongest(QRectF(plain.left() - 2, quoted.top(), quoted.left() - plain.left(),
                                   quoted.height()),
                            paper),
            1.5)
      << "bar beside the quote";
  EXPECT_LT(shown.strongest(QRectF(0, plain.top(), plain.left() - 1, plain.height()), paper), 1.2);
  // Muted: the quote's ink stands out less than the plain text's, but stays readable.
  const double quoteInk = shown.strongest(quoted, paper);
  const double plainInk = shown.strongest(plain, paper);
  EXPECT_LT(quoteInk, plainInk * 0.85) << quoteInk << " vs " << plainInk;
  EXPECT_GT(quoteInk, 3.0);

  // The time line: no taller than plain text, smaller than the answer's heading, and muted.
  const QTextBlock time = panel()->document()->find(QStringLiteral("llava:7b")).block();
  const QTextBlock heading = panel()->document()->find(QStringLiteral("Heading of")).block();
  const QTextBlock words = panel()->document()->find(QStringLiteral("Plain words")).block();
  ASSERT_TRUE(time.isValid() && heading.isValid() && words.isValid());
  const qreal timeHeight = time.layout()->lineAt(0).height();
  EXPECT_LE(timeHeight, words.layout()->lineAt(0).height());
  EXPECT_LT(timeHeight, heading.layout()->lineAt(0).height() * 0.8);
  const double timeInk = shown.strongest(textRect(QStringLiteral("llava:7b")), paper);
  EXPECT_LT(timeInk, plainInk * 0.85) << timeInk << " vs " << plainInk;
}

// A button whose text begins with its own symbol (an emoji) shows no icon beside it: nothing is
// drawn between the button's edge and where its centred text begins.
TEST_P(AnswerLook, ButtonsShowOneSymbol) {
  int checked = 0;
  for (QPushButton* button : window()->findChildren<QPushButton*>()) {
    const QString text = button->text();
    if (!button->isVisible() || text.isEmpty() || text.at(0).unicode() < 0x2000) {
      continue;
    }
    SCOPED_TRACE(text.toStdString());
    ++checked;
    EXPECT_TRUE(button->icon().isNull());
    const Picture shown = pictureOf(button);
    const QColor paper = shown.at(QPointF(button->width() / 2.0, 3.5));
    const int textWidth = button->fontMetrics().horizontalAdvance(text);
    const qreal textStart = (button->width() - textWidth) / 2.0;
    ASSERT_GT(textStart, 10) << "room beside the text";
    const QRectF beside(6, button->height() * 0.25, textStart - 9, button->height() * 0.5);
    EXPECT_LT(shown.strongest(beside, paper), 1.3) << "ink left of the text";
  }
  EXPECT_GE(checked, 4) << "the capture buttons are among those checked";
}

// Check boxes and radio buttons, ticked or not, stand out from their ground at least 3:1.
TEST_P(AnswerLook, IndicatorsStandOutFromTheirGround) {
  QDialog* length = app::showAnswerLengthDialog(window());
  ASSERT_NE(length, nullptr);
  app::showFormattingOptions(window());
  DrainQueuedCalls();
  QTest::qWait(100);
  std::vector<QAbstractButton*> indicators;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && top != window()) {
      for (QAbstractButton* each : top->findChildren<QAbstractButton*>()) {
        if ((qobject_cast<QRadioButton*>(each) || qobject_cast<QCheckBox*>(each)) &&
            each->isVisible()) {
          indicators.push_back(each);
        }
      }
    }
  }
  ASSERT_GE(indicators.size(), 5U) << "the length choices and the display options";
  for (QAbstractButton* button : indicators) {
    SCOPED_TRACE(button->text().toStdString());
    for (const bool on : {false, true}) {
      button->setChecked(on);
      QTest::qWait(20);
      QWidget* top = button->window();
      const Picture shown = pictureOf(top);
      QStyleOptionButton option;
      option.initFrom(button);
      option.text = button->text();
      const bool radio = qobject_cast<QRadioButton*>(button) != nullptr;
      const QRect indicator = button->style()
                                  ->subElementRect(radio ? QStyle::SE_RadioButtonIndicator
                                                         : QStyle::SE_CheckBoxIndicator,
                                                   &option, button)
                                  .translated(button->mapTo(top, QPoint(0, 0)));
      const QColor paper = top->palette().color(QPalette::Window);
      const double strongest = shown.strongest(indicator, paper);
      RecordProperty((radio ? "radio" : "check") + std::string(on ? "On" : "Off"),
                     QString::number(strongest, 'f', 2).toStdString());
      EXPECT_GE(strongest, 3.0) << (on ? "ticked" : "not ticked");
    }
  }
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top != window() && top->isVisible()) {
      top->close();
    }
  }
}

// The ticks of the menus' checkable items stand out from the menu's ground as well.
TEST_P(AnswerLook, MenuTicksStandOutFromTheirGround) {
  int checked = 0;
  for (QMenu* menu : window()->menuBar()->findChildren<QMenu*>()) {
    for (QAction* action : menu->actions()) {
      if (!action->isCheckable() || !action->isVisible()) {
        continue;
      }
      SCOPED_TRACE(action->text().toStdString());
      ++checked;
      const QSignalBlocker quiet(action); // drawn ticked, without doing what it says
      const bool was = action->isChecked();
      action->setChecked(true);
      menu->adjustSize();
      const QRect item = menu->actionGeometry(action);
      if (!menu->rect().contains(item)) {
        action->setChecked(was);
        continue; // a menu taller than the screen shows it only when scrolled to
      }
      const Picture shown = pictureOf(menu);
      const QColor paper = shown.at(QPointF(item.right() - 3, item.center().y()));
      const QRectF tick(item.left(), item.top(), item.height(), item.height());
      EXPECT_GE(shown.strongest(tick, paper), 3.0);
      action->setChecked(was);
    }
  }
  EXPECT_GE(checked, 1) << "Settings has checkable items";
}

INSTANTIATE_TEST_SUITE_P(Palettes, AnswerLook, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Light" : "Dark"; });

} // namespace
