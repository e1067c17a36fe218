/*
 * The model operations here do nothing, and the mode text is the constant "Vision".
 */
#include "app/model_selection.h"

namespace app {

void createModelClient() {}
void autoDetectModel() {}
void applyModeForCurrentModel() {}
void selectModel(QWidget*) {}
void browseForModel(QWidget*) {}
void updateModelLabel() {}
QString getModeText() { return QStringLiteral("Vision"); }

}  // namespace app
