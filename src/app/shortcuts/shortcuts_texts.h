#pragma once

// What the global keys and their dialog show, exactly as users see it.

#include <string_view>

namespace app::shortcuts_texts {

inline constexpr std::string_view kMenuItem = "Global Shortcuts...";
inline constexpr std::string_view kTitle = "Global Shortcuts";
inline constexpr std::string_view kIntro = "Keys that capture while another program has the focus:";
inline constexpr std::string_view kSelectArea = "Select Area";
inline constexpr std::string_view kFullScreen = "Full Screen";
inline constexpr std::string_view kClear = "Clear";
inline constexpr std::string_view kCopyCommand = "Copy Command";
inline constexpr std::string_view kClose = "Close";

// States of a key.
inline constexpr std::string_view kWorksEverywhere = "Works in every program";
inline constexpr std::string_view kNoKey = "No key";
inline constexpr std::string_view kTakenTitle = "Global Shortcut Taken";
// The keys, as "Super+Shift+S".
inline constexpr std::string_view kTaken =
    "%s is taken by another program; choose another in Settings ▸ Global Shortcuts...";
inline constexpr std::string_view kNotAKey = "%s cannot be used as a global key; choose another";
inline constexpr std::string_view kNoDisplay = "No X display to grab keys on";
// The command.
inline constexpr std::string_view kBindInDesktop =
    "This desktop binds global keys itself: bind the command %s in its keyboard settings";

} // namespace app::shortcuts_texts
