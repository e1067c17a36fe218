#pragma once

// "🖥️ Full Screen": capture the whole display and have the current model analyse it.

#include <functional>

class QWidget;

namespace app {

// Start-up: creates the text recogniser (state().ocrExtractor).
void createTextRecognizer();

// Captures the display under the pointer into the capture file and has the current model analyse
// it, as an image or (OCR mode) as recognised text. With Settings ▸ "Hide Window While
// Capturing" on, our windows are out of the picture and come back where they were. Returns at
// once; the capture, recognition and request run in a background task. `window` is not used.
void takeScreenshotAndAnalyze(QWidget* window);
// The same with our windows hidden whatever the setting (a capture asked for from outside the
// window); `afterShown` runs once they are back.
void takeScreenshotBehindOurWindows(std::function<void()> afterShown = {});

} // namespace app
