/*
 * Obtains a picture from the desktop's screenshot portal by splitting the work between two
 * threads: the capture task blocks on a shared answer, while the D-Bus request is started, and if
 * need be closed, on the UI thread. The reply becomes either an image or the panel text that says
 * why there is none. currentOutputPlace() supplies the rectangles from which a caller works out
 * which part of the picture storeDesktopPicture() should write.
 */
#include "app/capture/desktop_picture.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <chrono>
#include <memory>

#include "app/capture/capture_texts.h"
#include "app/capture/task_wait.h"
#include "app/common/app_state.h"
#include "app/common/log.h"
#include "app/common/request_owner.h"
#include "app/common/text_templates.h"
#include "llm/model_server.h"
#include "screenshot/portal/portal_picture.h"
#include "screenshot/portal/screenshot_request.h"
#include "setup/screenshot_portal.h"
#include "ui/ui_thread.h"

namespace app {
namespace {

namespace texts = capture_texts;
using screenshot::portal::Failure;
using screenshot::portal::Outcome;
using screenshot::portal::ScreenshotRequest;

// Long enough for a user reading the desktop's permission dialog for the first time.
constexpr std::chrono::minutes kDesktopPatience{5};

// The portal's answer, handed from the UI thread to the waiting task.
struct PendingAnswer {
  AwaitedAnswer<Outcome> answer;
  // Turns null when the request object is destroyed, which the closing step relies on.
  QPointer<ScreenshotRequest> request; // UI thread only
};

// Only a cancelled request sets the `cancelled` flag; the other kinds put the portal's detail into
// their text. Failed breaks out to the last return, so the function returns a value on every path.
NoPicture explain(const Failure& failure) {
  logLine("Screenshot portal: " + failure.detail);
  switch (failure.kind) {
  case Failure::Kind::Cancelled:
    return {std::string(texts::kDesktopCancelled), true};
  case Failure::Kind::Missing:
    return {
        fillTemplate(texts::kNoScreenshotPortal, {failure.detail, setup::PortalBackendPackage()})};
  case Failure::Kind::Failed:
    break;
  }
  return {fillTemplate(texts::kDesktopFailed, {failure.detail})};
}

} // namespace

std::expected<QImage, NoPicture> takeDesktopPicture() {
  // Shared by the task and the UI thread's callbacks, so a reply that comes after the wait has
  // ended still finds a live object to write to.
  auto pending = std::make_shared<PendingAnswer>();
  ui::runOnUiThread(QCoreApplication::instance(), [pending] {
    pending->request =
        ScreenshotRequest::start(QDBusConnection::sessionBus(), [pending](Outcome outcome) {
          pending->answer.give(std::move(outcome));
        });
  });
  const auto end = pending->answer.wait(kDesktopPatience);
  if (end != AwaitedAnswer<Outcome>::End::Given) {
    // The desktop's dialog, if it shows one, goes away with the request.
    ui::runOnUiThread(QCoreApplication::instance(), [pending] {
      // The request may never have been set or may already be gone.
      if (pending->request) {
        pending->request->close();
      }
    });
    // An empty panel text tells the caller to show nothing.
    if (end == AwaitedAnswer<Outcome>::End::Stopped) {
      return std::unexpected(NoPicture{});
    }
    // count() is in the constant's own unit, so five minutes puts "5" into the text; a change of
    // unit changes that number too.
    return std::unexpected(
        NoPicture{fillTemplate(texts::kDesktopSilent, {std::to_string(kDesktopPatience.count())})});
  }
  const Outcome outcome = pending->answer.take();
  if (!outcome) {
    return std::unexpected(explain(outcome.error()));
  }
  auto picture = screenshot::portal::TakePicture(*outcome);
  if (!picture) {
    logLine("Screenshot portal: " + picture.error());
    return std::unexpected(NoPicture{fillTemplate(texts::kPictureUnreadable, {picture.error()})});
  }
  return std::move(*picture);
}

OutputPlace currentOutputPlace() {
  OutputPlace place;
  for (const QScreen* screen : QGuiApplication::screens()) {
    // Uniting with the initial null rectangle yields the screen itself. Two 1920x1080 screens at x
    // = 0 and x = 1920 give 3840x1080.
    place.desktop = place.desktop.united(screen->geometry());
  }
  const QMainWindow* main = state().mainWindow;
  // A widget has no window handle until its native window exists; `output` then stays a null
  // rectangle.
  if (main != nullptr && main->windowHandle() != nullptr && main->windowHandle()->screen()) {
    place.output = main->windowHandle()->screen()->geometry();
  }
  return place;
}

std::expected<void, std::string> storeDesktopPicture(const QImage& picture, const QRect& part) {
  using Step = screenshot::BmpWriteError::Step;
  auto stored = screenshot::portal::StorePicture(picture, part, llm::kCaptureFileName);
  if (stored) {
    return {};
  }
  // Every step other than CreateFile is reported as an encoding failure.
  const auto& [step, message] = stored.error();
  return std::unexpected(fillTemplate(step == Step::CreateFile ? texts::kFileCreationFailed
                                                               : texts::kImageEncodingFailed,
                                      {message}));
}

} // namespace app
