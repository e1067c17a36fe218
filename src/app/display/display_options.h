#pragma once

#include <QString>
#include <string>

class QWidget;

namespace app {

// Turns a model's raw answer into the Markdown document of the text-recognition paths: the fixed
// top heading, the introduction under "Analysis" and every code block as a numbered "Solution"
// section. Pure text work: safe to call from a background task.
std::string formatCodeResponse(const std::string& response);

// Opens the "Code Formatting Settings" dialog on `window` without waiting for it to close.
void showFormattingOptions(QWidget* window);

} // namespace app
