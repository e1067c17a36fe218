/*
 * Collects the wording of the capture flows as constants compiled into the program. Most are
 * Markdown for the output panel; titles, button labels and tooltips are plain text. Values are put
 * in by position, so the order of placeholders in a text is a contract with the code that fills
 * it, and rewording must keep both their number and their order. A few texts are fragments that
 * end openly and need something joined on. Several flows have constants of their own with the same
 * wording, so a change to one does not reach the others.
 */
#pragma once

// What the capture flows show in the output panel and their dialogs, exactly as users see it.
// Placeholders follow printf: fill them with app::fillTemplate.

#include <string_view>

namespace app::capture_texts {

// Where the not-installed texts send the user.
inline constexpr std::string_view kOllamaDownloadUrl = "https://ollama.com/download";
// Belongs behind the open curl command that ends kOllamaInstallation.
inline constexpr std::string_view kOllamaInstallScriptUrl = "https://ollama.com/install.sh";

inline constexpr std::string_view kTakingScreenshot =
    "## 📸 Taking Screenshot...\n\n🔄 Capturing screen and preparing for AI analysis...";

// failedStepText picks among this text and the next two by the step that failed, and fills in the
// error's message.
inline constexpr std::string_view kCaptureFailed = "## ❌ Error\n\nScreenshot capture failed: %v";

inline constexpr std::string_view kFileCreationFailed = "## ❌ Error\n\nFile creation failed: %v";

// Also the text for a step that is neither the capture nor the file creation.
inline constexpr std::string_view kImageEncodingFailed = "## ❌ Error\n\nImage encoding failed: %v";

inline constexpr std::string_view kExtractingText =
    "## 🔍 Extracting Text with OCR...\n\n⚡ Using Tesseract to extract text from screenshot...";

// The longer form with advice; kReanalysisOcrFailed and kAreaOcrFailed show the error alone.
inline constexpr std::string_view kOcrFailed =
    "## ❌ OCR Extraction Failed\n\n**Error:** %v\n\n**Troubleshooting:**\n- Ensure Tesseract is "
    "installed and in PATH\n- Check if image file exists and is readable";

// Takes the confidence, then the length. The doubled percent sign prints one, so "85" from
// wholePercent reads "85%".
inline constexpr std::string_view kTextExtracted =
    "## ✅ Text Extracted!\n\n**OCR Confidence:** %.0f%%\n**Text Length:** %d characters\n\n🤖 "
    "Analyzing extracted text with AI...";

// Ends in "from " with its space, ready for the address to be joined on.
inline constexpr std::string_view kOllamaNotFound =
    "## ⚠️ Ollama Not Found\n\nOllama is not installed. Please install Ollama from ";

inline constexpr std::string_view kAiAnalysisFailed = "## ❌ AI Analysis Failed\n\n**Error:** %v";

// Takes the model, the screenshot and the answer, in that order. The answer comes last, after a
// blank line, so that its own Markdown starts a new block.
inline constexpr std::string_view kAnalysisResults =
    "## 🤖 Analysis Results\n\n**Mode:** OCR Text Extraction ⚡\n**Model:** %s\n**Screenshot:** "
    "%s\n\n%s";

// Has no heading or other markup, unlike the panel texts around it. The extracted text goes first,
// the analysis second.
inline constexpr std::string_view kLastScreenshotContent = "Extracted Text: %s\n\nAI Analysis: %s";

inline constexpr std::string_view kAnalyzingScreenshot =
    "## 🤖 Analyzing Screenshot...\n\n⚡ Sending to AI vision model for analysis...";

// Stops inside a code span: what is joined on must finish the command and supply the closing
// backtick.
inline constexpr std::string_view kOllamaInstallation =
    "\n\n**Installation:**\n- macOS: Download from website\n- Windows: Download from website  \n- "
    "Linux: `curl -fsSL ";

// Needs three values for two facts: the error, then the model's name twice, once for the check and
// once for the pull command.
inline constexpr std::string_view kVisionAnalysisFailed =
    "## ❌ AI Analysis Failed\n\n**Error:** %v\n\n**Troubleshooting:**\n- Check if model '%s' is "
    "installed: `ollama list`\n- Download model: `ollama pull %s`\n- Verify Ollama is running: "
    "`ollama serve`";

// The blank line before the dashes matters: directly under a line of text, Markdown would read
// them as marking that line as a heading.
inline constexpr std::string_view kVisionAnalysisResults =
    "## 🤖 Vision Analysis Results\n\n**Mode:** Direct Image Analysis 📸\n**Model:** "
    "%s\n**Screenshot:** %s\n\n---\n\n%s";

// The user's own question sent with a capture, above the answer in the result.
inline constexpr std::string_view kOwnQuestionAbove = "**Question:** %s\n\n%s";

// A bare phrase without markup or placeholders, describing the picture's content;
// kSelectedAreaContext is the counterpart for an area.
inline constexpr std::string_view kScreenshotContext =
    "A screenshot containing code or technical content";

// Takes the file first and then its size as a plain number of bytes, since the unit is part of the
// text.
inline constexpr std::string_view kImageLoaded =
    "## ✅ Image Loaded!\n\n**File:** %s\n**Size:** %d bytes\n\n🤖 Starting AI analysis...";

inline constexpr std::string_view kImageAnalysisResults =
    "## 🤖 Image Analysis Results\n\n**Model:** %s ⚡\n**File:** %s\n\n---\n\n%s";

// Names two buttons by their labels, so a relabelled button has to be changed here too.
inline constexpr std::string_view kNoScreenshotFound =
    "## ⚠️ No Screenshot Found\n\nPlease take a screenshot first using the '🖥️ Full "
    "Screen' "
    "or '📸 Select Area' button.";

inline constexpr std::string_view kReanalyzingWithOcr =
    "## 🔍 Re-analyzing with OCR...\n\n⚡ Extracting text from previous screenshot...";

inline constexpr std::string_view kReanalysisOcrFailed =
    "## ❌ OCR Extraction Failed\n\n**Error:** %v";

// Takes the same two values in the same order as kTextExtracted.
inline constexpr std::string_view kTextReextracted =
    "## ✅ Text Re-extracted!\n\n**OCR Confidence:** %.0f%%\n**Text Length:** %d "
    "characters\n\n🤖 "
    "Re-analyzing extracted text with AI...";

inline constexpr std::string_view kReanalysisResults =
    "## 🤖 Re-Analysis Results\n\n**Mode:** OCR Text Extraction ⚡\n**Model:** "
    "%s\n**Screenshot:** %s\n\n%s";

inline constexpr std::string_view kReanalyzingVision =
    "## 🔍 Re-analyzing Last Screenshot...\n\n⚡ Processing previous screenshot with AI vision...";

// Same three values and order as kVisionAnalysisResults; just the heading tells the two apart.
inline constexpr std::string_view kVisionReanalysisResults =
    "## 🤖 Vision Re-Analysis Results\n\n**Mode:** Direct Image Analysis 📸\n**Model:** "
    "%s\n**Screenshot:** %s\n\n---\n\n%s";

// Starts in lower case and has no heading, as does kExportEncodingFailed, so it is not a panel
// text in the form of kCaptureFailed.
inline constexpr std::string_view kExportCaptureFailed = "screenshot capture failed: %v";

inline constexpr std::string_view kExportSucceeded = "Screenshot exported successfully!";

// The model names are fixed wording here and do not follow the model that is selected.
inline constexpr std::string_view kVisionModeEnabled =
    "## 📸 Vision Mode ENABLED\n\n**Direct Image Analysis Active:**\n- Screenshots sent directly "
    "to vision-capable models\n- AI can see images, charts, diagrams, and visual content\n- Better "
    "for non-text content analysis\n\n**Requirements:**\n- ⚠️ Requires vision models (llava, "
    "llama3.2-vision)\n- ⚠️ Text-only models won't work in this mode\n\n**Model "
    "Recommendation:** Use llava:latest or llama3.2-vision for best results!";

inline constexpr std::string_view kOcrDialogTitle = "OCR Mode Requires Tesseract";

// The blank line at the end keeps text joined on from running into the heading.
inline constexpr std::string_view kTesseractNotFoundHeading = "## ❌ Tesseract OCR Not Found\n\n";

inline constexpr std::string_view kOcrModeExplanation =
    "**What is OCR Mode?**\n- Extracts text from screenshots using Tesseract OCR\n- Processes text "
    "with any language model (not just vision models)\n- Often faster than vision models for "
    "text-heavy content\n- Supports more model options\n\n**After installing Tesseract, try "
    "toggling OCR mode again.**";

// The counterpart of kVisionModeEnabled for the other mode, likewise without placeholders.
inline constexpr std::string_view kOcrModeEnabled =
    "## 🔍 OCR Mode ENABLED\n\n**Text Extraction Active:**\n- Screenshots will be processed with "
    "Tesseract OCR first\n- Extracted text is sent to language models\n- Works with ANY text model "
    "(not just vision models)\n- Often faster processing for text-heavy "
    "content\n\n**Benefits:**\n- ✅ Works with llama3.2, codellama, mistral, etc.\n- ✅ Faster "
    "processing for text content\n- ✅ More accurate text recognition\n- ✅ Greater model "
    "compatibility\n\n**Model Recommendation:** Switch to a fast text model like llama3.2:3b for "
    "optimal performance!";
inline constexpr std::string_view kExportEncodingFailed = "image encoding failed: %v";
inline constexpr std::string_view kExportDialogTitle = "Screenshot Exported";

// Area selection.
inline constexpr std::string_view kAreaDialogTitle = "Area Selection Warning";
// Quoted word for word in the first step of kAreaWarning; change the two together.
inline constexpr std::string_view kAreaStartButton = "👻 Start Invisible Selection";
inline constexpr std::string_view kAreaCancelButton = "Cancel";
// Worded as a refusal, which is why the dialog stores the opposite of the tick.
inline constexpr std::string_view kAreaWarningOptOut = "Don't show this again";

// OCR analysis without a selected language.
inline constexpr std::string_view kAreaWarning =
    "## 👻 Invisible Area Selection\n\n**⚠️ IMPORTANT:** You won't see any visual feedback "
    "during "
    "selection!\n\n**How it works:**\n1. Click **\"👻 Start Invisible Selection\"** below\n2. "
    "**Drag to "
    "select** the area you want (you won't see selection box)\n3. **Release** to capture that "
    "area\n4. Press **ESC** to cancel if needed\n\n**Tips:**\n• Trust your mouse movements - the "
    "selection is happening\n• Start from top-left, drag to bottom-right\n• The invisible "
    "selection prevents detection during screen sharing\n• Perfect for capturing sensitive content "
    "privately\n\n**Ready to proceed?**";

// The bullets are ordinary characters and not Markdown list markers, so how these lines break
// depends on how the view treats single line breaks.
inline constexpr std::string_view kSelectionActive =
    "## 👻 Invisible Area Selection Active\n\n**Status:** Selection mode "
    "enabled\n\n**Instructions:**\n• **Drag** to select area (invisible - no visual feedback)\n• "
    "**Release** to capture\n• **ESC** to cancel\n\n*Drag now to select your area...*";

// One text serves both endings, Escape and an empty selection, so it names the two as
// alternatives.
inline constexpr std::string_view kSelectionCancelled =
    "## ❌ Selection Cancelled\n\n**Status:** Invisible area selection was cancelled\n\n**What "
    "happened:**\n• You pressed ESC, or\n• No area was selected\n\n**To try again:**\n• Click "
    "**📸 Select Area** button\n• Remember: selection is invisible but still works\n\n*Ready "
    "to "
    "try again when you are.*";

// Select Area on X11 without the helper that does the invisible selection.
inline constexpr std::string_view kAreaHelperMissing =
    "## ❌ Area Selection Unavailable\n\nThe `screencapture` helper was not found, so no area "
    "can be selected.\n\n**How to get it:**\n• It ships beside Tarnwhistle (in "
    "`libexec/tarnwhistle/`): reinstall Tarnwhistle\n• From a source checkout, `make run` builds "
    "it and starts the program with it\n\n*Full Screen still works meanwhile.*";

// Announces success and the start of the analysis at once, so it belongs after the capture and
// before the answer.
inline constexpr std::string_view kAreaCaptured =
    "## 🎯 Area Captured!\n\n✅ Selected area captured successfully!\n🤖 Analyzing with AI...";

inline constexpr std::string_view kExtractingFromSelection =
    "## 🔍 Extracting Text from Selected Area...\n\n⚡ Using Tesseract to extract text from selected "
    "region...";

inline constexpr std::string_view kAreaOcrFailed = "## ❌ OCR Extraction Failed\n\n**Error:** %v";

inline constexpr std::string_view kTextExtractedFromSelection =
    "## ✅ Text Extracted from Selection!\n\n**OCR Confidence:** %.0f%%\n**Text Length:** %d "
    "characters\n\n🤖 Analyzing extracted text with AI...";

inline constexpr std::string_view kAreaAiAnalysisFailed =
    "## ❌ AI Analysis Failed\n\n**Error:** %v";

// Takes two values, the model and the answer; there is no screenshot line as in kAnalysisResults.
inline constexpr std::string_view kSelectedAreaAnalysis =
    "## 🤖 Selected Area Analysis\n\n**Mode:** OCR Text Extraction ⚡\n**Model:** %s\n\n%s";

// The capture line is fixed wording, so this takes two values where kVisionAnalysisResults takes
// three.
inline constexpr std::string_view kSelectedAreaVisionAnalysis =
    "## 🤖 Selected Area Vision Analysis\n\n**Mode:** Direct Image Analysis 📸\n**Model:** "
    "%s\n**Capture:** Interactive selection\n\n---\n\n%s";

inline constexpr std::string_view kSelectedAreaContext =
    "A selected area from a screenshot containing code or technical content";

// Captures on Wayland, which go through the desktop's screenshot portal.
inline constexpr std::string_view kAskingDesktop =
    "## 📸 Taking Screenshot...\n\n🔄 Asking the desktop for a screenshot. The desktop may be "
    "asking you to allow it: answer its dialog, or press **Stop**.";

// Promises that nothing was captured or sent, so it fits a cancel that comes before both.
inline constexpr std::string_view kDesktopCancelled =
    "## ❌ Screenshot Cancelled\n\nThe desktop's screenshot was cancelled: nothing was captured "
    "or sent.";

// The reason lands inside brackets before the full stop, so a short phrase without its own full
// stop reads best.
inline constexpr std::string_view kDesktopFailed =
    "## ❌ Error\n\nScreenshot capture failed: the desktop could not take the screenshot (%v).";

// Takes the reason first and the name of the desktop's backend package second; the latter appears
// in bold as something to install.
inline constexpr std::string_view kNoScreenshotPortal =
    "## ❌ Error\n\nScreenshot capture failed: this Wayland desktop offers no screenshot portal "
    "(%v).\n\nOn Wayland, Tarnwhistle captures the screen through `xdg-desktop-portal` and your "
    "desktop's backend: install **xdg-desktop-portal** and **%v**, then log in again.";

// The value is in minutes: a limit of 120 seconds has to be passed as 2.
inline constexpr std::string_view kDesktopSilent =
    "## ❌ Error\n\nScreenshot capture failed: the desktop did not answer within %v minutes.";

// Reads the same as kCaptureFailed but is a separate constant, so the two can be reworded
// independently.
inline constexpr std::string_view kPictureUnreadable =
    "## ❌ Error\n\nScreenshot capture failed: %v";

// Differs from kSelectionActive in what the user can do: the screen is shown as a still picture,
// Enter captures too, and a right click cancels.
inline constexpr std::string_view kWaylandSelectionActive =
    "## 📸 Area Selection Active\n\n**Instructions:**\n• **Drag** over the still picture of "
    "your "
    "screen to select an area\n• **Release** or press **Enter** to capture it\n• **Esc** or a "
    "**right click** cancels";

inline constexpr std::string_view kWaylandSelectionCancelled =
    "## ❌ Selection Cancelled\n\n**Status:** Area selection was cancelled\n\n**To try "
    "again:**\n• Click **📸 Select Area** button\n\n*Ready to try again when you are.*";

// Settings ▸ "Capture Delay..." and the count before a delayed capture.
inline constexpr std::string_view kCaptureDelayItem = "Capture Delay...";
inline constexpr std::string_view kCaptureDelayTitle = "Capture Delay";
// Ends with a colon because the dialog puts the choices directly below it.
inline constexpr std::string_view kCaptureDelayLabel =
    "How long Full Screen and Select Area wait before capturing, with Tarnwhistle's windows out "
    "of the way, so you can open a menu or a tooltip for the picture:";
// Stands for a delay of 0, which would otherwise read "0 seconds".
inline constexpr std::string_view kCaptureDelayOff = "Off";
// The plural suits the delays on offer, 3, 5 and 10; a delay of one second would read "1 seconds".
inline constexpr std::string_view kCaptureDelaySeconds = "%d seconds";
// Plain text for the tray tooltip. A delay of 3 shows 3, 2 and 1; the count ends without showing
// 0.
inline constexpr std::string_view kCapturingInToolTip = "Capturing in %d…";
// The panel's version of the same count, filled with the same number and redrawn for each second.
inline constexpr std::string_view kCapturingIn =
    "## ⏳ Capturing in %d…\n\nOpen the menu or the tooltip you want in the picture. **Stop** "
    "(or Escape) cancels.";

// Settings ▸ "OCR Language...".
inline constexpr std::string_view kOcrLanguageTitle = "OCR Language";
inline constexpr std::string_view kOcrLanguageLabel =
    "Languages Tesseract reads the screen in (choose one or more):";
inline constexpr std::string_view kOcrLanguageListName = "Installed OCR languages";
inline constexpr std::string_view kOcrLanguagesLoading = "Looking for installed languages...";
// Takes the reason at the end of the sentence, as kOcrLanguagesSaveFailed does, so nothing needs
// to follow it.
inline constexpr std::string_view kOcrLanguagesUnavailable =
    "The installed languages could not be read: %v";
inline constexpr std::string_view kOcrLanguagesSaveFailed =
    "The OCR language could not be saved: %v";

} // namespace app::capture_texts
