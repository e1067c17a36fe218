#pragma once

#include <string>
#include <string_view>

#include "formatting/syntax_highlighter.h"

class QWidget;

namespace formatting {

// The display choices of the open "Code Formatting Settings" dialog. The record lives and dies
// with that dialog; the renderer below reads none of it.
struct SmartLayout {
  LayoutMode Mode = LayoutSingle;
  bool ShowLineNumbers = true;
  bool ShowCopyButtons = true;
  bool ShowExportButtons = true;
  bool DarkTheme = true;
  double SplitRatio = 0.6;
};

SmartLayout NewSmartLayout();

// The Markdown document shown for an answer: "# 🤖 AI Solution", the introduction under
// "## 💡 Analysis", then one "## 📄 Solution" section per code block with its language, line
// count, numbered code and explanation.
std::string enhanceMarkdownFormatting(std::string_view response);

// The formatter's entry with the window it renders for. The window does not change the result,
// so any pointer (or none) may be passed, from any thread.
std::string FormatAIResponseWithSmartLayout(std::string_view response, const QWidget* window);

// The answer the display options dialog previews: a short Python fibonacci solution.
std::string_view SampleAnswer();

} // namespace formatting
