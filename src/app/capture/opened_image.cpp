#include "app/capture/opened_image.h"

#include "app/capture/analysis.h"
#include "app/models/model_selection.h"
#include "app/shell/app_state.h"
#include "llm/model_server.h"

namespace app {
namespace {

std::string lastPathElement(const std::string& uri) {
  const std::size_t slash = uri.rfind('/');
  return slash == std::string::npos ? uri : uri.substr(slash + 1);
}

} // namespace

void enhancedImageProcessing(const std::string& uri, const std::string& data) {
  enhancedImageProcessing(uri, data, state().ollamaClient);
}

void enhancedImageProcessing(const std::string& uri, const std::string& data,
                             std::shared_ptr<const llm::ModelServer> client,
                             const std::string& note) {
  if (!client) {
    client = llm::NewModelServer(capture_tasks::currentModel(), modelServerOptions());
  }
  runAnalysis(kOpenedImageAnalysis, AnalysisMode::Image, {std::move(client), nullptr},
              {.shownName = lastPathElement(uri), .size = data.size(), .note = note});
}

} // namespace app
