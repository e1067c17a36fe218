/*
 * Defines the capture actions with empty bodies, so calling one has no effect.
 */
#include "app/capture_flow.h"

namespace app {

void createTextRecognizer() {}
void takeScreenshotAndAnalyze(QWidget*) {}
void analyzeLastScreenshot(QWidget*) {}
void exportScreenshot(QWidget*) {}
void toggleOCRMode(QWidget*) {}

}  // namespace app
