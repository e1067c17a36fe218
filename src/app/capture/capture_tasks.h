#pragma once

// Pieces shared by the capture flows' background tasks.

#include <QString>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "llm/model_server.h"

namespace formatting {
struct RenderedAnswer;
}
namespace ocr {
class TextExtractor;
}
namespace screenshot {
class ReservedBmpFile;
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

// A capture of a display held in memory, on its way to the model server before it is on disk.
struct CaptureInMemory {
  std::shared_ptr<const std::string> bmp; // the capture file's bytes
  // Already created, so that a directory that cannot take the capture file has said so before
  // anything is sent; storeAlongside fills it.
  std::shared_ptr<screenshot::ReservedBmpFile> file;
};

// Captures `display` to memory and creates the capture file's place. The error is the whole panel
// text of the step that failed (capture or file creation).
std::expected<CaptureInMemory, std::string> captureDisplayInMemory(int display);

// Writes the capture file on a thread of its own while the picture goes to the model, and once it
// is in place runs `afterStored` there. The result is the panel text when writing failed.
using StoredCapture = std::shared_future<std::optional<std::string>>;
StoredCapture storeAlongside(CaptureInMemory capture, std::function<void()> afterStored);

// Asks the model server for its model list on a thread of its own (stopped with the calling task's
// request), so that the answer is there by the time a capture is.
std::shared_future<llm::ServerCheck>
checkServerAlongside(std::shared_ptr<const llm::ModelServer> client);

// "85" for the recognition confidence line.
std::string wholePercent(double confidence);

} // namespace app::capture_tasks
