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

// Through the desktop's GlobalShortcuts portal. The keys asked for, as "Super+Shift+S":
inline constexpr std::string_view kPortalAsking = "Asking the desktop to bind %s...";
inline constexpr std::string_view kPortalCancelled =
    "Binding %s was cancelled in the desktop's dialog";
inline constexpr std::string_view kPortalRefused = "The desktop refused to bind %s";
// What the desktop says the key is:
inline constexpr std::string_view kPortalBound = "The desktop binds it to %s";
inline constexpr std::string_view kPortalNoKey =
    "The desktop bound no key to it; choose one in its keyboard settings";
// What went wrong:
inline constexpr std::string_view kPortalFailed = "The desktop's global shortcuts failed: %s";
// What the desktop's own settings list for each key.
inline constexpr std::string_view kPortalSelectArea =
    "Select an area of the screen and ask about it";
inline constexpr std::string_view kPortalFullScreen = "Capture the full screen and ask about it";

} // namespace app::shortcuts_texts
