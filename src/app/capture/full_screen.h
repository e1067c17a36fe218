#pragma once

// "🖥️ Full Screen": capture the whole display and have the current model analyse it.

#include <functional>

class QWidget;

namespace app {

// Start-up: creates the text recogniser (state().ocrExtractor).
void createTextRecognizer();

// Captures display 0 into the capture file and has the current model analyse it, as an image or
// (OCR mode) as recognised text. Returns at once; the capture, recognition and request run in a
// background task. `window` is not used.
void takeScreenshotAndAnalyze(QWidget* window);
// The same, running `afterCapture` on the UI thread once the display has been captured (or the
// capture failed), before the analysis.
void takeScreenshotAndAnalyze(QWidget* window, std::function<void()> afterCapture);

} // namespace app
