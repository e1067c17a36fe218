#pragma once

#include <string_view>

// The shell's own texts, exactly as users see them.
namespace app::shell_texts {

inline constexpr std::string_view kSecondWelcome =
    "## 📸 Enhanced Screenshot Processing!\n\n**✨ Available Features:**\n- 📁 **Open File** "
    "→ "
    "Load images directly  \n- 🎯 **Select Area** → Interactive screenshot capture\n- 🖥️ "
    "**Full Screen** → Complete screen capture\n- 🔄 **Analyze Last** → Re-process any image\n\n**🔧 "
    "AI Analysis Options:**\n- **Vision Models:** Direct image analysis (llava, "
    "llama3.2-vision)\n- **OCR Mode:** Enables any model — including text-only — to analyze "
    "screenshots by first extracting the text. (OCR is default)\n\n*Works with both vision models "
    "and text-only models via OCR!* 🎉";

// The version, as --version gives it.
inline constexpr std::string_view kAboutMessage =
    "Tarnwhistle v%s\nA modern Material Design screenshot tool";

// Every key the main window answers to, as Help ▸ Keyboard Shortcuts lists them: the key, then
// what it does. A key added to the window belongs here too.
struct WindowKey {
  std::string_view keys;
  std::string_view action;
};
inline constexpr WindowKey kWindowKeys[] = {
    {"Ctrl+O", "Open File"},
    {"Ctrl+S", "Save File"},
    {"Ctrl+Shift+S", "Save Answer"},
    {"Ctrl+T", "Take Screenshot"},
    {"Ctrl+H", "History"},
    {"Ctrl+N", "New Conversation"},
    {"Ctrl+Return", "Send"},
    {"Ctrl+V", "Paste Image"},
    {"Escape", "Stop"},
    {"Ctrl+,", "Settings"},
    {"F1", "Help"},
    {"Ctrl+Q", "Quit"},
};
// A global key's action, as the list names it: it works from any program.
inline constexpr std::string_view kGlobalKeyAction = "%s (from any program)";
inline constexpr std::string_view kShortcutsHeading = "**Keyboard Shortcuts:**\n\n";
// One key's line: the key, two spaces, what it does. The two spaces before the line feed make a
// Markdown line break; without them the keys would run together into one line.
inline constexpr std::string_view kShortcutLine = "%s  %s  \n";

// The panel's copy controls.
inline constexpr std::string_view kCopyAnswer = "Copy Answer";
inline constexpr std::string_view kCopyAnswerTip = "Copy the answer as the model wrote it";
inline constexpr std::string_view kCopied = "Copied";
inline constexpr std::string_view kNothingToCopy = "No answer to copy yet";

// The window system, in the setup screen and the log.
inline constexpr std::string_view kMissingScreenshotPortal =
    "Screenshot portal (xdg-desktop-portal and %s)";
inline constexpr std::string_view kX11InsideWayland =
    "⚠️ Running on X11 (QT_QPA_PLATFORM=xcb) inside a Wayland session: captures see only other "
    "X11 windows, and Wayland windows come out black or missing. Start Tarnwhistle without "
    "QT_QPA_PLATFORM=xcb to capture through the desktop's screenshot portal.";

} // namespace app::shell_texts
