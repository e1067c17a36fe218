#include "app/common/output_panel.h"

#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <optional>
#include <utility>

#include "app/common/app_state.h"
#include "app/common/common_texts.h"
#include "app/common/conversation_thread.h"
#include "app/common/log.h"
#include "app/common/pull_offer.h"
#include "app/common/retry_offer.h"
#include "app/common/text_templates.h"
#include "formatting/safe_markdown_view.h"
#include "formatting/smart_layout.h"

namespace app {
namespace {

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

// A growing text is built once at a time: every new piece would otherwise drop the build still
// running, and a long answer would show nothing until it stopped growing. The newest piece that
// came meanwhile is built next; any other text ends the growing one.
struct GrowingText {
  QPointer<formatting::SafeMarkdownView> view;
  bool building = false;
  std::optional<QString> pending;
};
GrowingText growing;

std::uint64_t revision = 0;
QString lastResult;

// Every new text in the panel: a Retry offered with the text before it no longer applies.
void nextRevision() {
  ++revision;
  withdrawRetry();
  withdrawPullOffer();
}

void endGrowingText() {
  growing.building = false;
  growing.pending.reset();
}

} // namespace

formatting::SafeMarkdownView* outputView() {
  return dynamic_cast<formatting::SafeMarkdownView*>(state().outputText.data());
}

QString lastResultShown() {
  return lastResult;
}

std::uint64_t outputRevision() {
  return revision;
}

void renderOutput(const QString& markdown) {
  nextRevision();
  endGrowingText();
  if (formatting::SafeMarkdownView* view = outputView()) {
    if (markdown.size() <= kShownAtOnce) {
      view->showMarkdownNow(markdown);
    } else {
      view->showMarkdown(markdown);
    }
  }
}

void showGrowingOutput(const QString& markdown) {
  formatting::SafeMarkdownView* view = outputView();
  if (view == nullptr || markdown.size() <= kShownAtOnce) {
    renderOutput(markdown);
    return;
  }
  if (growing.view != view) {
    growing = {view, false, std::nullopt};
    view->onDocumentShown = [] {
      if (!growing.building) {
        return;
      }
      growing.building = false;
      if (auto next = std::exchange(growing.pending, std::nullopt)) {
        showGrowingOutput(*next);
      }
    };
  }
  nextRevision();
  if (growing.building) {
    growing.pending = markdown;
    return;
  }
  growing.building = true;
  view->showMarkdown(markdown);
}

void showPanelDocument(std::unique_ptr<QTextDocument> document) {
  nextRevision();
  endGrowingText();
  if (formatting::SafeMarkdownView* view = outputView()) {
    view->showDocument(std::move(document));
  }
}

void showAnswerOutput(const formatting::RenderedAnswer& shown) {
  nextRevision();
  lastResult = QString::fromStdString(shown.Markdown);
  endGrowingText();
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
  lastResult = markdown;
  if (state().showingWelcomeText) {
    endWelcomeState();
  }
}

void updateResultsDisplay(const QString& markdown) {
  renderOutput(markdown);
  conversation_thread::followNewest(false);
  endWelcomeState();
}

void clearOutput() {
  AppState& s = state();
  renderOutput(toQString(common_texts::kFirstWelcome));
  conversation_thread::followNewest(false);
  if (s.outputText) {
    s.outputText->setLineWrapMode(QTextEdit::WidgetWidth);
  }
  s.showingWelcomeText = true;
  if (s.closeLink) {
    s.closeLink->show();
  }
  s.update([](SharedFields& shared) {
    shared.currentContext.clear();
    shared.lastAIResponse.clear();
  });
  answerChanged();
  logLine("✓ Output cleared");
}

void clearWelcomeText() {
  renderOutput(toQString(common_texts::kReadyForScreenshot));
  conversation_thread::followNewest(false);
  endWelcomeState();
}

} // namespace app
