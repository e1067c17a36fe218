#pragma once

// "🖥️ Full Screen": capture the whole display and have the current model analyse it.

class QWidget;

namespace app {

// Start-up: creates the text recogniser (state().ocrExtractor).
void createTextRecognizer();

// Captures display 0 into the capture file and has the current model analyse it, as an image or
// (OCR mode) as recognised text. Returns at once; the capture, recognition and request run in a
// background task. `window` is not used.
void takeScreenshotAndAnalyze(QWidget* window);

} // namespace app
