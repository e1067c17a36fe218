#include "app/capture/export.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "app/capture/capture_texts.h"
#include "app/common/dialogs.h"
#include "app/common/request_tasks.h"
#include "app/common/text_templates.h"
#include "screenshot/capture.h"
#include "ui/ui_thread.h"

namespace app {
namespace {

// Lets the save dialog disappear and the window repaint underneath it before the screen is
// captured, so the export does not show the dialog or the hole it leaves.
constexpr int kDialogSettleMs = 150;

// The report of an export; nothing when it succeeded.
std::optional<std::string> exportFailure(const screenshot::BmpWriteError& error) {
  const auto& [step, message] = error;
  switch (step) {
  case screenshot::BmpWriteError::Step::Capture:
    return fillTemplate(capture_texts::kExportCaptureFailed, {message});
  case screenshot::BmpWriteError::Step::CreateFile:
    // A file that cannot even be created is what a save dialog itself would report.
    return message;
  case screenshot::BmpWriteError::Step::Encode:
    return fillTemplate(capture_texts::kExportEncodingFailed, {message});
  }
  return message;
}

// Runs in a background task; only the dialogs come back to the UI thread.
void exportCapture(const QPointer<QWidget>& parent, const std::string& path) {
  auto written =
      screenshot::CaptureDisplayToBmpFile(0, path, screenshot::BmpFileMode::TruncateInPlace);
  std::optional<std::string> failure;
  if (!written) {
    failure = exportFailure(written.error());
  }
  ui::runOnUiThread(QCoreApplication::instance(), [parent, failure] {
    if (failure) {
      showErrorDialog(parent.data(), QString::fromStdString(*failure));
    } else {
      showInformationDialog(parent.data(), toQString(capture_texts::kExportDialogTitle),
                            toQString(capture_texts::kExportSucceeded));
    }
  });
}

} // namespace

void exportScreenshot(QWidget* window) {
  const QPointer<QWidget> parent(window);
  showSaveFileDialog(window, QStringLiteral("screenshot.bmp"), [parent](const QString& chosen) {
    const std::string path = QFile::encodeName(chosen).toStdString();
    QTimer::singleShot(kDialogSettleMs, [parent, path] {
      startRequestTask([parent, path] { exportCapture(parent, path); });
    });
  });
}

} // namespace app
