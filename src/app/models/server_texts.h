#pragma once

#include <string_view>

// What the server kinds show: the Model Server dialog's further fields and the panel texts for an
// OpenAI-compatible server. "%s" stands for a value.
namespace app::server_texts {

inline constexpr std::string_view kServerKindLabel = "Server kind:";
inline constexpr std::string_view kOllamaKind = "Ollama";
inline constexpr std::string_view kOpenAIKind = "OpenAI-compatible";
inline constexpr std::string_view kOpenAIPlaceholder = "http://127.0.0.1:8080/v1";
inline constexpr std::string_view kApiKeyLabel = "API key:";
inline constexpr std::string_view kApiKeyPlaceholder = "(none)";
inline constexpr std::string_view kTestConnection = "Test Connection";
inline constexpr std::string_view kTesting = "Testing...";

// What answered: the kind and how many models it has; or why nothing usable did.
inline constexpr std::string_view kOllamaAnswered = "✓ Ollama answered: %s models.";
inline constexpr std::string_view kOpenAIAnswered =
    "✓ An OpenAI-compatible server answered: %s models.";
inline constexpr std::string_view kNotAnswered = "✗ %s";

inline constexpr std::string_view kOpenAIEnvironmentWins =
    "OPENAI_BASE_URL is set to \"%s\": while it is set, the OpenAI-compatible server there is "
    "used instead of the choice saved here.";
inline constexpr std::string_view kKeyEnvironmentWins =
    "OPENAI_API_KEY is set: while it is set, its key is used instead of the one saved here.";
inline constexpr std::string_view kKeyInSecretService =
    "The API key is kept in the desktop's Secret Service.";
inline constexpr std::string_view kKeyThisRunOnly =
    "No Secret Service answered: the API key is kept for this run only.";

inline constexpr std::string_view kPlainKeyTitle = "Send the API Key Unencrypted?";
inline constexpr std::string_view kPlainKeyQuestion =
    "The server at %s is on another machine and its address starts with http://, so the API key "
    "would cross the network unencrypted. Send it anyway?";
inline constexpr std::string_view kPlainKeyConfirm = "Send Unencrypted";

// What Select Model says of each model.
inline constexpr std::string_view kSeesImages = "👁 sees images";
inline constexpr std::string_view kTextOnly = "text only";
// The model refused a picture: it is used through OCR from now on, this capture included.
inline constexpr std::string_view kSwitchedToOcr =
    "The model %s cannot see images: switched to OCR mode for it. Reading the capture's text "
    "instead...";

inline constexpr std::string_view kKindSavedLog = "✓ Model server kind saved: %s";

// The panel, for an OpenAI-compatible server that cannot take the request.
inline constexpr std::string_view kServerNotRunning =
    "## ⚠️ Model Server Not Running\n\nStart the model server (llama-server, vLLM, LM Studio, "
    "LocalAI or Jan) and try again.";
inline constexpr std::string_view kServerNotAnswering =
    "## ⚠️ Model Server Not Answering\n\nThe server at %s accepted the connection but did not "
    "answer within %s. It may still be loading a model, or it may be stuck: restart it and try "
    "again.";
inline constexpr std::string_view kKeyRefusedPanel =
    "## ⚠️ API Key Refused\n\nThe server at %s refused the API key. Set the right one in "
    "Settings ▸ Model Server... and try again.";

} // namespace app::server_texts
