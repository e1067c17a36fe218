// "🔄 Analyze Last" and File ▸ "Export Screenshot".

#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <sys/stat.h>

#include "app/shell/app_state.h"
#include "app/capture/full_screen.h"
#include "app/capture/prompts.h"
#include "app/capture/capture_tasks.h"
#include "app/capture/capture_texts.h"
#include "app/display/display_options.h"
#include "app/common/dialogs.h"
#include "app/shell/output_panel.h"
#include "app/common/request_tasks.h"
#include "ui/ui_thread.h"
#include "llm/ollama_client.h"
#include "ocr/text_extractor.h"
#include "screenshot/capture.h"

namespace app {
namespace {

using capture_texts::fillTemplate;
using namespace capture_tasks;

// Lets the save dialog disappear and the window repaint underneath it before the screen is
// captured, so the export does not show the dialog or the hole it leaves.
constexpr int kDialogSettleMs = 150;

bool captureFileMissing() {
  struct stat info {};
  return ::stat(llm::kCaptureFileName, &info) != 0 && errno == ENOENT;
}

void reanalyzeAsText(const Services& services) {
  setPanel(std::string(capture_texts::kReanalyzingWithOcr));
  auto extracted = services.extractor->ExtractFromFile(llm::kCaptureFileName);
  if (!extracted) {
    setPanel(fillTemplate(capture_texts::kReanalysisOcrFailed, {extracted.error()}));
    return;
  }
  const std::string& text = extracted->Text;
  setPanel(fillTemplate(capture_texts::kTextReextracted,
                        {wholePercent(extracted->Confidence), std::to_string(text.size())}));
  const std::string prompt = prompts::textPromptFor(state().read(&SharedFields::selectedActions),
                                                    prompts::kReanalysisGeneralPrompt);
  auto answer = services.client->ProcessTextOnly(prompt, text);
  if (!answer) {
    setPanel(fillTemplate(capture_texts::kAiAnalysisFailed, {answer.error()}));
    return;
  }
  showResult(fillTemplate(capture_texts::kReanalysisResults,
                          {currentModel(), llm::kCaptureFileName, formatCodeResponse(*answer)}));
}

void reanalyzeAsImage(const Services& services) {
  setPanel(std::string(capture_texts::kReanalyzingVision));
  auto answer = services.client->ProcessScreenshot(std::string(prompts::kCaptureVisionPrompt));
  if (!answer) {
    setPanel(fillTemplate(capture_texts::kAiAnalysisFailed, {answer.error()}));
    return;
  }
  showResult(fillTemplate(capture_texts::kVisionReanalysisResults,
                          {currentModel(), llm::kCaptureFileName, *answer}));
}

// Runs in a background task; only the dialogs come back to the UI thread.
void exportCapture(const QPointer<QWidget>& parent, const std::string& path) {
  auto report = [parent](bool failed, const std::string& message) {
    runOnUiThread([parent, failed, text = QString::fromStdString(message)] {
      if (failed) {
        showErrorDialog(parent.data(), text);
      } else {
        showInformationDialog(parent.data(),
                              QString::fromUtf8(capture_texts::kExportDialogTitle.data(),
                                                capture_texts::kExportDialogTitle.size()),
                              text);
      }
    });
  };
  auto written =
      screenshot::CaptureDisplayToBmpFile(0, path, screenshot::BmpFileMode::TruncateInPlace);
  if (!written) {
    const auto& [step, message] = written.error();
    switch (step) {
    case screenshot::BmpWriteError::Step::Capture:
      report(true, fillTemplate(capture_texts::kExportCaptureFailed, {message}));
      break;
    case screenshot::BmpWriteError::Step::CreateFile:
      // A file that cannot even be created is what a save dialog itself would report.
      report(true, message);
      break;
    case screenshot::BmpWriteError::Step::Encode:
      report(true, fillTemplate(capture_texts::kExportEncodingFailed, {message}));
      break;
    }
    return;
  }
  report(false, std::string(capture_texts::kExportSucceeded));
}

} // namespace

void analyzeLastScreenshot(QWidget*) {
  if (captureFileMissing()) {
    renderOutput(QString::fromUtf8(capture_texts::kNoScreenshotFound.data(),
                                   capture_texts::kNoScreenshotFound.size()));
    return;
  }
  startRequestTask([services = servicesForTask()] {
    if (state().read(&SharedFields::useOCRMode)) {
      reanalyzeAsText(services);
    } else {
      reanalyzeAsImage(services);
    }
  });
}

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
