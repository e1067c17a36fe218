/*
 * Holds the wording of the history menu items, dialogs and result messages as compile-time string
 * views. Texts containing %v are templates whose mark is replaced by a reason before display; the
 * others are shown as they stand. Those starting with "##" are Markdown and need the blank line
 * after the heading.
 */
#pragma once

// The texts of the history and of conversations that remember.

#include <string_view>

namespace app::history_texts {

inline constexpr std::string_view kHistoryItem = "History";
inline constexpr std::string_view kKeepHistoryItem = "Keep History";
inline constexpr std::string_view kClearHistoryItem = "Clear History...";
inline constexpr std::string_view kRememberConversationItem = "Remember Conversation";
inline constexpr std::string_view kNewConversationButton = "New Conversation";

inline constexpr std::string_view kClearTitle = "Clear History";
// Asked before anything is deleted; clearHistory queues the deletion only from the confirmation's
// callback.
inline constexpr std::string_view kClearQuestion =
    "Delete every kept conversation and its capture images? This cannot be undone.";
inline constexpr std::string_view kClearButton = "Clear History";
inline constexpr std::string_view kCleared =
    "## 🗑️ History Cleared\n\nNo conversation is kept.";
// %v: why
inline constexpr std::string_view kClearFailed = "## ❌ History Not Cleared\n\n%v";

inline constexpr std::string_view kHistoryTitle = "History";
// Serves both as the search field's placeholder and as its accessible name.
inline constexpr std::string_view kSearchPlaceholder = "Search questions and answers";
inline constexpr std::string_view kOpenButton = "Open";
inline constexpr std::string_view kDeleteButton = "Delete";
inline constexpr std::string_view kExportButton = "Export as Markdown...";
inline constexpr std::string_view kCloseButton = "Close";
// Chosen when the list is empty and the search field is blank; with a search typed, the next text
// is used.
inline constexpr std::string_view kNothingKept = "No conversation is kept yet.";
inline constexpr std::string_view kNothingFound = "No conversation matches.";
// %v: the reason, already one line
inline constexpr std::string_view kHistoryOff = "%v";

inline constexpr std::string_view kNewConversationStarted =
    "## 💬 New Conversation\n\nThe next question starts afresh.";
// The note above an answer whose conversation no longer fitted the model's context.
inline constexpr std::string_view kConversationCut =
    "*The oldest turns of this conversation were left out to fit the model's context.*\n\n";

} // namespace app::history_texts
