/*
 * Compares the Markdown built from an AI answer with the expected document as whole strings, so a
 * changed blank line, escape or heading level fails a test. A table pairs raw answers with
 * finished documents, and one parameterised test body runs each pair through
 * enhanceMarkdownFormatting. A separate test sends the built-in sample answer through
 * FormatAIResponseWithSmartLayout and expects the same kind of document from it.
 */
#include <gtest/gtest.h>

#include <string>

#include "formatting/smart_layout.h"

using formatting::enhanceMarkdownFormatting;

namespace {

// Each expected document starts with this heading, even the one for an empty answer, so the cases
// below spell out just what follows it.
constexpr char kTop[] = "# 🤖 AI Solution\n\n";

struct DocumentCase {
  // Shown through PrintTo in test output. The test names themselves end in an index, since the
  // suite is instantiated without a name generator.
  const char* name;
  std::string answer;
  std::string document;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DocumentCase. Without it a failing case would be described by a dump of the struct's bytes.
void PrintTo(const DocumentCase& c, std::ostream* out) {
  *out << c.name;
}

class EnhanceMarkdownTest : public testing::TestWithParam<DocumentCase> {};

TEST_P(EnhanceMarkdownTest, RendersTheDocumentByteForByte) {
  EXPECT_EQ(enhanceMarkdownFormatting(GetParam().answer), GetParam().document);
}

// Text before the first block goes under Analysis, and text after a block under Explanation. One
// block is headed plain "Solution"; with two, each gets a number and its language. A hyphen in a
// tag is escaped in headings and in the language line but not in the fence, where it would show as
// a backslash. The newline before a fence is not kept as content: "Intro\n" ends in two newlines,
// while prose without any block keeps its own newline and ends in three.
INSTANTIATE_TEST_SUITE_P(
    Shapes, EnhanceMarkdownTest,
    testing::Values(
        DocumentCase{"EmptyAnswerGivesOnlyTheTopHeading", "", kTop},
        DocumentCase{"ProseIsShownWholeUnderAnalysis", "Plain prose  \n",
                     std::string(kTop) + "## 💡 Analysis\n\nPlain prose  \n\n\n"},
        DocumentCase{"SingleOneLineBlock", "```python\nprint(\"hi\")\n```",
                     std::string(kTop) + "## 📄 Solution\n\n"
                                         "**Language:** PYTHON | **Lines:** 1\n\n"
                                         "```python\n1 │ print(\"hi\")\n```\n\n"},
        DocumentCase{"LeadingFenceAfterWhiteSpaceHasNoAnalysis", " \n```js\nx\n```\nAfter",
                     std::string(kTop) + "## 📄 Solution\n\n"
                                         "**Language:** JS | **Lines:** 1\n\n"
                                         "```js\n1 │ x\n```\n\n"
                                         "### 📝 Explanation\n\nAfter\n\n"},
        DocumentCase{"SeveralBlocksAreNumberedWithTitleCaseLanguages",
                     "Intro\n```python\nx=1\n```\nBetween\n```sql\nSELECT 1\nFROM t\n```\nEnd",
                     std::string(kTop) + "## 💡 Analysis\n\nIntro\n\n"
                                         "## 📄 Solution 1 (Python)\n\n"
                                         "**Language:** PYTHON | **Lines:** 1\n\n"
                                         "```python\n1 │ x=1\n```\n\n"
                                         "### 📝 Explanation\n\nBetween\n\n"
                                         "## 📄 Solution 2 (Sql)\n\n"
                                         "**Language:** SQL | **Lines:** 2\n\n"
                                         "```sql\n1 │ SELECT 1\n2 │ FROM t\n```\n\n"
                                         "### 📝 Explanation\n\nEnd\n\n"},
        DocumentCase{"EveryWordOfATagIsTitleCased",
                     "```objective-c\nx\n```\n```shell-session\n$ ls\n```",
                     std::string(kTop) + "## 📄 Solution 1 (Objective\\-C)\n\n"
                                         "**Language:** OBJECTIVE\\-C | **Lines:** 1\n\n"
                                         "```objective-c\n1 │ x\n```\n\n"
                                         "## 📄 Solution 2 (Shell\\-Session)\n\n"
                                         "**Language:** SHELL\\-SESSION | **Lines:** 1\n\n"
                                         "```shell-session\n1 │ $ ls\n```\n\n"},
        DocumentCase{"UnknownTagIsFencedSummarisedAndHeadedAsWritten",
                     "```cpp\nint x;\n```\n```cpp\nint y;\n```",
                     std::string(kTop) + "## 📄 Solution 1 (Cpp)\n\n"
                                         "**Language:** CPP | **Lines:** 1\n\n"
                                         "```cpp\n1 │ int x;\n```\n\n"
                                         "## 📄 Solution 2 (Cpp)\n\n"
                                         "**Language:** CPP | **Lines:** 1\n\n"
                                         "```cpp\n1 │ int y;\n```\n\n"}));

TEST(EnhanceMarkdown, PreviewSampleShowsNineNumberedPythonLines) {
  // The blank sixth line of the code is counted and numbered too, which leaves a space after its
  // bar. The sample holds one block, so its heading carries neither number nor language.
  const std::string expected = std::string(kTop) +
                               "## 💡 Analysis\n\nHere's a Python solution:\n\n"
                               "## 📄 Solution\n\n"
                               "**Language:** PYTHON | **Lines:** 9\n\n"
                               "```python\n"
                               "1 │ def fibonacci(n):\n"
                               "2 │     \"\"\"Calculate fibonacci number\"\"\"\n"
                               "3 │     if n <= 1:\n"
                               "4 │         return n\n"
                               "5 │     return fibonacci(n-1) + fibonacci(n-2)\n"
                               "6 │ \n"
                               "7 │ # Test the function\n"
                               "8 │ result = fibonacci(10)\n"
                               "9 │ print(f\"Fibonacci(10) = {result}\")\n"
                               "```\n\n"
                               "### 📝 Explanation\n\n"
                               "This uses recursion to calculate fibonacci numbers.\n\n";
  EXPECT_EQ(formatting::FormatAIResponseWithSmartLayout(formatting::SampleAnswer(), nullptr),
            expected);
}

} // namespace
