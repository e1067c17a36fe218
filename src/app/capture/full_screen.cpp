#include "app/capture/full_screen.h"

#include <QCoreApplication>
#include <memory>
#include <utility>

#include "app/capture/analysis.h"
#include "app/capture/capture_tasks.h"
#include "app/capture/capture_texts.h"
#include "app/capture/own_windows.h"
#include "app/common/common_texts.h"
#include "app/common/request_owner.h"
#include "app/shell/app_state.h"
#include "ocr/image_decoding_gui.h"
#include "ocr/text_extractor.h"
#include "ui/ui_thread.h"

namespace app {

void createTextRecognizer() {
  state().ocrExtractor = std::make_shared<ocr::TextExtractor>(
      ocr::ExtractorOptions{.decodeImage = ocr::DecodeImageWithQt});
}

void takeScreenshotAndAnalyze(QWidget* window) {
  takeScreenshotAndAnalyze(window, {});
}

void takeScreenshotAndAnalyze(QWidget*, std::function<void()> afterCapture) {
  startOwnedRequest(captureRequest(common_texts::kFullScreenCapture),
                    std::string(common_texts::kFullScreenCapture),
                    [services = capture_tasks::servicesForTask(), ours = ownVisibleWindows(),
                     afterCapture = std::move(afterCapture)] {
                      capture_tasks::showFirstProgress(
                          std::string(capture_texts::kTakingScreenshot));
                      auto stored = capture_tasks::captureDisplayToCaptureFile();
                      if (afterCapture) {
                        ui::runOnUiThread(QCoreApplication::instance(), afterCapture);
                      }
                      if (!stored) {
                        capture_tasks::setPanel(stored.error());
                        return;
                      }
                      AnalysedFile file = captureFile();
                      file.hiddenFromRecognition = ownWindowsOnCapture(ours, 0);
                      runAnalysis(kFullScreenAnalysis, chosenAnalysisMode(), services, file);
                    });
}

} // namespace app
