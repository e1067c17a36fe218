#pragma once

#include <QString>
#include <string>

class QWidget;

namespace app {

// Start-up: creates the one model client for the current model.
void createModelClient();
// Start-up: asks the server for its models and picks a suitable one (blocks; see start-up).
void autoDetectModel();
// Start-up: a model without vision starts in OCR mode.
void applyModeForCurrentModel();
void selectModel(QWidget* window);
void browseForModel(QWidget* window);
void updateModelLabel();
QString getModeText();

}  // namespace app
