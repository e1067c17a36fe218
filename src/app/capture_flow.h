#pragma once

#include <QString>
#include <string>

class QWidget;

namespace app {

// Start-up: creates the text recogniser.
void createTextRecognizer();
void takeScreenshotAndAnalyze(QWidget* window);
void analyzeLastScreenshot(QWidget* window);
void exportScreenshot(QWidget* window);
void toggleOCRMode(QWidget* window);

}  // namespace app
