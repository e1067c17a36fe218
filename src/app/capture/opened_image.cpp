/*
 * Routes a picture already in the capture file to runAnalysis(), as an image or as recognised
 * text. The picture's bytes are not passed on: `data` contributes only its size, and the name is
 * cut to its last element.
 */
#include "app/capture/opened_image.h"

#include "app/capture/analysis.h"
#include "app/common/app_state.h"
#include "app/models/model_selection.h"
#include "llm/model_server.h"

namespace app {
namespace {

// "/tmp/cat.png" gives "cat.png"; a name without a slash comes back whole, and one ending in a
// slash gives an empty string.
std::string lastPathElement(const std::string& uri) {
  const std::size_t slash = uri.rfind('/');
  return slash == std::string::npos ? uri : uri.substr(slash + 1);
}

// The OCR steps of a full-screen capture, read as one block of text like an opened image.
const AnalysisKind kPastedPictureAnalysis{
    .text = kFullScreenAnalysis.text,
    .image = kOpenedImageAnalysis.image,
    .historyKind = kOpenedImageAnalysis.historyKind,
};

} // namespace

void pastedImageProcessing(const std::string& shownName, const std::string& data,
                           const capture_tasks::Services& services) {
  if (chosenAnalysisMode() == AnalysisMode::Image || !services.extractor) {
    enhancedImageProcessing(shownName, data, services.client);
    return;
  }
  runAnalysis(kPastedPictureAnalysis, AnalysisMode::Text, services,
              {.shownName = lastPathElement(shownName), .size = data.size()});
}

void enhancedImageProcessing(const std::string& uri, const std::string& data) {
  enhancedImageProcessing(uri, data, currentModelServer());
}

void enhancedImageProcessing(const std::string& uri, const std::string& data,
                             std::shared_ptr<const llm::ModelServer> client,
                             const std::string& note) {
  // A caller without a client gets one made here for the current model and options.
  if (!client) {
    client = llm::NewModelServer(capture_tasks::currentModel(), modelServerOptions());
  }
  // Image mode is fixed here, so no text extractor is handed over.
  runAnalysis(kOpenedImageAnalysis, AnalysisMode::Image, {std::move(client), nullptr},
              {.shownName = lastPathElement(uri), .size = data.size(), .note = note});
}

} // namespace app
