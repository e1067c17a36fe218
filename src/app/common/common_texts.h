#pragma once

// Texts that more than one feature shows, exactly as users see them.

#include <string_view>

namespace app::common_texts {

inline constexpr std::string_view kOllamaNotRunning =
    "## ⚠️ Ollama Not Running\n\nPlease start Ollama manually:\n\n```bash\nollama "
    "serve\n```\n\nOr restart the app to auto-detect when it's running.";

// Said after the text above when no server accepted the connection: the address tried, and the
// transport's reason.
inline constexpr std::string_view kNothingAnsweredAt = "\n\nNothing answered at %s (%s).";
// The same when a server answered, but with an error status: the address, the status.
inline constexpr std::string_view kServerAnsweredStatus =
    "\n\nThe server at %s answered its model list with status %s.";

// The server accepted the connection but sent nothing back: its address, the time waited.
inline constexpr std::string_view kOllamaNotAnswering =
    "## ⚠️ Ollama Not Answering\n\nThe server at %s accepted the connection but did not answer "
    "within %s. It may still be loading a model, or it may be stuck: restart it "
    "(`ollama serve`) and try again.";

// After a failed request's text when the server lacks the model: the model, the server's
// address, then the command that installs it.
inline constexpr std::string_view kModelNotInstalled =
    "\n\nThe model **%s** is not installed on the server at %s. Install it there with:"
    "\n\n```bash\nollama pull %s\n```";
// The same for a name that cannot be written as a command: the model, the address.
inline constexpr std::string_view kModelNotInstalledNoCommand =
    "\n\nThe model **%s** is not installed on the server at %s.";

// Ends an answer the model stopped because it reached its token limit.
inline constexpr std::string_view kLengthLimitNote =
    "\n\n---\n\n✂️ **The answer stopped at the length limit.** Settings ▸ Answer Length... "
    "allows longer answers.";

// A system library the model server is reached through cannot be used: why, in the panel and
// the log.
inline constexpr std::string_view kMissingLibrary =
    "## ⚠️ Missing Library\n\nTarnwhistle reaches the model server through libcurl (version "
    "7.68 or later), which could not be used: %s";
inline constexpr std::string_view kMissingLibraryLog = "❌ libcurl cannot be used: %s";

// While a model request runs: the seconds elapsed, after the progress text.
inline constexpr std::string_view kElapsedSeconds = " %s s";

inline constexpr std::string_view kStopButton = "Stop";
// What the stopped request was for (a description below).
inline constexpr std::string_view kStopped = "## ⏹️ Stopped\n\n%s";
inline constexpr std::string_view kStoppedLog = "⏹️ Stopped: %s";

// A streamed answer that failed part-way: what had arrived, then the error text.
inline constexpr std::string_view kPartialAnswerThenError = "%s\n\n---\n\n%s";

// What a request is for, as Stop names it: the question (escaped) or the capture.
inline constexpr std::string_view kQuestionRequest = "**Question:** %s";
inline constexpr std::string_view kCaptureRequest = "**Capture:** %s";
inline constexpr std::string_view kQuestionRequestLog = "question \"%s\"";
inline constexpr std::string_view kFullScreenCapture = "Full Screen";
inline constexpr std::string_view kAnalyzeLastCapture = "Analyze Last";
inline constexpr std::string_view kAreaCapture = "Selected Area";
inline constexpr std::string_view kOpenedImage = "Image %s";

// What the panel shows at start and when cleared.
inline constexpr std::string_view kFirstWelcome =
    "# Tarnwhistle\n## AI-Powered Screenshot Analysis\n\n### Quick Actions:\n• **📸 Select "
    "Area** - Interactive screen region selection\n• **🖥️ Full Screen** - Capture entire "
    "screen  \n• **🔄 Analyze Last** - Re-process previous screenshot\n\n### Features:\n• "
    "AI-powered analysis with local Ollama models\n• Light/Dark theme toggle in Settings\n• Window "
    "transparency controls  \n• Drag & drop image support\n\n**Getting Started:** Use buttons "
    "above or drag & drop images\n\n*Enhanced with better spacing and adaptive themes*";

inline constexpr std::string_view kReadyForScreenshot =
    "## 📸 Ready for Screenshot\n\n*Use the buttons above to capture and analyze*";

// The tray icon's menu and tooltip.
inline constexpr std::string_view kTrayToolTip = "Tarnwhistle";
inline constexpr std::string_view kTrayFullScreen = "Full Screen";
inline constexpr std::string_view kTraySelectArea = "Select Area";
inline constexpr std::string_view kTrayShowHide = "Show/Hide";
inline constexpr std::string_view kTrayQuit = "Quit";

// The desktop notification for an answer that arrived while the window was out of sight.
inline constexpr std::string_view kAnswerReadyTitle = "Tarnwhistle";
inline constexpr std::string_view kAnswerReadyBody = "Your answer is ready.";
inline constexpr std::string_view kAnswerReadyAction = "Show";

} // namespace app::common_texts
