#pragma once

#include <QString>
#include <initializer_list>

// What model selection shows, exactly as users see it. "%s" stands for the model name.
namespace app::model_texts {

inline const QString kOllamaRequiredTitle = QStringLiteral("Ollama Required");
inline const QString kOllamaRequiredMessage =
    QStringLiteral("Please install Ollama first from https://ollama.com/download");

inline const QString kNoModelsFoundTitle = QStringLiteral("No Models Found");
inline const QString kNoModelsAvailableHeading = QStringLiteral("## No Models Available\n\n");
inline const QString kSuggestedModelsHeading =
    QStringLiteral("**Suggested Models to Download:**\n\n");
inline const QString kSuggestedModelLine = QStringLiteral("- %s\n");
inline const QString kHowToDownload =
    QStringLiteral("\n**To download a model:**\n`ollama pull <model-name>`");

inline const QString kNoModelsTitle = QStringLiteral("No Models");

inline const QString kSelectModelTitle = QStringLiteral("Select AI Model");
inline const QString kSelectModelLabel = QStringLiteral("Select AI Model:");
inline const QString kSelectorPlaceholder = QStringLiteral("(Select one)");

inline const QString kVisionSelectedTitle = QStringLiteral("Vision Model Selected");
inline const QString kTextSelectedTitle = QStringLiteral("Text Model Selected");

inline const QString kModelManagementTitle = QStringLiteral("Model Management");

inline const QString kModelLabel = QStringLiteral("Model: %s | Mode: %s");

inline const QString kVisionVsOcrHelp = QStringLiteral(
    "**📸 Vision vs OCR Mode:**\n- ✅ **Vision models** (llava, llama3.2-vision): Direct image "
    "analysis\n- 🔍 **Text models** (llama3.2, codellama, gemma3, mistral): Auto-enabled OCR "
    "mode\n\n**Recommended Models:**\n- **llava:latest** - Best vision performance\n- "
    "**gemma3:1b** - Fast lightweight text model (auto-OCR)\n- **llama3.2:3b** - Balanced text "
    "model (auto-OCR)\n- **codellama:7b** - Code-focused (auto-OCR)\n\n**Note:** Text-only models "
    "automatically enable OCR mode for screenshot analysis.");

inline const QString kNoModelsMessage = QStringLiteral(
    "No Ollama models found. Please download a model using:\n\nollama pull llama3.2:3b");

inline const QString kVisionSelectedMessage =
    QStringLiteral("Now using model: %s\n\nVision mode enabled for direct image analysis.");

inline const QString kVisionModelChanged =
    QStringLiteral("## Model Changed\n\n**New Model:** %s\n**Mode:** Vision (📸)\n\nReady for "
                   "screenshot analysis!");

inline const QString kTextSelectedMessage =
    QStringLiteral("Now using model: %s\n\nOCR mode auto-enabled for text extraction.");

inline const QString kTextModelChanged =
    QStringLiteral("## Model Changed\n\n**New Model:** %s\n**Mode:** OCR + Text (🔍)\n\nText "
                   "extraction enabled for screenshot analysis!");

inline const QString kBrowseForModel = QStringLiteral(
    "## Browse for Model\n\n**Ollama Models Location:**\n\n**macOS/Linux:**\n- Models stored in: "
    "`~/.ollama/models`\n\n**Windows:**\n- Models stored in: "
    "`%USERPROFILE%\\.ollama\\models`\n\n**Download Vision Models "
    "(Recommended):**\n```bash\nollama pull llava:latest           # Best for screenshot "
    "analysis\nollama pull llama3.2-vision:latest # Latest vision model\nollama pull llava:7b      "
    "         # Good balance of speed/quality\n```\n\n**Text-Only Models (Limited for "
    "Tarnwhistle):**\n```bash\nollama pull llama3.2:3b      # Fast text-only\nollama pull "
    "codellama:7b     # Code-focused text-only\nollama pull mistral:7b       # General purpose "
    "text-only\n```\n\n**Model Management:**\n- List models: `ollama list`\n- Remove model: "
    "`ollama rm <model-name>`\n- Update model: `ollama pull <model-name>`\n\n**Performance "
    "Tips:**\n- Smaller models (1b-3b) are faster\n- Larger models (7b+) are more accurate\n- Code "
    "models are optimized for programming tasks");

// `text` with its "%s" placeholders replaced by `values` in order. Inserted values are not
// scanned again, so a model name holding "%s" stays as it is.
inline QString fillTemplate(QString text, std::initializer_list<QString> values) {
  qsizetype from = 0;
  for (const QString& value : values) {
    const auto at = text.indexOf(QStringLiteral("%s"), from);
    if (at < 0) {
      break;
    }
    text.replace(at, 2, value);
    from = at + value.size();
  }
  return text;
}

} // namespace app::model_texts
