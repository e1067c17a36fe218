#pragma once

#include <string_view>

// What pulling a model shows. "%s" stands for a value.
namespace app::pull_texts {

// Select Model's button, and why it is off for a server that cannot pull.
inline constexpr std::string_view kPullModelButton = "Pull Model...";
inline constexpr std::string_view kOnlyOllamaPulls =
    "Only Ollama servers can pull models: add models to an OpenAI-compatible server its own way.";

inline constexpr std::string_view kPullTitle = "Pull Model";
inline constexpr std::string_view kNameLabel = "Model name:";
inline constexpr std::string_view kPullButton = "Pull";
inline constexpr std::string_view kCancelButton = "Cancel";
inline constexpr std::string_view kCloseButton = "Close";
inline constexpr std::string_view kProgressName = "Download progress";

// The size done and the whole: "1.2 GB of 4.7 GB".
inline constexpr std::string_view kSizeOfTotal = "%s of %s";
inline constexpr std::string_view kStarting = "Asking the server for %s...";
inline constexpr std::string_view kPulled = "✓ %s is ready to use.";
// Pulled from Select Model, whose list now has it.
inline constexpr std::string_view kPulledListed =
    "✓ %s is ready: choose it in Select Model's list.";
inline constexpr std::string_view kCancelled =
    "Cancelled. The server keeps what it has: pulling %s again goes on from there.";
// The server's own words, quoted.
inline constexpr std::string_view kServerRefused = "✗ The server said: \"%s\"";
inline constexpr std::string_view kFailed = "✗ %s";
inline constexpr std::string_view kNoName = "Enter the name of a model to pull.";

inline constexpr std::string_view kPulledLog = "⬇ Pulled model: %s";

} // namespace app::pull_texts
