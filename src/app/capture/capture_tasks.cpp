/*
 * Supplies the steps that capture tasks are assembled from: the objects they use, the panel
 * updates they post, the capture itself and two jobs that run beside it. captureDisplayInMemory
 * yields the picture with a reserved file, and storeAlongside later writes the one into the other.
 * Both side jobs run on detached threads and report through a shared future, so a task waits for
 * them when it needs their result.
 */
#include "app/capture/capture_tasks.h"

#include <cstdio>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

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
  // The recognizer is created on first use and kept in the shared state, so later tasks get the
  // same one.
  if (!s.ocrExtractor) {
    createTextRecognizer();
  }
  return {currentModelServer(), s.ocrExtractor};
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
  // Copied out before the answer is moved into the lambda; within the call below, the order of the
  // two arguments would not be certain.
  QString text = QString::fromStdString(shown.Markdown);
  showForThreadRequest([shown = std::move(shown)] { showAnswerOutput(shown); }, std::move(text),
                       /*progress=*/false);
}

std::string currentModel() {
  return state().read(&SharedFields::currentModel);
}

namespace {

std::string failedStepText(const screenshot::BmpWriteError& error) {
  using Step = screenshot::BmpWriteError::Step;
  const std::string_view pattern = error.step == Step::Capture ? capture_texts::kCaptureFailed
                                   : error.step == Step::CreateFile
                                       ? capture_texts::kFileCreationFailed
                                       : capture_texts::kImageEncodingFailed;
  return fillTemplate(pattern, {error.message});
}

} // namespace

std::expected<CaptureInMemory, std::string> captureDisplayInMemory(int display) {
  // The display is read before the file is reserved, so a failed capture leaves no reservation
  // behind.
  auto bmp = screenshot::CaptureDisplayToBmp(display);
  if (!bmp) {
    return std::unexpected(failedStepText(bmp.error()));
  }
  // Replaced in one step: a re-analysis or a second capture running alongside reads either the
  // previous capture or this one, whole, and a full disk keeps the previous capture usable.
  auto file = screenshot::ReservedBmpFile::Reserve(llm::kCaptureFileName);
  if (!file) {
    return std::unexpected(failedStepText(file.error()));
  }
  return CaptureInMemory{std::make_shared<const std::string>(std::move(*bmp)),
                         std::make_shared<screenshot::ReservedBmpFile>(std::move(*file))};
}

StoredCapture storeAlongside(CaptureInMemory capture, std::function<void()> afterStored) {
  std::promise<std::optional<std::string>> stored;
  // The future is taken before the promise moves into the thread. An empty value in it means the
  // file was written; otherwise it holds the panel text.
  StoredCapture result = stored.get_future().share();
  std::thread([capture = std::move(capture), afterStored = std::move(afterStored),
               stored = std::move(stored)]() mutable {
    // The request being built and sent needs the processor more than the disk does.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
    auto written = capture.file->fill(*capture.bmp);
    if (written && afterStored) {
      // Runs before the result is set, so whoever waits on the future finds this work done as
      // well. It is skipped when writing failed.
      afterStored();
    }
    stored.set_value(written ? std::nullopt : std::optional(failedStepText(written.error())));
  }).detach();
  return result;
}

std::shared_future<llm::ServerCheck>
checkServerAlongside(std::shared_ptr<const llm::ModelServer> client) {
  std::promise<llm::ServerCheck> checked;
  std::shared_future<llm::ServerCheck> result = checked.get_future().share();
  // The stop control is fetched here, on the calling task's thread, because the new thread has no
  // request of its own to ask.
  std::thread([client = std::move(client), control = stopControlForThreadRequest(),
               checked = std::move(checked)]() mutable {
    checked.set_value(client->CheckServer(control));
  }).detach();
  return result;
}

// Rounds to a whole number and adds no percent sign: 84.6 gives "85". The value is expected on a
// scale of 0 to 100, as 0.85 would give "1".
std::string wholePercent(double confidence) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.0f", confidence);
  return buffer;
}

} // namespace app::capture_tasks
