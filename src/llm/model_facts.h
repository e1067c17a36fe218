#pragma once

#include <optional>
#include <string_view>

namespace llm {

// llama.cpp's /props answer: "modalities":{"vision":bool}; unset without it.
std::optional<bool> DecodeLlamaCppVision(std::string_view body);

// LM Studio's /api/v0/models answer: the entry whose "id" is `model` sees images when its "type"
// is "vlm"; unset when the model is not listed or the body is no such list.
std::optional<bool> DecodeLmStudioVision(std::string_view body, std::string_view model);

// True when a server's error says the model cannot take images (llama.cpp, LM Studio, vLLM).
bool SaysModelCannotSeeImages(std::string_view message);

} // namespace llm
