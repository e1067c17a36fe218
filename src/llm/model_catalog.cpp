#include "llm/model_server.h"
#include "llm/ollama_client.h"

#include "platform/program_search.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace llm {
namespace {

// Name fragments of the model families that read images, tried in this order.
constexpr std::array<std::string_view, 4> kVisionModels = {"llava", "llama3.2-vision", "bakllava",
                                                           "moondream"};

} // namespace

bool IsVisionModel(std::string_view model) {
  std::string lowered(model);
  std::ranges::transform(lowered, lowered.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::ranges::any_of(kVisionModels, [&](std::string_view fragment) {
    return lowered.find(fragment) != std::string::npos;
  });
}

std::vector<std::string> SuggestModelDownload() {
  return {"llava:latest", "llama3.2-vision:latest", "llava:7b",  "llama3.2:3b",
          "gemma3:1b",    "codellama:7b",           "mistral:7b"};
}

bool IsOllamaInstalled() {
  // The same answer `which ollama` gives, without a child process on every start and capture.
  return platform::WhichProgram("ollama").has_value();
}

} // namespace llm
