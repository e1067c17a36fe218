#include "app/shell/output_panel.h"

#include <QPushButton>
#include <QTextBrowser>

#include "app/common/log.h"
#include "app/common/text_templates.h"
#include "app/shell/app_state.h"
#include "app/shell/shell_texts.h"

namespace app {
namespace {

void endWelcomeState() {
  AppState& s = state();
  s.showingWelcomeText = false;
  if (s.closeLink) {
    s.closeLink->hide();
  }
}

} // namespace

void renderOutput(const QString& markdown) {
  if (QTextBrowser* output = state().outputText) {
    output->setMarkdown(markdown);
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
