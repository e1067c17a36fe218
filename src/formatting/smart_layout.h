#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

// A code block as the formatted document shows it: each of its displayed lines is a gutter of
// GutterWidth characters (right-aligned number and " │ ") followed by the line of Code with the
// same index. Code is the block exactly as the model wrote it, for copying.
struct RenderedCodeBlock {
  std::string Code;
  std::string Language;
  std::size_t LineCount = 0;
  std::size_t GutterWidth = 0; // in characters (the separator's bar is one)
};

// The formatted document of an answer, with its code blocks in the order it shows them.
struct RenderedAnswer {
  std::string Markdown;
  std::vector<RenderedCodeBlock> CodeBlocks;
};

RenderedAnswer renderAnswer(std::string_view response);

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
