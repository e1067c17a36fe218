#include "app/update_dialogs.h"

namespace app {

void checkForUpdates(QWidget*) {}

}  // namespace app
