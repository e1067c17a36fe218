#include "app/capture/area_selection.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "app/capture/analysis.h"
#include "app/capture/area_overlay.h"
#include "app/capture/area_warning.h"
#include "app/capture/capture_delay.h"
#include "app/capture/capture_file_memory.h"
#include "app/capture/capture_question.h"
#include "app/capture/capture_texts.h"
#include "app/capture/desktop_picture.h"
#include "app/capture/prompts.h"
#include "app/capture/task_wait.h"
#include "app/capture/window_hiding.h"
#include "app/common/app_state.h"
#include "app/common/common_texts.h"
#include "app/common/dialogs.h"
#include "app/common/output_panel.h"
#include "app/common/request_owner.h"
#include "app/common/text_templates.h"
#include "app/models/server_choice.h"
#include "config/preferences.h"
#include "llm/model_server.h"
#include "screenshot/area_selector.h"
#include "screenshot/capture.h"
#include "ui/ui_thread.h"
#include "ui/window_system.h"

namespace app {
namespace {

using namespace capture_tasks;
namespace texts = capture_texts;

static_assert(std::string_view(screenshot::kSelectionFileName) == llm::kCaptureFileName,
              "the selection must land in the file the analysis reads");

} // namespace

void takeInteractiveScreenshot(QWidget* window) {
  if (ui::onWayland()) {
    captureAfterDelay(common_texts::kAreaCapture, [] { startDesktopAreaSelection(); });
    return;
  }
  // A delay is chosen to reach something that a dialog would close (a menu, a tooltip): the
  // selection starts when the count ends, without the warning first.
  if (visibleAreaSelection()) {
    captureAfterDelay(common_texts::kAreaCapture, [] { startVisibleAreaSelection(); });
    return;
  }
  if (currentPreferences().CaptureDelaySeconds > 0) {
    captureAfterDelay(common_texts::kAreaCapture, [] { startInvisibleSelection(); });
    return;
  }
  if (!areaSelectionWarningWanted()) {
    startInvisibleSelection();
    return;
  }
  QWidget* mainWindow = state().mainWindow;
  showInvisibleSelectionWarning(mainWindow != nullptr ? mainWindow : window);
}

bool visibleAreaSelection() {
  return currentPreferences().VisibleAreaSelection;
}

void setVisibleAreaSelection(QWidget* window, bool on) {
  storePreferences(window,
                   [on](config::Preferences& changed) { changed.VisibleAreaSelection = on; });
}

void startInvisibleSelection() {
  updateOutputContent(toQString(texts::kSelectionActive));
  auto capture = RunningCapture::start(/*hideOurWindows=*/true);
  // One of the user's own requests: that pool has room for a task that waits on the user for as
  // long as they take, without holding back the global pool's work.
  startOwnedRequest(captureRequest(common_texts::kAreaCapture),
                    std::string(common_texts::kAreaCapture),
                    [services = servicesForCapture(), capture = std::move(capture)] {
                      if (!screenshot::FindAreaCaptureCommand()) {
                        // Not a cancel: the user could not have selected anything.
                        capture->end();
                        showResult(std::string(texts::kAreaHelperMissing));
                        return;
                      }
                      screenshot::RunInvisibleAreaSelection([&services, &capture] {
                        completeInvisibleSelection(services, *capture);
                      });
                    });
}

namespace {

// In the capture task: the area the user drags over `picture`, nothing when they cancel or the
// request is stopped.
std::optional<QRect> chooseArea(const QImage& picture, const OutputPlace& place) {
  struct Pending {
    AwaitedAnswer<std::optional<QRect>> answer;
    std::shared_ptr<AreaOverlay> overlay; // UI thread only
  };
  auto pending = std::make_shared<Pending>();
  ui::runOnUiThread(QCoreApplication::instance(), [pending, picture, place] {
    pending->overlay = showAreaOverlay(
        picture, place, [pending](std::optional<QRect> area) { pending->answer.give(area); });
  });
  // As long as the user takes: only they, or Stop, end it.
  if (pending->answer.wait(std::chrono::hours(24)) !=
      AwaitedAnswer<std::optional<QRect>>::End::Given) {
    ui::runOnUiThread(QCoreApplication::instance(), [pending] {
      if (pending->overlay) {
        closeAreaOverlay(*pending->overlay);
      }
    });
    return std::nullopt;
  }
  return pending->answer.take();
}

// UI thread, X11: where every screen lies together, in the X server's pixels (the screens'
// logical geometry times their scale).
screenshot::Rectangle stillPictureBounds() {
  QRect all;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect logical = screen->geometry();
    const double scale = screen->devicePixelRatio();
    all = all.united(QRect(qRound(logical.x() * scale), qRound(logical.y() * scale),
                           qRound(logical.width() * scale), qRound(logical.height() * scale)));
  }
  return {all.x(), all.y(), all.width(), all.height()};
}

// In a capture task on X11: the screens within `bounds` as one picture, once the windows
// `capture` hid are off the screen.
std::expected<QImage, NoPicture> takeStillPicture(const RunningCapture& capture,
                                                  const screenshot::Rectangle& bounds) {
  if (!capture.hiddenWindows().empty()) {
    screenshot::WaitUntilWindowsOffScreen(capture.hiddenWindows(), screenshot::kOffScreenLimit);
    std::this_thread::sleep_for(screenshot::kRepaintAfterHiding);
  }
  const auto captured = screenshot::CaptureRectangle(bounds);
  if (!captured) {
    return std::unexpected(NoPicture{fillTemplate(texts::kCaptureFailed, {captured.error()})});
  }
  return QImage(captured->pixels.data(), captured->width, captured->height, captured->width * 4,
                QImage::Format_RGBA8888)
      .convertToFormat(QImage::Format_RGB32);
}

// Hides our windows, takes the still picture `takePicture` gives and lets the user drag the
// area over it (area_overlay.h); the area becomes the capture file and is analysed.
void startPictureAreaSelection(
    std::shared_ptr<RunningCapture> capture,
    std::function<std::expected<QImage, NoPicture>(const RunningCapture&)> takePicture) {
  startOwnedRequest(captureRequest(common_texts::kAreaCapture),
                    std::string(common_texts::kAreaCapture),
                    [services = servicesForCapture(), place = currentOutputPlace(),
                     capture = std::move(capture), takePicture = std::move(takePicture)] {
                      showFirstProgress(std::string(ui::onWayland() ? texts::kAskingDesktop
                                                                    : texts::kTakingScreenshot));
                      auto picture = takePicture(*capture);
                      if (!picture) {
                        capture->end();
                        if (!picture.error().panel.empty()) {
                          showResult(picture.error().panel);
                        }
                        return;
                      }
                      setPanel(std::string(texts::kWaylandSelectionActive));
                      const std::optional<QRect> area = chooseArea(*picture, place);
                      capture->end();
                      if (!area) {
                        giveBackCaptureQuestion(services);
                        if (threadRequestIsCurrent()) {
                          showResult(std::string(texts::kWaylandSelectionCancelled));
                        }
                        return;
                      }
                      if (auto stored = storeDesktopPicture(*picture, *area); !stored) {
                        showResult(stored.error());
                        return;
                      }
                      processSelectedAreaScreenshot(services);
                    });
}

} // namespace

void startDesktopAreaSelection() {
  auto capture = RunningCapture::start(/*hideOurWindows=*/true);
  QTimer::singleShot(kCompositorHideDelayMs, QCoreApplication::instance(), [capture] {
    startPictureAreaSelection(capture, [](const RunningCapture&) { return takeDesktopPicture(); });
  });
}

void startVisibleAreaSelection() {
  startPictureAreaSelection(RunningCapture::start(/*hideOurWindows=*/true),
                            [bounds = stillPictureBounds()](const RunningCapture& capture) {
                              return takeStillPicture(capture, bounds);
                            });
}

void completeInvisibleSelection(const Services& services, RunningCapture& capture) {
  capture.end();
  std::error_code error;
  if (!std::filesystem::exists(llm::kCaptureFileName, error)) {
    giveBackCaptureQuestion(services);
    showResult(std::string(texts::kSelectionCancelled));
    return;
  }
  processSelectedAreaScreenshot(services);
}

void processSelectedAreaScreenshot(const Services& services) {
  rememberCaptureFile({ocr::PageKind::Region, {}});
  setPanel(std::string(texts::kAreaCaptured));
  // No installed-or-running check here: the client probes and starts the server itself.
  runAnalysis(kAreaSelectionAnalysis, chosenAnalysisMode(), services);
}

std::string areaTextPrompt(const std::vector<std::string>& selectedActions) {
  return prompts::textPromptFor(selectedActions, prompts::kAreaLanguagePrompt,
                                prompts::kAreaGeneralPrompt);
}

} // namespace app
