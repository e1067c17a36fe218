#include "app/code_formatting.h"

namespace app {

void showFormattingOptions(QWidget*) {}

}  // namespace app
