/*
 * Holds a capture back for the number of seconds in the preferences, or runs it at once when that
 * is zero or less. captureAfterDelay hides our windows and borrows the tray tooltip on the UI
 * thread, then a request of its own counts the seconds on its task's thread and posts each new
 * number to the panel. The end is posted to the UI thread as well, where the count is closed, the
 * capture runs if nothing stopped it, and the hiding is released. The dialog at the bottom writes
 * the preference that the next capture reads.
 */
#include "app/capture/capture_delay.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QRadioButton>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <array>
#include <chrono>
#include <memory>
#include <thread>

#include "app/capture/capture_texts.h"
#include "app/capture/window_hiding.h"
#include "app/common/app_state.h"
#include "app/common/dialogs.h"
#include "app/common/output_panel.h"
#include "app/common/request_owner.h"
#include "app/common/text_templates.h"
#include "app/models/server_choice.h"
#include "config/preferences.h"
#include "ui/ui_thread.h"

namespace app {
namespace {

namespace texts = capture_texts;
using Clock = std::chrono::steady_clock;

// UI thread: the count's state, for the tray tooltip it borrows and for "is one running".
struct Countdown {
  // A number and not a flag, because a newer count can begin before the stopped one has closed
  // itself on the UI thread. The count then goes 0, 1, 2, 1, 0: the tooltip is saved at the first
  // step and put back at the last.
  int running = 0;
  QString trayToolTip; // the tooltip before the count
};
Countdown& countdown() {
  static Countdown shared;
  return shared;
}

QSystemTrayIcon* trayIcon() {
  QMainWindow* window = state().mainWindow;
  return window != nullptr ? window->findChild<QSystemTrayIcon*>(QStringLiteral("trayIcon"))
                           : nullptr;
}

void showCount(int secondsLeft) {
  const QString tip =
      toQString(fillTemplate(texts::kCapturingInToolTip, {std::to_string(secondsLeft)}));
  if (QSystemTrayIcon* tray = trayIcon()) {
    tray->setToolTip(tip);
  }
}

void beginCount() {
  if (countdown().running++ == 0) {
    if (QSystemTrayIcon* tray = trayIcon()) {
      // Saved by the first of overlapping counts; a later one would find "Capturing in…" here and
      // keep that as the original.
      countdown().trayToolTip = tray->toolTip();
    }
  }
}

void endCount() {
  if (--countdown().running == 0) {
    if (QSystemTrayIcon* tray = trayIcon()) {
      tray->setToolTip(countdown().trayToolTip);
    }
  }
}

// In the count's task: waits until `until`, false as soon as the request is stopped or superseded.
bool waitUntil(Clock::time_point until) {
  // Sleeps at most 50 ms at a time, so a Stop is noticed about that quickly instead of at the end
  // of the second.
  while (Clock::now() < until) {
    if (!threadRequestIsCurrent()) {
      return false;
    }
    std::this_thread::sleep_for(
        std::min<Clock::duration>(std::chrono::milliseconds(50), until - Clock::now()));
  }
  // Asked once more, because a Stop may have come during the last sleep, or the deadline may have
  // passed before the loop was entered.
  return threadRequestIsCurrent();
}

// The assertion compares the number of entries with the preferences' list, not the values, so a
// change of a value has to be made in both places.
constexpr std::array<int, 4> kDelays = {0, 3, 5, 10};
static_assert(std::size(config::kCaptureDelays) == kDelays.size());

QString delayName(int seconds) {
  return seconds == 0
             ? toQString(texts::kCaptureDelayOff)
             : toQString(fillTemplate(texts::kCaptureDelaySeconds, {std::to_string(seconds)}));
}

} // namespace

void captureAfterDelay(std::string_view captureName, std::function<void()> capture) {
  const int seconds = currentPreferences().CaptureDelaySeconds;
  if (seconds <= 0) {
    capture();
    return;
  }
  // Shared, because the hiding has to last through the task and into the final step on the UI
  // thread, which ends it.
  std::shared_ptr<RunningCapture> hidden = RunningCapture::start(/*hideOurWindows=*/true);
  beginCount();
  showCount(seconds);
  startOwnedRequest(
      captureRequest(captureName), std::string(captureName),
      [seconds, hidden, capture = std::move(capture)] {
        // Taken on the task's own thread and carried along, since the final step runs on the UI
        // thread and must look at this request's stop flag.
        const std::shared_ptr<OwnedRequest> self = threadRequest();
        const Clock::time_point start = Clock::now();
        bool reached = true;
        // Deadlines are measured from one start, so late wake-ups do not add up. With 3 seconds,
        // left is 3, 2, 1 and the waits end at start + 1, + 2 and + 3.
        for (int left = seconds; left > 0 && reached; --left) {
          showForThreadRequest(
              [left] {
                showCount(left);
                renderOutput(toQString(fillTemplate(texts::kCapturingIn, {std::to_string(left)})));
              },
              toQString(fillTemplate(texts::kCapturingIn, {std::to_string(left)})),
              /*progress=*/false);
          reached = waitUntil(start + std::chrono::seconds(seconds - left + 1));
        }
        // Posted after a stopped count too; otherwise the running number would stay up and the
        // tooltip would not be put back.
        ui::runOnUiThread(QCoreApplication::instance(), [reached, self, hidden, capture] {
          endCount();
          // Stop may have come after the count's last look. The capture takes over the hiding
          // before the count lets go of it, so our windows do not flash back in between.
          if (reached && self && !self->stopped.load()) {
            capture();
          }
          hidden->end();
        });
      });
}

bool captureCountdownRunning() {
  return countdown().running > 0;
}

void addCaptureDelayItem(QMenu* settings, QWidget* window) {
  QObject::connect(settings->addAction(toQString(texts::kCaptureDelayItem)), &QAction::triggered,
                   settings, [window] { showCaptureDelayDialog(window); });
}

QDialog* showCaptureDelayDialog(QWidget* window) {
  auto* dialog = new QDialog(window);
  dialog->setObjectName(QStringLiteral("captureDelayDialog"));
  dialog->setWindowTitle(toQString(texts::kCaptureDelayTitle));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(dialog);
  auto* label = new QLabel(toQString(texts::kCaptureDelayLabel), dialog);
  label->setWordWrap(true);
  layout->addWidget(label);
  auto* group = new QButtonGroup(dialog);
  const int saved = currentPreferences().CaptureDelaySeconds;
  for (int seconds : kDelays) {
    auto* button = new QRadioButton(delayName(seconds), dialog);
    // The button's id is the delay itself, so the choice needs no lookup table when it is read
    // back.
    group->addButton(button, seconds);
    layout->addWidget(button);
    button->setChecked(seconds == saved);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, group] {
    // This is -1 when no button is checked, which happens if the saved delay matches none of the
    // offered ones; captureAfterDelay treats a negative delay as none.
    const int chosen = group->checkedId();
    storePreferences(dialog->parentWidget(), [chosen](config::Preferences& changed) {
      changed.CaptureDelaySeconds = chosen;
    });
    dialog->accept();
  });
  dialog->open();
  return dialog;
}

} // namespace app
