#pragma once

// The one pipeline that sends a capture (or an opened image) to the model and shows the answer:
// capture file → (text recognition →) request → formatting → panel. The flows differ only in
// their texts and in a few choices, which each flow's AnalysisKind states as data.

#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/capture/capture_tasks.h"
#include "ocr/gray_image.h"
#include "ocr/text_extractor.h"

namespace app {

// Steps of an analysis of the recognised text (OCR mode).
struct TextAnalysisTexts {
  std::string_view progress{};       // shown before recognition
  std::string_view ocrFailed{};      // %v: the recognition error
  std::string_view extracted{};      // %.0f: confidence, %d: text length
  std::string_view languagePrompt{}; // the language name in every %s
  std::string_view generalPrompt{};  // when no language is selected
  std::string_view failed{};         // %v: the request error
  std::string_view result{};         // the model[, the file], the formatted answer
};

// Steps of an analysis of the image itself (vision mode).
struct ImageAnalysisTexts {
  std::string_view progress{}; // shown first, may name the file and its size; empty: none
  std::string_view prompt{};
  std::string_view failed{}; // %v: the request error; then the model name, twice, if it asks
  std::string_view result{}; // the model[, the file], the answer
};

struct AnalysisKind {
  TextAnalysisTexts text{};
  ImageAnalysisTexts image{};
  // How the text recognition reads the image: a selected area or an opened image is one block
  // of text, a whole display is not.
  ocr::PageKind page = ocr::PageKind::Region;
  // Whether Ollama's installation and server are checked before the request (and a missing one
  // reported) rather than left to the client, which starts the server itself.
  bool checksServerFirst = false;
  // Whether the result text names the analysed file between the model and the answer.
  bool resultNamesFile = true;
  // Whether the answer and its context are kept for follow-up questions.
  bool remembersContext = false;
  // The context kept after an image analysis.
  std::string_view imageContext{};
  // Kept as the last screenshot's content after a text analysis (the recognised text, then the
  // answer); empty: not kept.
  std::string_view screenshotContent{};
  // How the history names the turn's kind, and what was analysed when no file name says it.
  std::string_view historyKind{};
  std::string_view historyLabel{};
};

extern const AnalysisKind kFullScreenAnalysis;
extern const AnalysisKind kAnalyzeLastAnalysis;
extern const AnalysisKind kAreaSelectionAnalysis;
extern const AnalysisKind kOpenedImageAnalysis;

enum class AnalysisMode { Text, Image };

// The mode the user chose (Settings ▸ "Toggle OCR Mode" or the model's kind).
AnalysisMode chosenAnalysisMode();

// What is being analysed: the capture file, or an opened image copied into it.
struct AnalysedFile {
  std::string shownName;
  std::size_t size = 0;
  // Parts of the image the text recognition must not read (our own windows on a screen capture),
  // in image pixels. The file and the image request keep them.
  std::vector<ocr::PixelRect> hiddenFromRecognition = {};
  // How text recognition reads it, where that is known better than the analysis kind knows.
  std::optional<ocr::PageKind> page = std::nullopt;
  // The user's own question (the capture services' question), shown above the answer.
  std::string question = {};
  // Shown above the result (Markdown), such as what else was left aside.
  std::string note = {};
  // The picture's bytes when the capture holds them in memory; none: the capture file is read.
  std::shared_ptr<const std::string> picture = {};
  // The capture file's writing, when it goes on beside the request; text recognition reads the
  // file, so it waits for it.
  capture_tasks::StoredCapture stored = {};
  // The server's answer to its model list, asked while the screen was captured; none: asked when
  // the analysis needs it.
  std::shared_future<llm::ServerCheck> serverCheck = {};
};
AnalysedFile captureFile();

// Runs one analysis of the capture file. Blocks until the model answers: call it from a
// background task.
void runAnalysis(const AnalysisKind& kind, AnalysisMode mode,
                 const capture_tasks::Services& services, const AnalysedFile& file = captureFile());

// Turns a model's raw answer into the Markdown document of the text-recognition paths: the fixed
// top heading, the introduction under "Analysis" and every code block as a numbered "Solution"
// section. Pure text work: safe to call from a background task.
std::string formatCodeResponse(const std::string& response);

} // namespace app
