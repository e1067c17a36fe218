#pragma once

// The analysis of an image the user opened (File ▸ Open with an image file).

#include <memory>
#include <string>

#include "app/capture/capture_tasks.h"

namespace llm {
class ModelServer;
}

namespace app {

// Analyses the capture file, which the caller has just filled with an opened image, with the
// image-file prompt, whatever the mode. Blocks until the model answers: call it from a
// background task. Only the last path element of `uri` (the file name) and the size of `data`
// are shown. The one-argument form uses the process-wide client, which start-up sets once.
void enhancedImageProcessing(const std::string& uri, const std::string& data);
// `note` (Markdown) shows above the result.
void enhancedImageProcessing(const std::string& uri, const std::string& data,
                             std::shared_ptr<const llm::ModelServer> client,
                             const std::string& note = {});

// A picture pasted from the clipboard, already in the capture file: unlike a file the user
// opened, it follows the chosen mode, so in OCR mode only its recognised text leaves the
// machine. Blocks until the model answers: call it from a background task.
void pastedImageProcessing(const std::string& shownName, const std::string& data,
                           const capture_tasks::Services& services);

} // namespace app
