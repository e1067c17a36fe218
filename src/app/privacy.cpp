#include "app/privacy.h"

namespace app {

void createStealthManager(QWidget*) {}
void setupScreenSharingProtection(QWidget*) {}
void showPermissionDialog(QWidget*) {}
void togglePrivacyMode(QWidget*) {}
void toggleAdvancedStealth(QWidget*) {}
void toggleZoomProtection(QWidget*) {}

}  // namespace app
