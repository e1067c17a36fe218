#include "app/capture/analysis.h"

#include "app/capture/capture_texts.h"
#include "app/capture/ocr_language_choice.h"
#include "app/capture/prompts.h"
#include "app/common/answer_endings.h"
#include "app/common/app_state.h"
#include "app/common/common_texts.h"
#include "app/common/libraries.h"
#include "app/common/log.h"
#include "app/common/request_owner.h"
#include "app/common/text_templates.h"
#include "app/common/tray_icon.h"
#include "app/history/history_recording.h"
#include "app/history/remembered_conversation.h"
#include "app/models/model_selection.h"
#include "app/models/model_vision.h"
#include "app/models/server_choice.h"
#include "app/models/server_problems.h"
#include "app/models/server_texts.h"
#include "formatting/markdown_escape.h"
#include "formatting/smart_layout.h"
#include "llm/model_server.h"
#include "ocr/text_extractor.h"
#include "platform/files.h"
#include "ui/ui_thread.h"

namespace app {

using namespace capture_tasks;
namespace texts = capture_texts;

const AnalysisKind kFullScreenAnalysis{
    .text = {texts::kExtractingText, texts::kOcrFailed, texts::kTextExtracted,
             prompts::kLanguageTextPrompt, prompts::kGeneralTextPrompt, texts::kAiAnalysisFailed,
             texts::kAnalysisResults},
    .image = {texts::kAnalyzingScreenshot, prompts::kCaptureVisionPrompt,
              texts::kVisionAnalysisFailed, texts::kVisionAnalysisResults},
    .page = ocr::PageKind::Screen,
    .checksServerFirst = true,
    .remembersContext = true,
    .imageContext = texts::kScreenshotContext,
    .screenshotContent = texts::kLastScreenshotContent,
    .historyKind = "capture",
    .historyLabel = "Full Screen",
};

const AnalysisKind kAnalyzeLastAnalysis{
    .text = {texts::kReanalyzingWithOcr, texts::kReanalysisOcrFailed, texts::kTextReextracted,
             prompts::kLanguageTextPrompt, prompts::kReanalysisGeneralPrompt,
             texts::kAiAnalysisFailed, texts::kReanalysisResults},
    .image = {texts::kReanalyzingVision, prompts::kCaptureVisionPrompt, texts::kAiAnalysisFailed,
              texts::kVisionReanalysisResults},
    .page = ocr::PageKind::Screen,
    .historyKind = "analyze_last",
    .historyLabel = "Analyze Last",
};

const AnalysisKind kAreaSelectionAnalysis{
    .text = {texts::kExtractingFromSelection, texts::kAreaOcrFailed,
             texts::kTextExtractedFromSelection, prompts::kAreaLanguagePrompt,
             prompts::kAreaGeneralPrompt, texts::kAreaAiAnalysisFailed,
             texts::kSelectedAreaAnalysis},
    .image = {{},
              prompts::kCaptureVisionPrompt,
              texts::kAreaAiAnalysisFailed,
              texts::kSelectedAreaVisionAnalysis},
    .resultNamesFile = false,
    .remembersContext = true,
    .imageContext = texts::kSelectedAreaContext,
    .historyKind = "area",
    .historyLabel = "Selected Area",
};

// Opened images always go to the image analysis, whatever the mode.
const AnalysisKind kOpenedImageAnalysis{
    .image = {texts::kImageLoaded, prompts::kImageFilePrompt, texts::kAiAnalysisFailed,
              texts::kImageAnalysisResults},
    .historyKind = "opened_image",
};

namespace {

// Beyond any screen's capture; such a file is not kept for the conversation.
constexpr std::int64_t kLargestImage = std::int64_t{256} << 20;

std::string notInstalledText(AnalysisMode mode) {
  std::string text = std::string(texts::kOllamaNotFound) + std::string(texts::kOllamaDownloadUrl);
  if (mode == AnalysisMode::Image) {
    text += std::string(texts::kOllamaInstallation) + std::string(texts::kOllamaInstallScriptUrl) +
            " | sh`";
  }
  return text;
}

// Whether the server can take the request, asked beside the capture or now.
struct ServerReadiness {
  std::optional<std::string> problem; // the panel text when it cannot
  bool answered = false;              // it answered its model list a moment ago
};

ServerReadiness serverReadiness(const AnalysisKind& kind, AnalysisMode mode,
                                const llm::ModelServer& client, const AnalysedFile& file) {
  if (auto missing = missingModelServerLibrary()) {
    return {std::move(missing)};
  }
  if (!kind.checksServerFirst) {
    return {};
  }
  const llm::ServerCheck check = file.serverCheck.valid()
                                     ? file.serverCheck.get()
                                     : client.CheckServer(stopControlForThreadRequest());
  // A server that answers is used, wherever Ollama itself is installed.
  return {unusableServerText(check, client, notInstalledText(mode)), check.running};
}

std::string resultText(const AnalysisKind& kind, std::string_view pattern, const AnalysedFile& file,
                       const std::string& shownAnswer, const std::string& model = currentModel()) {
  // The model and file names are outside text: shown as written, never as Markdown.
  const std::string shownModel = formatting::escapeMarkdown(model);
  const std::string name = formatting::escapeMarkdown(file.shownName);
  const std::string answer =
      file.question.empty()
          ? shownAnswer
          : fillTemplate(texts::kOwnQuestionAbove,
                         {formatting::escapeMarkdown(file.question), shownAnswer});
  return file.note + (kind.resultNamesFile ? fillTemplate(pattern, {shownModel, name, answer})
                                           : fillTemplate(pattern, {shownModel, answer}));
}

// The request's control; a streamed answer grows inside the result text it will end in.
llm::RequestControl streamingControl(const AnalysisKind& kind, std::string_view pattern,
                                     const AnalysedFile& file) {
  return controlForThreadRequest(
      [&kind, pattern, file, model = currentModel()](const std::string& partial) {
        return toQString(resultText(kind, pattern, file, partial, model));
      });
}

// A stopped request shows nothing more; a streamed one that failed keeps what had arrived above
// the error.
void showFailure(const llm::AnswerFailure& failure, std::string errorText,
                 const llm::ModelServer& client) {
  if (failure.stopped) {
    return;
  }
  errorText = withFailureAdvice(std::move(errorText), failure, client);
  if (failure.partialAnswer.empty()) {
    setPanel(std::move(errorText));
  } else {
    showResult(partialAnswerThen(failure.partialAnswer, errorText));
  }
  offerPullAfter(failure, client);
}

// Every answer the model gave, or began to give, goes to the history with what it was asked.
void record(const AnalysisKind& kind, const AnalysedFile& file, const RequestRecord& request,
            AnalysisMode mode, std::string prompt, std::string ocrText,
            const llm::AnswerResult& answer) {
  history::Turn turn{
      .kind = std::string(kind.historyKind),
      .model = request.model,
      .mode = mode == AnalysisMode::Image ? "image" : "text",
      .timeMs = nowMs(),
      .question = !file.question.empty()      ? file.question
                  : kind.historyLabel.empty() ? file.shownName
                                              : std::string(kind.historyLabel),
      .prompt = std::move(prompt),
      .ocrText = std::move(ocrText),
      .answer = answerOf(answer),
      .end = endOf(answer),
  };
  // Remembering, the capture opens the conversation later questions go on with, and goes along
  // with every one of them as it was sent: its recognised text, or its picture.
  if (answer && rememberConversation() && threadRequestIsCurrent() &&
      beganAfterLastClear(request)) {
    Exchange exchange{.answer = answer->text, .capture = true, .kept = request.mayKeep};
    if (mode == AnalysisMode::Image) {
      exchange.sent = {"user", turn.prompt, {request.image}};
    } else {
      exchange.sent = {"user", llm::BuildTextPrompt(turn.prompt, turn.ocrText)};
    }
    rememberedConversation().add(std::move(exchange));
  }
  recordTurn(request, startConversation(), std::move(turn));
}

void analyseText(const AnalysisKind& kind, const Services& services, const AnalysedFile& file,
                 RequestRecord request) {
  const TextAnalysisTexts& steps = kind.text;
  if (file.stored.valid()) {
    if (auto failed = file.stored.get()) {
      setPanel(std::move(*failed));
      return;
    }
  }
  setPanel(std::string(steps.progress));
  // Stop (or a newer request) ends a running tesseract at once.
  ocr::RecognitionRequest recognition{file.page.value_or(kind.page), chosenOcrLanguages(),
                                      file.hiddenFromRecognition};
  recognition.keepGoing = [] { return threadRequestIsCurrent(); };
  auto extracted = services.extractor->Extract(llm::kCaptureFileName, recognition);
  if (!extracted) {
    setPanel(fillTemplate(steps.ocrFailed, {extracted.error()}));
    return;
  }
  const std::string& text = extracted->Text;
  // The picture the text was read from, kept with the turn.
  if (file.picture) {
    request.image = *file.picture;
  } else if (auto bytes = platform::ReadRegularFile(llm::kCaptureFileName, kLargestImage)) {
    request.image = std::move(*bytes);
  }
  setPanel(fillTemplate(steps.extracted,
                        {wholePercent(extracted->Confidence), std::to_string(text.size())}));
  const ServerReadiness server = serverReadiness(kind, AnalysisMode::Text, *services.client, file);
  if (server.problem) {
    setPanel(*server.problem);
    return;
  }
  const std::string prompt =
      !file.question.empty() ? file.question
                             : prompts::textPromptFor(state().read(&SharedFields::selectedActions),
                                                      steps.languagePrompt, steps.generalPrompt);
  // A streamed answer shows raw while it grows; the code layout is applied once, at the end.
  llm::RequestControl control = streamingControl(kind, steps.result, file);
  control.serverJustAnswered = server.answered;
  auto answer = services.client->ProcessTextOnly(prompt, text, control);
  record(kind, file, request, AnalysisMode::Text, prompt, text, answer);
  if (!answer) {
    showFailure(answer.error(), fillTemplate(steps.failed, {answer.error().message}),
                *services.client);
    return;
  }
  // The code blocks go along with the document, for "Copy Code Block".
  formatting::RenderedAnswer shown = formatting::renderAnswer(answer->text);
  shown.Markdown = withLengthNote(resultText(kind, steps.result, file, shown.Markdown), *answer);
  if (kind.remembersContext) {
    ifThreadRequestIsCurrent([&] {
      state().update([&](SharedFields& shared) {
        if (!kind.screenshotContent.empty()) {
          shared.lastScreenshotContent = fillTemplate(kind.screenshotContent, {text, answer->text});
        }
        shared.lastAIResponse = answer->text;
        shared.currentContext = text;
        shared.currentContextKept = request.mayKeep;
      });
    });
    answerChanged();
  }
  showAnswer(std::move(shown));
  announceAnswer();
}

// The server refused the picture: the model cannot see images, whatever its name suggested. It
// is used through OCR from now on, and this capture is read that way at once.
void analyseThroughOcrInstead(const AnalysisKind& kind, const Services& services,
                              const AnalysedFile& file, RequestRecord request) {
  const std::string model = services.client->Model();
  rememberVision(model, false);
  if (currentModel() == model) {
    state().write(&SharedFields::useOCRMode, true);
  }
  ui::runOnUiThread(QCoreApplication::instance(), [] { updateModelLabel(); });
  logLine(fillTemplate(server_texts::kSwitchedToOcr, {model}));
  setPanel(fillTemplate(server_texts::kSwitchedToOcr, {formatting::escapeMarkdown(model)}));
  analyseText(kind, services, file, std::move(request));
}

void analyseImage(const AnalysisKind& kind, const Services& services, const AnalysedFile& file,
                  RequestRecord request) {
  const ImageAnalysisTexts& steps = kind.image;
  if (!steps.progress.empty()) {
    setPanel(fillTemplate(steps.progress,
                          {formatting::escapeMarkdown(file.shownName), std::to_string(file.size)}));
  }
  const ServerReadiness server = serverReadiness(kind, AnalysisMode::Image, *services.client, file);
  if (server.problem) {
    setPanel(*server.problem);
    return;
  }
  // Read once: what is sent is what the history keeps, whatever replaces the file meanwhile.
  std::shared_ptr<const std::string> picture = file.picture;
  if (!picture) {
    auto image = llm::ReadCaptureFile();
    if (!image) {
      setPanel(fillTemplate(steps.failed, {image.error(), request.model, request.model}));
      return;
    }
    picture = std::make_shared<const std::string>(std::move(*image));
  }
  const std::string prompt = file.question.empty() ? std::string(steps.prompt) : file.question;
  llm::RequestControl control = streamingControl(kind, steps.result, file);
  control.serverJustAnswered = server.answered;
  auto answer = services.client->ProcessScreenshot(prompt, *picture, control);
  // Copied once the request is on its way.
  request.image = *picture;
  record(kind, file, request, AnalysisMode::Image, prompt, {}, answer);
  if (!answer && answer.error().kind == llm::FailureKind::NoVision && services.extractor &&
      threadRequestIsCurrent()) {
    analyseThroughOcrInstead(kind, services, file, std::move(request));
    return;
  }
  if (!answer) {
    const std::string model = currentModel();
    showFailure(answer.error(), fillTemplate(steps.failed, {answer.error().message, model, model}),
                *services.client);
    return;
  }
  std::string result = withLengthNote(resultText(kind, steps.result, file, answer->text), *answer);
  if (kind.remembersContext) {
    ifThreadRequestIsCurrent([&] {
      state().update([&](SharedFields& shared) {
        shared.lastAIResponse = answer->text;
        shared.currentContext = kind.imageContext;
        shared.currentContextKept = request.mayKeep;
      });
    });
    answerChanged();
  }
  showResult(std::move(result));
  announceAnswer();
}

} // namespace

AnalysisMode chosenAnalysisMode() {
  return state().read(&SharedFields::useOCRMode) ? AnalysisMode::Text : AnalysisMode::Image;
}

AnalysedFile captureFile() {
  return {llm::kCaptureFileName, 0};
}

void runAnalysis(const AnalysisKind& kind, AnalysisMode mode, const Services& services,
                 const AnalysedFile& analysed) {
  AnalysedFile file = analysed;
  file.question = services.question;
  // An opened image arrives here without a request of its own: it becomes the newest.
  std::optional<OwnedRequestScope> ownScope;
  if (!threadRequest()) {
    ownScope.emplace(
        beginRequest(fillTemplate(common_texts::kCaptureRequest,
                                  {fillTemplate(common_texts::kOpenedImage,
                                                {formatting::escapeMarkdown(file.shownName)})}),
                     fillTemplate(common_texts::kOpenedImage, {file.shownName})));
  }
  if (auto problem = serverAddressProblem()) {
    setPanel(std::move(*problem));
    return;
  }
  // Whether it may be kept was settled when the request began.
  RequestRecord request{.model = currentModel(), .mayKeep = threadRequest()->mayKeep};
  if (mode == AnalysisMode::Text) {
    analyseText(kind, services, file, std::move(request));
  } else {
    analyseImage(kind, services, file, std::move(request));
  }
}

std::string formatCodeResponse(const std::string& response) {
  // The capture flows call this from background tasks, where the main window (a UI-thread
  // field) must not be read; the formatter ignores the window anyway.
  return formatting::FormatAIResponseWithSmartLayout(response, nullptr);
}

} // namespace app
