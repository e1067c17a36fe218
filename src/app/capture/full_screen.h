#pragma once

#include <QString>
#include <memory>
#include <string>

class QWidget;

namespace llm {
class OllamaClient;
}

namespace app {

// Start-up: creates the text recogniser (state().ocrExtractor).
void createTextRecognizer();

// "🖥️ Full Screen": captures display 0 into the capture file and has the current model analyse
// it, as an image or (OCR mode) as recognised text. Returns at once; the capture, recognition
// and request run in a background task. `window` is not used.
void takeScreenshotAndAnalyze(QWidget* window);

// Analyses the capture file, which the caller has just filled with an opened image, with the
// image-file prompt, whatever the mode. Blocks until the model answers: call it from a
// background task. Only the last path element of `uri` (the file name) and the size of `data`
// are shown. The one-argument form uses the process-wide client, which start-up sets once.
void enhancedImageProcessing(const std::string& uri, const std::string& data);
void enhancedImageProcessing(const std::string& uri, const std::string& data,
                             std::shared_ptr<const llm::OllamaClient> client);

// "🔄 Analyze Last": analyses the existing capture file again in the current mode with the
// current model and language. Shows the no-screenshot text and starts nothing when there is no
// capture file. `window` is not used.
void analyzeLastScreenshot(QWidget* window);

// File ▸ "Export Screenshot": asks where to save, then stores a fresh capture of display 0 there
// as BMP. The capture runs in a background task; `window` parents the dialogs.
void exportScreenshot(QWidget* window);

// Settings ▸ "Toggle OCR Mode": switches between vision and OCR mode. Switching to OCR mode
// without tesseract is refused with a dialog parented to `window`.
void toggleOCRMode(QWidget* window);

} // namespace app
