/*
 * The function's body is empty, so calling it shows nothing.
 */
#include "app/transparency_dialog.h"

namespace app {

void showTransparencyDialog(QWidget*) {}

}  // namespace app
