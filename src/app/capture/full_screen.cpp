#include "app/capture/full_screen.h"

#include "app/shell/app_state.h"
#include "app/capture/prompts.h"
#include "app/capture/capture_tasks.h"
#include "app/capture/capture_texts.h"
#include "app/display/display_options.h"
#include "app/common/request_tasks.h"
#include "llm/ollama_client.h"
#include "ocr/text_extractor.h"

namespace app {
namespace {

using capture_texts::fillTemplate;
using namespace capture_tasks;

std::string ocrNotFoundText() {
  return std::string(capture_texts::kOllamaNotFound) +
         std::string(capture_texts::kOllamaDownloadUrl);
}

std::string visionNotFoundText() {
  return ocrNotFoundText() + std::string(capture_texts::kOllamaInstallation) +
         std::string(capture_texts::kOllamaInstallScriptUrl) + " | sh`";
}

void analyzeCaptureAsText(const Services& services) {
  setPanel(std::string(capture_texts::kExtractingText));
  auto extracted = services.extractor->ExtractFromFile(llm::kCaptureFileName);
  if (!extracted) {
    setPanel(fillTemplate(capture_texts::kOcrFailed, {extracted.error()}));
    return;
  }
  const std::string& text = extracted->Text;
  setPanel(fillTemplate(capture_texts::kTextExtracted,
                        {wholePercent(extracted->Confidence), std::to_string(text.size())}));
  if (!llm::IsOllamaInstalled()) {
    setPanel(ocrNotFoundText());
    return;
  }
  if (!services.client->IsOllamaRunning()) {
    setPanel(std::string(capture_texts::kOllamaNotRunning));
    return;
  }
  const std::string prompt = prompts::textPromptFor(state().read(&SharedFields::selectedActions),
                                                    prompts::kGeneralTextPrompt);
  auto answer = services.client->ProcessTextOnly(prompt, text);
  if (!answer) {
    setPanel(fillTemplate(capture_texts::kAiAnalysisFailed, {answer.error()}));
    return;
  }
  const std::string formatted = formatCodeResponse(*answer);
  std::string result = fillTemplate(capture_texts::kAnalysisResults,
                                    {currentModel(), llm::kCaptureFileName, formatted});
  state().update([&](SharedFields& shared) {
    shared.lastScreenshotContent =
        fillTemplate(capture_texts::kLastScreenshotContent, {text, *answer});
    shared.lastAIResponse = *answer;
    shared.currentContext = text;
  });
  showResult(std::move(result));
}

void analyzeCaptureAsImage(const Services& services) {
  setPanel(std::string(capture_texts::kAnalyzingScreenshot));
  if (!llm::IsOllamaInstalled()) {
    setPanel(visionNotFoundText());
    return;
  }
  if (!services.client->IsOllamaRunning()) {
    setPanel(std::string(capture_texts::kOllamaNotRunning));
    return;
  }
  auto answer = services.client->ProcessScreenshot(std::string(prompts::kCaptureVisionPrompt));
  if (!answer) {
    const std::string model = currentModel();
    setPanel(fillTemplate(capture_texts::kVisionAnalysisFailed, {answer.error(), model, model}));
    return;
  }
  std::string result = fillTemplate(capture_texts::kVisionAnalysisResults,
                                    {currentModel(), llm::kCaptureFileName, *answer});
  state().update([&](SharedFields& shared) {
    shared.lastAIResponse = *answer;
    shared.currentContext = capture_texts::kScreenshotContext;
  });
  showResult(std::move(result));
}

void runFullScreenTask(const Services& services) {
  showFirstProgress(std::string(capture_texts::kTakingScreenshot));
  if (auto stored = captureDisplayToCaptureFile(); !stored) {
    setPanel(stored.error());
    return;
  }
  if (state().read(&SharedFields::useOCRMode)) {
    analyzeCaptureAsText(services);
  } else {
    analyzeCaptureAsImage(services);
  }
}

std::string lastPathElement(const std::string& uri) {
  const std::size_t slash = uri.rfind('/');
  return slash == std::string::npos ? uri : uri.substr(slash + 1);
}

} // namespace

void createTextRecognizer() {
  state().ocrExtractor = std::make_shared<ocr::TextExtractor>();
}

void takeScreenshotAndAnalyze(QWidget*) {
  startRequestTask([services = servicesForTask()] { runFullScreenTask(services); });
}

void enhancedImageProcessing(const std::string& uri, const std::string& data) {
  enhancedImageProcessing(uri, data, state().ollamaClient);
}

void enhancedImageProcessing(const std::string& uri, const std::string& data,
                             std::shared_ptr<const llm::OllamaClient> client) {
  const std::string fileName = lastPathElement(uri);
  setPanel(fillTemplate(capture_texts::kImageLoaded, {fileName, std::to_string(data.size())}));
  if (!client) {
    client = llm::NewOllamaClient(currentModel());
  }
  auto answer = client->ProcessScreenshot(std::string(prompts::kImageFilePrompt));
  if (!answer) {
    setPanel(fillTemplate(capture_texts::kAiAnalysisFailed, {answer.error()}));
    return;
  }
  showResult(
      fillTemplate(capture_texts::kImageAnalysisResults, {currentModel(), fileName, *answer}));
}

} // namespace app
