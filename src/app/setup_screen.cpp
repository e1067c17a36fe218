/*
 * Reports no tool as missing and completes setup at once, synchronously.
 */
#include "app/setup_screen.h"

namespace app {

bool requiredToolsMissing() { return false; }

void showSetupScreen(QApplication*, QMainWindow*, std::function<void()> onComplete) {
  onComplete();
}

}  // namespace app
