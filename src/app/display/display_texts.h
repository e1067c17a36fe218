/*
 * Holds the dialogs' wording as compile-time UTF-8 views, which callers turn into QString with
 * toQString when they build a widget or a notice. Being inline, the constants can be included from
 * several source files without duplicate definitions.
 */
#pragma once

// What the transparency and display-options dialogs show, exactly as users see it.

#include <string_view>

namespace app::display_texts {

// Transparency.
inline constexpr std::string_view kTransparencyTitle = "Window Transparency";
inline constexpr std::string_view kTransparencyPrompt = "Adjust window transparency:";
inline constexpr std::string_view kLimitedSupport =
    "⚠️ Limited transparency support on your platform";
inline constexpr std::string_view kResetToOpaque = "Reset to Opaque";
inline constexpr std::string_view kHalfTransparency = "Test 50% Transparency";
// The percentage is repeated in kTransparencyHelp, so the two texts have to change together.
inline constexpr std::string_view kGhostMode = "👻 Ghost Mode (30%)";
// Markdown source. The compiler joins the adjacent pieces into one string with nothing between
// them, so each piece has to carry its own spaces and \n.
inline constexpr std::string_view kTransparencyHelp =
    "## Real Window Transparency\n\n### How to Use:\n• **Drag slider** to adjust see-through "
    "level\n• **Lower values** = more transparent (like terminal apps)\n• **Perfect for "
    "overlaying** on other windows during coding\n• **Ghost Mode (30%)** makes it very "
    "see-through\n• **On X11** a window is see-through only under a compositing window manager; "
    "this version keeps the window opaque\n\n*Enhanced with better "
    "spacing and improved readability!*";

// Display options.
inline constexpr std::string_view kFormattingDialogTitle = "Code Formatting Settings";
// The bold heading inside the dialog, whereas kFormattingDialogTitle is handed over as the
// dialog's title.
inline constexpr std::string_view kFormattingOptionsTitle = "🎨 Code Formatting Options";
inline constexpr std::string_view kDisplayLayout = "Display Layout:";
inline constexpr std::string_view kCodeTheme = "Code Theme:";
inline constexpr std::string_view kDisplayFeatures = "Display Features:";
inline constexpr std::string_view kPreview = "📄 Preview";
inline constexpr std::string_view kLayoutChangedTitle = "Layout Changed";
inline constexpr std::string_view kLayoutChanged =
    "Layout mode updated! Changes will apply to new AI responses.";
inline constexpr std::string_view kThemeChangedTitle = "Theme Changed";
// The theme toggle's callback picks this text or the light one by the flag it receives, both under
// kThemeChangedTitle.
inline constexpr std::string_view kDarkCodeTheme = "Dark theme enabled for code blocks.";
inline constexpr std::string_view kLightCodeTheme = "Light theme enabled for code blocks.";
// Shown over the main window once the dialog is rejected, and skipped if that window is gone by
// then.
inline constexpr std::string_view kSettingsSavedTitle = "Settings Saved";
inline constexpr std::string_view kSettingsSaved = "Formatting preferences have been applied!";
inline constexpr std::string_view kClose = "Close";

} // namespace app::display_texts
