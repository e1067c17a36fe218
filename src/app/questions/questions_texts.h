#pragma once

// What typed questions and opened or saved files show and send, exactly as users and the model
// see it. Placeholders follow printf: fill them with app::fillTemplate.

#include <string_view>

namespace app::questions_texts {

// A follow-up question: the previous context, then the question.
inline constexpr std::string_view kFollowUpPrompt =
    "You are a helpful AI assistant. You previously analyzed a screenshot or text and provided a "
    "solution. \n\nYour previous analysis was about: %s\n\nNow the user is asking a follow-up "
    "question: \"%s\"\n\nPlease answer their question in the context of your previous analysis "
    "with thorough detail. Ensure that your response is complete and does not end abruptly. "
    "Include detailed explanations and, if applicable, elaborate on time and space "
    "complexity.\n\nBe helpful, informative, and specific to the previous context.";

// A question without context.
inline constexpr std::string_view kPlainPrompt =
    "You are a helpful AI assistant. Please answer the following question or request naturally "
    "and conversationally. Only provide code if specifically asked for it.\n\nQuestion: "
    "%s\n\nPlease provide a helpful, informative and complete response with detailed "
    "explanations. Ensure that your answer is fully elaborated and does not stop abruptly.";

inline constexpr std::string_view kOllamaNotFound =
    "## ⚠️ Ollama Not Found\n\nOllama is not installed.";

// The question.
inline constexpr std::string_view kThinking =
    "## 🤖 Thinking...\n\n**Question:** %s\n\n*Analyzing your question and applying it to the "
    "current context...*";

// The question, the model, the answer.
inline constexpr std::string_view kAnswer =
    "## 🤖 AI Response\n\n**Question:** %s\n**Model:** %s\n\n---\n\n%s";

inline constexpr std::string_view kRequestFailed = "## ❌ Error\n\n%s";

// Opening and saving files.
// The file name, its type, then the file in a fenced block: fence, type, content, fence.
inline constexpr std::string_view kFileContents =
    "## 📄 File Contents\n\n**File:** %s\n\n**File Type:** %s\n\n### Content:\n\n%s%s\n%s\n%s";
inline constexpr std::string_view kOpenFilter = "Supported files (%s)";
// The file name, its size and the largest size shown.
inline constexpr std::string_view kTooLargeToShow =
    "%s is too large to show (%s). Files up to %s can be shown.";
inline constexpr std::string_view kCaptureSaveFailed = "## ❌ Error\n\nFailed to save file: %s";
// Why a pasted or dropped picture was not sent (the reason says which picture).
inline constexpr std::string_view kImageRefused = "## ❌ Not Analysed\n\n%s";
// Pictures and files from other programs.
inline constexpr std::string_view kNoPictureToPaste =
    "## ⚠️ No Picture to Paste\n\nThe clipboard holds no picture. Copy an image (PNG, JPEG or "
    "BMP) or an image file, then choose **File ▸ Paste Image** (Ctrl+V) again.";
// The URL, shown as written.
inline constexpr std::string_view kOnlyLocalFiles =
    "## ⚠️ Not Opened\n\nTarnwhistle opens only files on this computer: %s was not downloaded.";
// The file's name.
inline constexpr std::string_view kNotOpenable =
    "## ⚠️ Not Opened\n\n%s is neither an image nor a text or code file that **File ▸ Open "
    "File** shows.";
inline constexpr std::string_view kNothingUsableDropped =
    "## ⚠️ Not Opened\n\nWhat was dropped is neither a file nor a picture.";
// The opened file's name, how many dropped files were left.
inline constexpr std::string_view kRestLeft =
    "*Opened %s; the rest of the dropped files (%d more) were left unopened: drop them one at a "
    "time.*\n\n";
inline constexpr std::string_view kSavedTitle = "Saved";
inline constexpr std::string_view kSavedMessage = "File saved successfully!";

} // namespace app::questions_texts
