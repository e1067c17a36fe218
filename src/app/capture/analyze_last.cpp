/*
 * Analyses the capture file already on disk again, without taking a new picture. A missing file
 * ends in a panel message. Otherwise an owned request describes the file, adds what is remembered
 * about how to recognise its text, and passes that to the shared pipeline, which blocks until the
 * model answers.
 */
#include "app/capture/analyze_last.h"

#include <cerrno>
#include <sys/stat.h>

#include "app/capture/analysis.h"
#include "app/capture/capture_file_memory.h"
#include "app/capture/capture_texts.h"
#include "app/common/common_texts.h"
#include "app/common/output_panel.h"
#include "app/common/request_owner.h"
#include "app/common/text_templates.h"
#include "llm/model_server.h"

namespace app {
namespace {

// Only ENOENT counts as missing: after another stat failure, such as a denied directory, the
// analysis still starts.
bool captureFileMissing() {
  struct stat info {};
  return ::stat(llm::kCaptureFileName, &info) != 0 && errno == ENOENT;
}

} // namespace

void analyzeLastScreenshot(QWidget*) {
  if (captureFileMissing()) {
    renderOutput(toQString(capture_texts::kNoScreenshotFound));
    return;
  }
  // The services are gathered here, in the caller, before the task runs.
  startOwnedRequest(captureRequest(common_texts::kAnalyzeLastCapture),
                    std::string(common_texts::kAnalyzeLastCapture),
                    [services = capture_tasks::servicesForTask()] {
                      AnalysedFile file = captureFile();
                      // Read as the capture was read the first time; a file from before this
                      // run is taken for a whole display.
                      if (auto facts = captureFileFacts()) {
                        file.page = facts->page;
                        file.hiddenFromRecognition = std::move(facts->hiddenAreas);
                      }
                      runAnalysis(kAnalyzeLastAnalysis, chosenAnalysisMode(), services, file);
                    });
}

} // namespace app
