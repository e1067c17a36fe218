#pragma once

// The output panel, where every text outside dialogs is shown.

#include <QString>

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
void renderOutput(const QString& markdown);

} // namespace app
