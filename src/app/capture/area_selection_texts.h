/*
 * Holds the fixed wording of area selection: the dialog's labels, Markdown panels for each stage,
 * the two text prompts and a context line. Texts with placeholders are filled by position, so a
 * placeholder added, dropped or moved needs the same change in the arguments given for it. The
 * rest are complete as they stand.
 */
#pragma once

// What area selection shows and sends, exactly as users and the model see it. Placeholders
// follow printf: fill them with capture_texts::fillTemplate.

#include <string_view>

namespace app::area_texts {

inline constexpr std::string_view kDialogTitle = "Area Selection Warning";
inline constexpr std::string_view kDismissText = "Close";
inline constexpr std::string_view kStartButton = "👻 Start Invisible Selection";
inline constexpr std::string_view kCancelButton = "Cancel";

// OCR analysis with a selected language: the language name in all six places.
inline constexpr std::string_view kAreaLanguagePrompt =
    "IMPORTANT: Respond in %s programming language only.\n\nAnalyze this text and provide a "
    "complete %s solution with detailed explanations and comprehensive "
    "comments.\n\nRequirements:\n1. Write clean, well-commented %s code ONLY\n2. Add detailed "
    "comments explaining each section  \n3. Provide step-by-step explanations\n4. Use %s best "
    "practices and proper formatting\n5. CRITICAL: Use %s syntax and conventions "
    "exclusively\n\nIMPORTANT: Do not include any summary section. Only provide the explanation "
    "once. Do not duplicate content.\n\nProvide a complete, production-ready %s solution with "
    "thorough documentation.";

// OCR analysis without a selected language.
inline constexpr std::string_view kAreaGeneralPrompt =
    "Analyze this text and provide a helpful solution with explanations and comments. If it "
    "contains code problems, solve them step by step.";

inline constexpr std::string_view kWarning =
    "## 👻 Invisible Area Selection\n\n**⚠️ IMPORTANT:** You won't see any visual feedback "
    "during "
    "selection!\n\n**How it works:**\n1. Click **\"Start Selection\"** below\n2. **Drag to "
    "select** the area you want (you won't see selection box)\n3. **Release** to capture that "
    "area\n4. Press **ESC** to cancel if needed\n\n**Tips:**\n• Trust your mouse movements - the "
    "selection is happening\n• Start from top-left, drag to bottom-right\n• The invisible "
    "selection prevents detection during screen sharing\n• Perfect for capturing sensitive content "
    "privately\n\n**Ready to proceed?**";

inline constexpr std::string_view kSelectionActive =
    "## 👻 Invisible Area Selection Active\n\n**Status:** Selection mode "
    "enabled\n\n**Instructions:**\n• **Drag** to select area (invisible - no visual feedback)\n• "
    "**Release** to capture\n• **ESC** to cancel\n\n*Drag now to select your area...*";

// A cancel is known only by the absence of a capture file, which cannot tell Escape from an empty
// selection, so the text names both causes.
inline constexpr std::string_view kSelectionCancelled =
    "## ❌ Selection Cancelled\n\n**Status:** Invisible area selection was cancelled\n\n**What "
    "happened:**\n• You pressed ESC, or\n• No area was selected\n\n**To try again:**\n• Click "
    "**📸 Select Area** button\n• Remember: selection is invisible but still works\n\n*Ready "
    "to "
    "try again when you are.*";

inline constexpr std::string_view kAreaCaptured =
    "## 🎯 Area Captured!\n\n✅ Selected area captured successfully!\n🤖 Analyzing with AI...";

inline constexpr std::string_view kExtractingFromSelection =
    "## 🔍 Extracting Text from Selected Area...\n\n⚡ Using Tesseract to extract text from selected "
    "region...";

// %v is not a C printf conversion, so this needs fillTemplate rather than a standard formatting
// call.
inline constexpr std::string_view kAreaOcrFailed = "## ❌ OCR Extraction Failed\n\n**Error:** %v";

inline constexpr std::string_view kTextExtractedFromSelection =
    "## ✅ Text Extracted from Selection!\n\n**OCR Confidence:** %.0f%%\n**Text Length:** %d "
    "characters\n\n🤖 Analyzing extracted text with AI...";

inline constexpr std::string_view kAreaAiAnalysisFailed =
    "## ❌ AI Analysis Failed\n\n**Error:** %v";

// Two slots, the model and then the answer. An analysis kind using this must leave resultNamesFile
// off, or the file name would land in the answer's place.
inline constexpr std::string_view kSelectedAreaAnalysis =
    "## 🤖 Selected Area Analysis\n\n**Mode:** OCR Text Extraction ⚡\n**Model:** %s\n\n%s";

// Takes the same two arguments; the capture line is fixed text where other results may name a
// file. The blank line before the dashes matters: without it Markdown would turn the capture line
// into a heading.
inline constexpr std::string_view kSelectedAreaVisionAnalysis =
    "## 🤖 Selected Area Vision Analysis\n\n**Mode:** Direct Image Analysis 📸\n**Model:** "
    "%s\n**Capture:** Interactive selection\n\n---\n\n%s";

// Deliberately general wording: direct image analysis extracts no text that could describe the
// area more closely.
inline constexpr std::string_view kSelectedAreaContext =
    "A selected area from a screenshot containing code or technical content";

} // namespace app::area_texts
