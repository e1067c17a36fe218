/*
 * Both commands have empty bodies, so calling them changes nothing.
 */
#include "app/file_commands.h"

namespace app {

void openFile(QWidget*) {}
void saveFile(QWidget*) {}

}  // namespace app
