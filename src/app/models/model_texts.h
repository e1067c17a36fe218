/*
 * Display strings, each a constexpr view over a literal, so they cost no start-up work and the
 * header can define them once for the whole program. Callers fill the %s slots in order from a
 * list of values, so the number and order of slots is a contract with the calling code. Some texts
 * carry Markdown, while others go into titles, labels and log lines, where the marks would show as
 * typed. Each view covers a whole literal, so data() ends in a null character, which the menu item
 * for streaming relies on.
 */
#pragma once

#include <string_view>

// What model selection shows, exactly as users see it. "%s" stands for the model name.
namespace app::model_texts {

inline constexpr std::string_view kOllamaRequiredTitle = "Ollama Required";
inline constexpr std::string_view kOllamaRequiredMessage =
    "Please install Ollama first from https://ollama.com/download";

inline constexpr std::string_view kNoModelsFoundTitle = "No Models Found";
// Ends with a blank line, which Markdown needs to keep the heading apart from whatever is appended
// next.
inline constexpr std::string_view kNoModelsAvailableHeading = "## No Models Available\n\n";
inline constexpr std::string_view kSuggestedModelsHeading = "**Suggested Models to Download:**\n\n";
// One list entry per model. The closing newline lets entries be appended back to back: two models
// give two lines without a separator in between.
inline constexpr std::string_view kSuggestedModelLine = "- %s\n";
// The leading newline turns the end of a preceding list entry into a blank line, so Markdown does
// not draw this paragraph into the list.
inline constexpr std::string_view kHowToDownload =
    "\n**To download a model:**\n`ollama pull <model-name>`";

inline constexpr std::string_view kNoModelsTitle = "No Models";

inline constexpr std::string_view kSelectModelTitle = "Select AI Model";
inline constexpr std::string_view kSelectModelLabel = "Select AI Model:";
inline constexpr std::string_view kSelectorPlaceholder = "(Select one)";

inline constexpr std::string_view kVisionSelectedTitle = "Vision Model Selected";
inline constexpr std::string_view kTextSelectedTitle = "Text Model Selected";

inline constexpr std::string_view kModelManagementTitle = "Model Management";

// Two slots, the model first and then the mode. The variant below puts the server between them, so
// the two templates need different value lists.
inline constexpr std::string_view kModelLabel = "Model: %s | Mode: %s";
// The model, the server ("gpu-box:11434") and the mode, for a server other than the local one.
inline constexpr std::string_view kModelLabelWithServer = "Model: %s @ %s | Mode: %s";

// Settings ▸ "Stream Answers" and "Model Server...".
inline constexpr std::string_view kStreamAnswersItem = "Stream Answers";
inline constexpr std::string_view kModelServerItem = "Model Server...";
inline constexpr std::string_view kModelServerTitle = "Model Server";
inline constexpr std::string_view kModelServerLabel = "Model server address:";
// Only a hint for the Ollama kind, shown while the field is empty. It is never read back as a
// value, so an empty field is saved as an empty address.
inline constexpr std::string_view kModelServerPlaceholder = "localhost:11434";
// Names the address in error texts ("The address \"x\" is not a usable ...").
inline constexpr std::string_view kServerAddressSource = "The address";
// OLLAMA_HOST's value.
inline constexpr std::string_view kEnvironmentWins =
    "OLLAMA_HOST is set to \"%s\": while it is set, it is used instead of the address saved "
    "here.";
// Takes the address as typed and trimmed, not the base URL worked out from it.
inline constexpr std::string_view kServerSavedLog = "✓ Model server address saved: %s";

// The address could not be read (the reason names OLLAMA_HOST or the saved address).
inline constexpr std::string_view kServerAddressProblem =
    "## ⚠️ Model Server Address\n\n%s\n\nNothing was sent. Correct the address (or unset the "
    "variable) and restart.";

// Has no slot. Adjacent literals join with nothing between them, so every space or newline at a
// break has to stand inside the quotes.
inline constexpr std::string_view kVisionVsOcrHelp =
    "**📸 Vision vs OCR Mode:**\n- ✅ **Vision models** (llava, llama3.2-vision): Direct image "
    "analysis\n- 🔍 **Text models** (llama3.2, codellama, gemma3, mistral): Auto-enabled OCR "
    "mode\n\n**Recommended Models:**\n- **llava:latest** - Best vision performance\n- "
    "**gemma3:1b** - Fast lightweight text model (auto-OCR)\n- **llama3.2:3b** - Balanced text "
    "model (auto-OCR)\n- **codellama:7b** - Code-focused (auto-OCR)\n\n**Note:** Text-only models "
    "automatically enable OCR mode for screenshot analysis.";

inline constexpr std::string_view kNoModelsMessage =
    "No Ollama models found. Please download a model using:\n\nollama pull llama3.2:3b";

// Plain wording of the switch to a vision model; kVisionModelChanged says the same in Markdown, so
// a change to one usually concerns the other.
inline constexpr std::string_view kVisionSelectedMessage =
    "Now using model: %s\n\nVision mode enabled for direct image analysis.";

inline constexpr std::string_view kVisionModelChanged =
    "## Model Changed\n\n**New Model:** %s\n**Mode:** Vision (📸)\n\nReady for "
    "screenshot analysis!";

inline constexpr std::string_view kTextSelectedMessage =
    "Now using model: %s\n\nOCR mode auto-enabled for text extraction.";

inline constexpr std::string_view kTextModelChanged =
    "## Model Changed\n\n**New Model:** %s\n**Mode:** OCR + Text (🔍)\n\nText "
    "extraction enabled for screenshot analysis!";

// The runs of spaces before each # line up the remarks inside the fenced blocks. The run after
// llava:7b is split over two literals and only lines up once they are joined, so count both parts
// when editing it.
inline constexpr std::string_view kBrowseForModel =
    "## Browse for Model\n\n**Ollama Models Location:**\n\n**Linux:**\n- Models stored in: "
    "`~/.ollama/models`\n- Ollama run as the system service: "
    "`/usr/share/ollama/.ollama/models`\n- `OLLAMA_MODELS`, when set, names the directory "
    "instead\n\n**Download Vision Models "
    "(Recommended):**\n```bash\nollama pull llava:latest           # Best for screenshot "
    "analysis\nollama pull llama3.2-vision:latest # Latest vision model\nollama pull llava:7b      "
    "         # Good balance of speed/quality\n```\n\n**Text-Only Models (Limited for "
    "Tarnwhistle):**\n```bash\nollama pull llama3.2:3b      # Fast text-only\nollama pull "
    "codellama:7b     # Code-focused text-only\nollama pull mistral:7b       # General purpose "
    "text-only\n```\n\n**Model Management:**\n- List models: `ollama list`\n- Remove model: "
    "`ollama rm <model-name>`\n- Update model: `ollama pull <model-name>`\n\n**Performance "
    "Tips:**\n- Smaller models (1b-3b) are faster\n- Larger models (7b+) are more accurate\n- Code "
    "models are optimized for programming tasks";

// Settings ▸ "Answer Length...": the item, the dialog's title and text, each choice's name and
// what it means.
inline constexpr std::string_view kAnswerLengthItem = "Answer Length...";
inline constexpr std::string_view kAnswerLengthTitle = "Answer Length";
inline constexpr std::string_view kAnswerLengthLabel =
    "How long may the model's answers grow? A longer limit takes longer to answer.";
inline constexpr std::string_view kStandardLength = "Standard";
// These figures are the base for kLongLengthNote: 4 x 200 = 800 and 4 x 800 = 3,200. Changing a
// number here makes that text wrong too.
inline constexpr std::string_view kStandardLengthNote =
    "About 200 tokens for a picture, 800 for text.";
inline constexpr std::string_view kLongLength = "Long";
inline constexpr std::string_view kLongLengthNote = "Four times as many: 800 and 3,200 tokens.";
inline constexpr std::string_view kUnlimitedLength = "Unlimited";
inline constexpr std::string_view kUnlimitedLengthNote =
    "No limit: the model stops when it is done or its context is full.";
inline constexpr std::string_view kAnswerLengthLog = "📏 Answer length: %s";

} // namespace app::model_texts
