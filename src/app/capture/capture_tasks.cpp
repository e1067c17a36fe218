#include "app/capture/capture_tasks.h"

#include <cstdio>

#include "app/capture/capture_texts.h"
#include "app/capture/full_screen.h"
#include "app/common/app_state.h"
#include "app/common/output_panel.h"
#include "app/common/request_owner.h"
#include "app/common/text_templates.h"
#include "app/models/model_selection.h"
#include "formatting/smart_layout.h"
#include "llm/model_server.h"
#include "ocr/text_extractor.h"
#include "screenshot/capture.h"

namespace app::capture_tasks {

Services servicesForTask() {
  AppState& s = state();
  if (!s.ocrExtractor) {
    createTextRecognizer();
  }
  if (!s.ollamaClient) {
    s.ollamaClient = llm::NewModelServer(s.read(&SharedFields::currentModel), modelServerOptions());
  }
  return {s.ollamaClient, s.ocrExtractor};
}

// Each goes through the request owner: a superseded or stopped request's texts are dropped.
void setPanel(std::string markdown) {
  showForThreadRequest(std::move(markdown), renderOutput, /*progress=*/true);
}

void showFirstProgress(std::string markdown) {
  showForThreadRequest(std::move(markdown), updateResultsDisplay, /*progress=*/true);
}

void showResult(std::string markdown) {
  showForThreadRequest(std::move(markdown), updateOutputContent, /*progress=*/false);
}

void showAnswer(formatting::RenderedAnswer shown) {
  QString text = QString::fromStdString(shown.Markdown);
  showForThreadRequest([shown = std::move(shown)] { showAnswerOutput(shown); }, std::move(text),
                       /*progress=*/false);
}

std::string currentModel() {
  return state().read(&SharedFields::currentModel);
}

std::expected<void, std::string> captureDisplayToCaptureFile(int display) {
  using Step = screenshot::BmpWriteError::Step;
  // Replaced in one step: a re-analysis or a second capture running alongside reads either the
  // previous capture or this one, whole, and a full disk keeps the previous capture usable.
  auto stored = screenshot::CaptureDisplayToBmpFile(display, llm::kCaptureFileName,
                                                    screenshot::BmpFileMode::ReplaceAtomically);
  if (stored) {
    return {};
  }
  const auto& [step, message] = stored.error();
  const std::string_view pattern = step == Step::Capture      ? capture_texts::kCaptureFailed
                                   : step == Step::CreateFile ? capture_texts::kFileCreationFailed
                                                              : capture_texts::kImageEncodingFailed;
  return std::unexpected(fillTemplate(pattern, {message}));
}

std::string wholePercent(double confidence) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.0f", confidence);
  return buffer;
}

} // namespace app::capture_tasks
