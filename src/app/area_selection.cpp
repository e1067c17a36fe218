/*
 * Returns at once from the screenshot call, ignoring the widget passed.
 */
#include "app/area_selection.h"

namespace app {

void takeInteractiveScreenshot(QWidget*) {}

}  // namespace app
