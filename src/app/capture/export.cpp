#include "app/capture/export.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <thread>

#include "app/capture/capture_texts.h"
#include "app/capture/window_hiding.h"
#include "app/common/dialogs.h"
#include "app/common/request_tasks.h"
#include "app/common/text_templates.h"
#include "platform/files.h"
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

// The format the file's name asks for: PNG, JPEG, or the capture file's BMP for any other name.
const char* imageFormatFor(const std::string& path) {
  const QString suffix = QFileInfo(QFile::decodeName(path.c_str())).suffix().toLower();
  if (suffix == QLatin1String("png")) {
    return "PNG";
  }
  if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")) {
    return "JPEG";
  }
  return nullptr;
}

// A capture encoded as `format`, written as a private file: it holds the user's screen.
std::optional<std::string> exportEncoded(const std::string& path, const char* format, int display) {
  const auto captured = screenshot::CaptureDisplay(display);
  if (!captured) {
    return fillTemplate(capture_texts::kExportCaptureFailed, {captured.error()});
  }
  const QImage image(captured->pixels.data(), captured->width, captured->height,
                     captured->width * 4, QImage::Format_RGBA8888);
  QByteArray encoded;
  QBuffer buffer(&encoded);
  buffer.open(QIODevice::WriteOnly);
  if (!image.convertToFormat(QImage::Format_RGB888).save(&buffer, format)) {
    return fillTemplate(capture_texts::kExportEncodingFailed, {std::string(format)});
  }
  return platform::WritePrivateFileAtomically(path, encoded.toStdString());
}

// Runs in a background task; only the dialogs come back to the UI thread.
void exportCapture(const QPointer<QWidget>& parent, const std::string& path,
                   RunningCapture& capture) {
  if (!capture.hiddenWindows().empty()) {
    screenshot::WaitUntilWindowsOffScreen(capture.hiddenWindows(), screenshot::kOffScreenLimit);
    std::this_thread::sleep_for(screenshot::kRepaintAfterHiding);
  }
  std::optional<std::string> failure;
  // The display the user is looking at, as Full Screen takes it.
  const int display = screenshot::DisplayUnderPointer().value_or(0);
  if (const char* format = imageFormatFor(path)) {
    failure = exportEncoded(path, format, display);
  } else if (auto written = screenshot::CaptureDisplayToBmpFile(
                 display, path, screenshot::BmpFileMode::TruncateInPlace);
             !written) {
    failure = exportFailure(written.error());
  }
  capture.end();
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
  const QStringList formats = {QStringLiteral("PNG image (*.png)"),
                               QStringLiteral("JPEG image (*.jpg *.jpeg)"),
                               QStringLiteral("BMP image (*.bmp)")};
  showSaveFileDialog(window, QStringLiteral("screenshot.png"), formats,
                     [parent](const QString& chosen) {
                       const std::string path = QFile::encodeName(chosen).toStdString();
                       QTimer::singleShot(kDialogSettleMs, [parent, path] {
                         // Out of the picture as Full Screen leaves them.
                         auto capture = RunningCapture::start(hideWindowWhileCapturing());
                         startRequestTask([parent, path, capture = std::move(capture)] {
                           exportCapture(parent, path, *capture);
                         });
                       });
                     });
}

} // namespace app
