#include "app/capture/ocr_toggle.h"

#include <QWidget>

#include "app/capture/capture_texts.h"
#include "app/common/app_state.h"
#include "app/common/dialogs.h"
#include "app/common/output_panel.h"
#include "app/common/text_templates.h"
#include "app/models/model_selection.h"
#include "ocr/text_extractor.h"

namespace app {

void toggleOCRMode(QWidget* window) {
  AppState& s = state();
  if (s.read(&SharedFields::useOCRMode)) {
    s.write(&SharedFields::useOCRMode, false);
    updateModelLabel();
    updateResultsDisplay(toQString(capture_texts::kVisionModeEnabled));
    return;
  }
  // Checked before the switch, so a capture starting meanwhile never sees an OCR mode that is
  // about to be refused.
  if (!ocr::IsTesseractInstalled()) {
    const QString content = toQString(capture_texts::kTesseractNotFoundHeading) +
                            toQString(capture_texts::kOcrModeExplanation);
    showCustomDialog(window, toQString(capture_texts::kOcrDialogTitle), QStringLiteral("Close"),
                     createMarkdownView(content));
    return;
  }
  s.write(&SharedFields::useOCRMode, true);
  updateModelLabel();
  updateResultsDisplay(toQString(capture_texts::kOcrModeEnabled));
}

} // namespace app
