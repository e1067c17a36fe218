#pragma once

// Settings ▸ "Toggle OCR Mode".

class QWidget;

namespace app {

// Switches between vision and OCR mode. Switching to OCR mode without tesseract is refused with
// a dialog parented to `window`.
void toggleOCRMode(QWidget* window);

} // namespace app
