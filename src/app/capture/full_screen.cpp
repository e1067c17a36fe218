#include "app/capture/full_screen.h"

#include <QCoreApplication>
#include <QTimer>
#include <memory>
#include <thread>
#include <utility>

#include "app/capture/analysis.h"
#include "app/capture/capture_delay.h"
#include "app/capture/capture_file_memory.h"
#include "app/capture/capture_question.h"
#include "app/capture/capture_tasks.h"
#include "app/capture/capture_texts.h"
#include "app/capture/desktop_picture.h"
#include "app/capture/own_windows.h"
#include "app/capture/window_hiding.h"
#include "app/common/app_state.h"
#include "app/common/common_texts.h"
#include "app/common/log.h"
#include "app/common/request_owner.h"
#include "ocr/image_decoding_gui.h"
#include "ocr/text_extractor.h"
#include "screenshot/capture.h"
#include "screenshot/portal/portal_picture.h"
#include "ui/ui_thread.h"
#include "ui/window_system.h"

namespace app {

void createTextRecognizer() {
  state().ocrExtractor = std::make_shared<ocr::TextExtractor>(
      ocr::ExtractorOptions{.decodeImage = ocr::DecodeImageWithQt});
}

namespace {

// Captures the display the user is looking at (the one under the pointer) and analyses it, once
// the windows `capture` hides are off the screen; the capture ends as soon as the display has
// been captured or could not be. The picture goes to the model from memory: the server is asked
// whether it answers while the capture is taken, and the capture file is written beside the
// request.
void startFullScreenTask(std::shared_ptr<RunningCapture> capture) {
  startOwnedRequest(
      captureRequest(common_texts::kFullScreenCapture),
      std::string(common_texts::kFullScreenCapture),
      [services = servicesForCapture(), ours = ownVisibleWindows(), capture = std::move(capture)] {
        capture_tasks::showFirstProgress(std::string(capture_texts::kTakingScreenshot));
        if (!capture->hiddenWindows().empty()) {
          screenshot::WaitUntilWindowsOffScreen(capture->hiddenWindows(),
                                                screenshot::kOffScreenLimit);
          std::this_thread::sleep_for(screenshot::kRepaintAfterHiding);
        }
        const auto pointerDisplay = screenshot::DisplayUnderPointer();
        const int display = pointerDisplay.value_or(0);
        AnalysedFile file = captureFile();
        // Once the display has answered, the server is asked while the picture is taken; text
        // recognition takes long enough for it to be asked afterwards.
        if (pointerDisplay && chosenAnalysisMode() == AnalysisMode::Image) {
          file.serverCheck = capture_tasks::checkServerAlongside(services.client);
        }
        auto captured = capture_tasks::captureDisplayInMemory(display);
        capture->end();
        if (!captured) {
          capture_tasks::setPanel(captured.error());
          return;
        }
        file.hiddenFromRecognition = ownWindowsOnCapture(ours, display);
        file.picture = captured->bmp;
        file.stored = capture_tasks::storeAlongside(
            std::move(*captured), [areas = file.hiddenFromRecognition] {
              rememberCaptureFile({ocr::PageKind::Screen, areas});
            });
        runAnalysis(kFullScreenAnalysis, chosenAnalysisMode(), services, file);
        // The task ends with the capture file in place, for Analyze Last and the next capture.
        if (auto failed = file.stored.get()) {
          logLine(*failed);
        }
      });
}

// The same through the desktop's screenshot portal (Wayland), for the output our window is on.
void startDesktopFullScreenTask(std::shared_ptr<RunningCapture> capture) {
  startOwnedRequest(captureRequest(common_texts::kFullScreenCapture),
                    std::string(common_texts::kFullScreenCapture),
                    [services = servicesForCapture(), place = currentOutputPlace(),
                     capture = std::move(capture)] {
                      capture_tasks::showFirstProgress(std::string(capture_texts::kAskingDesktop));
                      auto picture = takeDesktopPicture();
                      capture->end();
                      if (!picture) {
                        if (!picture.error().panel.empty()) {
                          capture_tasks::showResult(picture.error().panel);
                        }
                        return;
                      }
                      auto stored = storeDesktopPicture(
                          *picture, screenshot::portal::OutputInPicture(
                                        picture->size(), place.desktop, place.output));
                      if (!stored) {
                        capture_tasks::showResult(stored.error());
                        return;
                      }
                      rememberCaptureFile({ocr::PageKind::Screen, {}});
                      runAnalysis(kFullScreenAnalysis, chosenAnalysisMode(), services);
                    });
}

void captureBehindOurWindows(std::function<void()> afterShown) {
  std::shared_ptr<RunningCapture> capture =
      RunningCapture::start(/*hideOurWindows=*/true, std::move(afterShown));
  if (ui::onWayland()) {
    QTimer::singleShot(kCompositorHideDelayMs, QCoreApplication::instance(),
                       [capture = std::move(capture)]() mutable {
                         startDesktopFullScreenTask(std::move(capture));
                       });
    return;
  }
  // The wait for the window manager happens on the task's thread: the window keeps painting.
  startFullScreenTask(std::move(capture));
}

} // namespace

void takeScreenshotAndAnalyze(QWidget*) {
  captureAfterDelay(common_texts::kFullScreenCapture, [] {
    // Wayland lets no client paint our windows out of the picture: they are always hidden.
    if (hideWindowWhileCapturing() || ui::onWayland()) {
      captureBehindOurWindows({});
    } else {
      startFullScreenTask(RunningCapture::start(/*hideOurWindows=*/false));
    }
  });
}

void takeScreenshotBehindOurWindows(std::function<void()> afterShown) {
  captureAfterDelay(common_texts::kFullScreenCapture,
                    [afterShown = std::move(afterShown)] { captureBehindOurWindows(afterShown); });
}

} // namespace app
