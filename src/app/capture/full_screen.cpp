#include "app/capture/full_screen.h"

#include <memory>

#include "app/capture/analysis.h"
#include "app/capture/capture_tasks.h"
#include "app/capture/capture_texts.h"
#include "app/capture/own_windows.h"
#include "app/common/request_tasks.h"
#include "app/shell/app_state.h"
#include "ocr/image_decoding_gui.h"
#include "ocr/text_extractor.h"

namespace app {

void createTextRecognizer() {
  state().ocrExtractor = std::make_shared<ocr::TextExtractor>(
      ocr::ExtractorOptions{.decodeImage = ocr::DecodeImageWithQt});
}

void takeScreenshotAndAnalyze(QWidget*) {
  startRequestTask([services = capture_tasks::servicesForTask(), ours = ownVisibleWindows()] {
    capture_tasks::showFirstProgress(std::string(capture_texts::kTakingScreenshot));
    if (auto stored = capture_tasks::captureDisplayToCaptureFile(); !stored) {
      capture_tasks::setPanel(stored.error());
      return;
    }
    AnalysedFile file = captureFile();
    file.hiddenFromRecognition = ownWindowsOnCapture(ours, 0);
    runAnalysis(kFullScreenAnalysis, chosenAnalysisMode(), services, file);
  });
}

} // namespace app
