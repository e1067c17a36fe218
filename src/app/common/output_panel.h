#pragma once

// The output panel, where every text outside dialogs is shown.

#include <QString>
#include <cstdint>
#include <memory>

class QTextDocument;

namespace formatting {
struct RenderedAnswer;
class SafeMarkdownView;
} // namespace formatting

namespace app {

// Every text the program shows outside dialogs replaces the whole output panel. These run on the
// UI thread only; background tasks go through runOnUiThread.

// Renders `markdown`; ends the welcome state (hiding the "close" link) if it was showing.
void updateOutputContent(const QString& markdown);
// Renders `markdown`; always ends the welcome state.
void updateResultsDisplay(const QString& markdown);
// The Settings menu's "Clear Output": back to the first welcome text and no follow-up context.
void clearOutput();
// The "close" link's action.
void clearWelcomeText();
// Replaces the panel's document and leaves the welcome state as it is (progress texts, reports).
// Short texts show at once; longer ones are built in the background and shown when ready, and a
// text asked for later always wins over one still being built, so a progress text never
// replaces a later answer.
void renderOutput(const QString& markdown);
// Like updateOutputContent, for a formatted answer whose code blocks "Copy Code Block" copies.
void showAnswerOutput(const formatting::RenderedAnswer& shown);
// Like renderOutput, for a text that keeps growing (an answer as it arrives): call it with the
// whole text so far each time.
void showGrowingOutput(const QString& markdown);

// Like renderOutput, for a document built elsewhere with formatting::buildSafeDocument.
void showPanelDocument(std::unique_ptr<QTextDocument> document);

// Counts the texts the panel has been given: a caller that remembers the count after showing its
// text knows, while it is unchanged, that its text is still the one on screen.
std::uint64_t outputRevision();

// The last result the panel was given through updateOutputContent or showAnswerOutput (an
// answer, a capture's analysis, an opened conversation), as Markdown.
QString lastResultShown();

// The panel itself, or null when there is none (not built yet, or gone).
formatting::SafeMarkdownView* outputView();

} // namespace app
