/*
 * Puts Markdown into the main window's output view and keeps the welcome flag in step with the
 * "close" link. Texts go through renderOutput or showAnswerOutput, which choose the immediate or
 * the ordinary rendering call by length; the function that was called then decides whether the
 * welcome state ends, stays or begins again. The view and the link are looked up in the shared
 * state on each call, and either may be absent.
 */
#include "app/shell/output_panel.h"

#include <QPushButton>
#include <QTextBrowser>

#include "formatting/safe_markdown_view.h"
#include "formatting/smart_layout.h"

#include "app/common/log.h"
#include "app/common/text_templates.h"
#include "app/shell/app_state.h"
#include "app/shell/shell_texts.h"

namespace app {
namespace {

// Repeating this changes nothing: the flag is already false and the link already hidden.
void endWelcomeState() {
  AppState& s = state();
  s.showingWelcomeText = false;
  if (s.closeLink) {
    s.closeLink->hide();
  }
}

// Up to this many characters a text is rendered on the UI thread at once: it takes a few
// milliseconds, and status texts then show before the next event, as they always did.
constexpr qsizetype kShownAtOnce = 2'000;

} // namespace

// Null when no panel is set or it is another kind of widget; rendering is then skipped silently,
// while the callers still change the welcome state.
formatting::SafeMarkdownView* outputView() {
  return dynamic_cast<formatting::SafeMarkdownView*>(state().outputText.data());
}

void renderOutput(const QString& markdown) {
  if (formatting::SafeMarkdownView* view = outputView()) {
    // The limit is inclusive: 2000 characters are shown at once, 2001 go through showMarkdown.
    if (markdown.size() <= kShownAtOnce) {
      view->showMarkdownNow(markdown);
    } else {
      view->showMarkdown(markdown);
    }
  }
}

void showGrowingOutput(const QString& markdown) {
  renderOutput(markdown);
}

void showAnswerOutput(const formatting::RenderedAnswer& shown) {
  if (formatting::SafeMarkdownView* view = outputView()) {
    if (shown.Markdown.size() <= static_cast<std::size_t>(kShownAtOnce)) {
      view->showAnswerNow(shown);
    } else {
      view->showAnswer(shown);
    }
  }
  if (state().showingWelcomeText) {
    endWelcomeState();
  }
}

void updateOutputContent(const QString& markdown) {
  renderOutput(markdown);
  if (state().showingWelcomeText) {
    endWelcomeState();
  }
}

void updateResultsDisplay(const QString& markdown) {
  renderOutput(markdown);
  endWelcomeState();
}

void clearOutput() {
  AppState& s = state();
  renderOutput(toQString(shell_texts::kFirstWelcome));
  if (s.outputText) {
    s.outputText->setLineWrapMode(QTextEdit::WidgetWidth);
  }
  s.showingWelcomeText = true;
  if (s.closeLink) {
    s.closeLink->show();
  }
  // Both fields are emptied in one update, so no other user of the shared fields finds one cleared
  // and the other still filled.
  s.update([](SharedFields& shared) {
    shared.currentContext.clear();
    shared.lastAIResponse.clear();
  });
  logLine("✓ Output cleared");
}

void clearWelcomeText() {
  renderOutput(toQString(shell_texts::kReadyForScreenshot));
  endWelcomeState();
}

} // namespace app
