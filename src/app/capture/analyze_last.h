#pragma once

// "🔄 Analyze Last": analyse the existing capture file again.

class QWidget;

namespace app {

// Analyses the capture file again in the current mode with the current model and language.
// Shows the no-screenshot text and starts nothing when there is no capture file. `window` is not
// used.
void analyzeLastScreenshot(QWidget* window);

} // namespace app
