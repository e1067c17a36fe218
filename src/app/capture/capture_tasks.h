#pragma once

// Pieces shared by the capture flows' background tasks.

#include <QString>
#include <expected>
#include <memory>
#include <string>

namespace formatting {
struct RenderedAnswer;
}
namespace llm {
class ModelServer;
}
namespace ocr {
class TextExtractor;
}

namespace app::capture_tasks {

// The process-wide objects a task uses, copied on the UI thread when the task starts, so the
// task never reads UI-thread fields.
struct Services {
  std::shared_ptr<const llm::ModelServer> client;
  std::shared_ptr<const ocr::TextExtractor> extractor;
  // The user's own question, sent in place of the flow's prompt; empty: the flow's prompt.
  std::string question{};
};
Services servicesForTask();

// Panel changes handed to the UI thread in order. setPanel is the direct rendering,
// showFirstProgress leaves the welcome state, showResult replaces the panel with a final result.
void setPanel(std::string markdown);
void showFirstProgress(std::string markdown);
void showResult(std::string markdown);
// showResult for a formatted answer, whose code blocks the panel can then copy.
void showAnswer(formatting::RenderedAnswer shown);

std::string currentModel();

// Captures `display` and stores it as the capture file. The error is the whole panel text of the
// step that failed (capture, file creation or encoding).
std::expected<void, std::string> captureDisplayToCaptureFile(int display);

// "85" for the recognition confidence line.
std::string wholePercent(double confidence);

} // namespace app::capture_tasks
