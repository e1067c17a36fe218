#pragma once

// Settings ▸ "OCR Language...": which of tesseract's installed languages the text recognition
// reads with.

class QWidget;

namespace app {

// Opens the dialog (window-modal, returns at once). It lists the installed languages once
// tesseract has named them, with the current choice checked; OK keeps the checked ones.
void showOcrLanguageDialog(QWidget* window);

} // namespace app
