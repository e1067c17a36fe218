#include "formatting/smart_layout.h"

#include <string>

#include "formatting/code_blocks.h"
#include "formatting/text_utils.h"

namespace formatting {
namespace {

// "javascript" -> "Javascript". Tags are runs of ASCII word characters, so only the first
// character can start a word.
std::string titleCase(std::string_view language) {
  std::string result(language);
  if (!result.empty() && result[0] >= 'a' && result[0] <= 'z') {
    result[0] = static_cast<char>(result[0] - 'a' + 'A');
  }
  return result;
}

} // namespace

SmartLayout NewSmartLayout() {
  return SmartLayout{};
}

std::string enhanceMarkdownFormatting(std::string_view response) {
  const ParsedContent parsed = ParseAIResponse(response);
  const std::size_t blockCount = parsed.CodeBlocks.size();

  std::string document;
  // Numbering adds a few bytes per line; the headings a few dozen per block.
  document.reserve(response.size() + response.size() / 4 + 128 * blockCount + 64);
  document += "# 🤖 AI Solution\n\n";
  if (!parsed.Introduction.empty()) {
    document += "## 💡 Analysis\n\n";
    document += parsed.Introduction;
    document += "\n\n";
  }

  for (std::size_t index = 0; index < blockCount; ++index) {
    const CodeBlock& block = parsed.CodeBlocks[index];
    if (blockCount > 1) {
      document +=
          "## 📄 Solution " + std::to_string(index + 1) + " (" + titleCase(block.Language) + ")\n\n";
    } else {
      document += "## 📄 Solution\n\n";
    }
    document += "**Language:** " + text::AsciiUpper(block.Language) + " | **Lines:** " +
                std::to_string(block.LineCount) + "\n\n";
    document += "```";
    document += block.Language;
    document += '\n';
    document += addLineNumbers(block.Code);
    document += "\n```\n\n";
    if (!block.Explanation.empty()) {
      document += "### 📝 Explanation\n\n";
      document += block.Explanation;
      document += "\n\n";
    }
  }
  return document;
}

std::string FormatAIResponseWithSmartLayout(std::string_view response, const QWidget* /*window*/) {
  return enhanceMarkdownFormatting(response);
}

std::string_view SampleAnswer() {
  return "Here's a Python solution:\n"
         "\n"
         "```python\n"
         "def fibonacci(n):\n"
         "    \"\"\"Calculate fibonacci number\"\"\"\n"
         "    if n <= 1:\n"
         "        return n\n"
         "    return fibonacci(n-1) + fibonacci(n-2)\n"
         "\n"
         "# Test the function\n"
         "result = fibonacci(10)\n"
         "print(f\"Fibonacci(10) = {result}\")\n"
         "```\n"
         "\n"
         "This uses recursion to calculate fibonacci numbers.";
}

} // namespace formatting
