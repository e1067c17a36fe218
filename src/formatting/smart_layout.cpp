#include "formatting/smart_layout.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "formatting/code_blocks.h"
#include "formatting/markdown_escape.h"
#include "formatting/text_utils.h"

namespace formatting {
namespace {

// Letters, digits and underscores (and any non-ASCII byte) continue a word; anything else
// separates words.
bool continuesWord(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x80 || std::isalnum(byte) != 0 || c == '_';
}

// Title case of each word: "javascript" -> "Javascript", "objective-c" -> "Objective-C",
// "shell-session" -> "Shell-Session".
std::string titleCase(std::string_view language) {
  std::string result(language);
  for (std::size_t i = 0; i < result.size(); ++i) {
    const bool startsWord = i == 0 || !continuesWord(result[i - 1]);
    if (startsWord && result[i] >= 'a' && result[i] <= 'z') {
      result[i] = static_cast<char>(result[i] - 'a' + 'A');
    }
  }
  return result;
}

bool isWordText(std::string_view text) {
  return std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Tags of word characters go in as they are; any other tag ("c++", "c#", or a hostile one) is
// escaped so that it shows as written in the headings.
std::string asText(const std::string& language) {
  return isWordText(language) ? language : escapeMarkdown(language);
}

// " │ ": a space, the bar (one character), a space.
constexpr std::size_t kGutterSeparatorLength = 3;

} // namespace

SmartLayout NewSmartLayout() {
  return SmartLayout{};
}

RenderedAnswer renderAnswer(std::string_view response) {
  const ParsedContent parsed = ParseAIResponse(response);
  const std::size_t blockCount = parsed.CodeBlocks.size();

  RenderedAnswer rendered;
  rendered.CodeBlocks.reserve(blockCount);
  std::string& document = rendered.Markdown;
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
      document += "## 📄 Solution " + std::to_string(index + 1) + " (" +
                  asText(titleCase(block.Language)) + ")\n\n";
    } else {
      document += "## 📄 Solution\n\n";
    }
    document += "**Language:** " + asText(text::AsciiUpper(block.Language)) + " | **Lines:** " +
                std::to_string(block.LineCount) + "\n\n";
    // Numbered lines never start with a fence, so three characters always suffice; a tag with a
    // backtick (possible after a tilde fence) could not follow backticks.
    const std::string_view fence = block.Language.find('`') == std::string::npos ? "```" : "~~~";
    document += fence;
    document += block.Language;
    document += '\n';
    document += addLineNumbers(block.Code);
    document += '\n';
    document += fence;
    document += "\n\n";
    rendered.CodeBlocks.push_back(
        {block.Code, block.Language, static_cast<std::size_t>(block.LineCount),
         std::to_string(block.LineCount).size() + kGutterSeparatorLength});
    if (!block.Explanation.empty()) {
      document += "### 📝 Explanation\n\n";
      document += block.Explanation;
      document += "\n\n";
    }
  }
  return rendered;
}

std::string enhanceMarkdownFormatting(std::string_view response) {
  return renderAnswer(response).Markdown;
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
