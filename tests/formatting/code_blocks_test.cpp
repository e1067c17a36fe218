/*
 * Pins exact results for the functions that split an answer into blocks, name a block's language
 * and title, and number its code. Parsing is driven by tables: a ParseCase row goes through one
 * parameterized body that parses the answer and compares the introduction and then the blocks in
 * order, so a new case needs only a new row. Detection and titles are also called directly, which
 * reaches inputs that the parser's lowering of tags would hide, such as the language "Python".
 * Numbering is checked on short literals and on generated texts of 10 and 100 lines, where the
 * number column grows wider. The tests share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formatting/code_blocks.h"
#include "formatting/syntax_highlighter.h"

using namespace std::string_literals;
using formatting::ParseAIResponse;

namespace {

// What one parsed block must hold, listed in the order the table rows fill it. An untagged fence
// still expects a language, since detection supplies one and falls back to "text".
struct ExpectedBlock {
  std::string language;
  std::string code;
  // One more than the line feeds in `code`: "a\n~~~\nb" has two and counts 3, and an empty body
  // counts 1, not 0.
  std::int64_t lines;
  std::string title;
  // The trimmed text from the end of this block to the start of the next one, or to the end of the
  // answer. White space alone gives an empty string.
  std::string explanation;
};

// One row of the parsing tables. The answer and the expected texts are std::string because one row
// contains NUL bytes, written with the `s` suffix; a const char* would end at the first of them.
struct ParseCase {
  const char* name;
  std::string answer;
  // Trimmed text before the first block, or the whole answer untrimmed when there is no block: "
  // Just prose.\n" keeps both its spaces and its line feed.
  std::string introduction;
  std::vector<ExpectedBlock> blocks;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// ParseCase. Without it a failing row would be printed as raw bytes instead of its name.
void PrintTo(const ParseCase& c, std::ostream* out) {
  *out << c.name;
}

// Carries only the row. Both instantiations below run the same test body, so a change to that body
// affects the two tables alike.
class ParseAIResponseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseAIResponseTest, SplitsAnswerIntoIntroductionAndBlocks) {
  const ParseCase& c = GetParam();
  const formatting::ParsedContent parsed = ParseAIResponse(c.answer);

  EXPECT_EQ(parsed.Introduction, c.introduction);
  // Text after a block belongs to that block's own Explanation, so these two answer-level fields
  // stay empty whatever the row holds.
  EXPECT_EQ(parsed.Explanation, "");
  EXPECT_EQ(parsed.Conclusion, "");
  // Must be an ASSERT: the loop indexes the parsed blocks by the expected count, and going on
  // after a mismatch could read past their end.
  ASSERT_EQ(parsed.CodeBlocks.size(), c.blocks.size());
  for (std::size_t i = 0; i < c.blocks.size(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i));
    const formatting::CodeBlock& block = parsed.CodeBlocks[i];
    EXPECT_EQ(block.Language, c.blocks[i].language);
    EXPECT_EQ(block.Code, c.blocks[i].code);
    EXPECT_EQ(block.LineCount, c.blocks[i].lines);
    EXPECT_EQ(block.Title, c.blocks[i].title);
    EXPECT_EQ(block.Explanation, c.blocks[i].explanation);
    // Holds for empty and untagged blocks too, which is why the rows have no column for it.
    EXPECT_TRUE(block.HasNumbers);
  }
}

// Answers the earlier rule (three backticks anywhere, a tag of word characters) already split
// correctly: their documents must not change.
INSTANTIATE_TEST_SUITE_P(
    UnchangedCases, ParseAIResponseTest,
    testing::Values(
        ParseCase{"NoFenceKeepsAnswerUntrimmed", "  Just prose.\n", "  Just prose.\n", {}},
        ParseCase{"EmptyAnswer", "", "", {}},
        ParseCase{"UnclosedFenceIsNoBlock",
                  "Intro\n```python\nprint(1)\n",
                  "Intro\n```python\nprint(1)\n",
                  {}},
        ParseCase{"CapitalTagIsLowered",
                  "Here:\n```Python\nprint(1)\n```",
                  "Here:",
                  {{"python", "print(1)", 1, "Python Solution", ""}}},
        ParseCase{"UnknownTagIsKeptWithoutDetection",
                  "```py\ndef f(): pass\n```",
                  "",
                  {{"py", "def f(): pass", 1, "Code", ""}}},
        ParseCase{"ImportMakesAnUntaggedBlockPython",
                  "```\nimport java.util.List;\nclass A {}\n```",
                  "",
                  {{"python", "import java.util.List;\nclass A {}", 2, "Python Class", ""}}},
        ParseCase{"EmptyBlock", "```\n```", "", {{"text", "", 1, "Code", ""}}},
        ParseCase{"BlankLinesAroundCodeGo",
                  "```go\n\n\nfunc main() {}\n\n```",
                  "",
                  {{"go", "func main() {}", 1, "Go Function", ""}}},
        ParseCase{"WhiteSpaceBetweenBlocksLeavesNoExplanation",
                  "Intro\n```go\nfunc main() {}\n```\n  \n```sql\nSELECT 1\n```\nAfter text\n",
                  "Intro",
                  {{"go", "func main() {}", 1, "Go Function", ""},
                   {"sql", "SELECT 1", 1, "SQL Query", "After text"}}},
        ParseCase{"TextBetweenBlocksBelongsToTheFirst",
                  "```a\n1\n```\nBetween\n```b\n2\n```",
                  "",
                  {{"a", "1", 1, "Code", "Between"}, {"b", "2", 1, "Code", ""}}},
        ParseCase{"LaterLinesKeepTheirIndentation",
                  "```python\ndef f():\n    return 1\n```",
                  "",
                  {{"python", "def f():\n    return 1", 2, "Python Function", ""}}},
        ParseCase{"UnicodeSpacesAreTrimmed",
                  "\u00A0Intro\u3000\n```x\ny\n```\n\u2003Tail\u00A0",
                  "Intro",
                  {{"x", "y", 1, "Code", "Tail"}}},
        ParseCase{"InvalidUtf8AndNulBytesPassThrough",
                  "A\xff\n```\n\xfe\0\n\xc3\n```\n\xe2\x80"s,
                  "A\xff",
                  {{"text", "\xfe\0\n\xc3"s, 2, "Code", "\xe2\x80"}}}));

// Answers the earlier rule garbled, split as CommonMark reads their fences.
INSTANTIATE_TEST_SUITE_P(
    FenceCases, ParseAIResponseTest,
    testing::Values(
        ParseCase{"LongerFenceHoldsAShorterOne",
                  "Write:\n````markdown\n```python\nprint(1)\n```\n````\nDone.",
                  "Write:",
                  {{"markdown", "```python\nprint(1)\n```", 3, "Code", "Done."}}},
        ParseCase{"StrayFenceInProseIsText",
                  "Use ``` for code.\n```sh\nls\n```",
                  "Use ``` for code.",
                  {{"sh", "ls", 1, "Code", ""}}},
        ParseCase{"InlineTripleBackticksAreNoFence",
                  "```a```\ntext ```python\nunclosed",
                  "```a```\ntext ```python\nunclosed",
                  {}},
        ParseCase{"TildeFence",
                  "~~~python\nx = 1\n~~~",
                  "",
                  {{"python", "x = 1", 1, "Python Solution", ""}}},
        ParseCase{"TildesDoNotCloseBackticks",
                  "```\na\n~~~\nb\n```",
                  "",
                  {{"text", "a\n~~~\nb", 3, "Code", ""}}},
        ParseCase{"ShorterFenceDoesNotClose",
                  "````\na\n```\n`````\nafter",
                  "",
                  {{"text", "a\n```", 2, "Code", "after"}}},
        ParseCase{"ClosingFenceTakesNoInfo",
                  "```\na\n```python\n```",
                  "",
                  {{"text", "a\n```python", 2, "Code", ""}}},
        ParseCase{"CppTagIsWhole",
                  "```c++\nint main() {}\n```",
                  "",
                  {{"c++", "int main() {}", 1, "Code", ""}}},
        ParseCase{"CSharpTagIsWhole",
                  "```C#\nvar x = 1;\n```",
                  "",
                  {{"c#", "var x = 1;", 1, "Code", ""}}},
        ParseCase{"ObjectiveCTagIsWhole",
                  "```objective-c\n@end\n```",
                  "",
                  {{"objective-c", "@end", 1, "Code", ""}}},
        ParseCase{"InfoStringIsTrimmedAndCutAtTheFirstWord",
                  "``` python title=\"x.py\"\nx = 1\n```",
                  "",
                  {{"python", "x = 1", 1, "Python Solution", ""}}},
        ParseCase{"IndentedFenceDedentsItsLines",
                  "1. Run:\n   ```sh\n   make\n     make install\n   ```",
                  "1. Run:",
                  {{"sh", "make\n  make install", 2, "Code", ""}}},
        ParseCase{"FourSpacesAreNoFence", "    ```\n    x\n    ```", "    ```\n    x\n    ```", {}},
        ParseCase{"FirstLineKeepsItsIndentation",
                  "```\n    def f():\n        return 1\n```",
                  "",
                  {{"python", "    def f():\n        return 1", 2, "Python Function", ""}}},
        ParseCase{"CrlfLinesKeepTheirCarriageReturns",
                  "```python\r\n    x = 1\r\n    y = 2\r\n```\r\nDone\r\n",
                  "",
                  {{"python", "    x = 1\r\n    y = 2", 2, "Python Solution", "Done"}}},
        ParseCase{"UnclosedFenceAfterABlockStaysInItsExplanation",
                  "```a\n1\n```\ntext\n~~~\nnever closed",
                  "",
                  {{"a", "1", 1, "Code", "text\n~~~\nnever closed"}}},
        ParseCase{"SixBackticksOpenAFenceThatNeverCloses", "``````", "``````", {}}));

struct DetectCase {
  const char* code;
  const char* language;
};

// The rows fix both the order of the families and the loose matching. "x := 1; y => 2" contains a
// Go mark and a JavaScript mark and gives "javascript", so JavaScript is tried before Go; Python
// is tried before JavaScript in the same way. Letter case is ignored, as CONSOLE.LOG shows. Braces
// without a colon, as in "{ a }", are not enough for "json". Reordering the families or adding a
// substring to an early one can change the answer for code that a later one used to get.
TEST(DetectLanguage, FirstFamilyWithAnyPlainSubstringWins) {
  const DetectCase cases[] = {
      {"import os", "python"},
      {"undef x", "python"}, // no word boundaries
      {"x = Self.value", "python"},
      {"const f = () => 1; import x", "python"}, // order beats everything else
      {"let f = (a) => a", "javascript"},
      {"x := 1; y => 2", "javascript"},
      {"CONSOLE.LOG('hi')", "javascript"},
      {"package main", "go"},
      {"x := 1", "go"},
      {"SELECT * FROM t", "sql"},
      {"update users set a=1", "sql"},
      {"{\"a\": 1}", "json"},
      {"{ a: 1 }", "json"},
      {"{ a }", "text"},
      {"plain words", "text"},
      {"", "text"},
  };
  for (const DetectCase& c : cases) {
    // The rows have no names, so the code itself identifies the one that failed.
    EXPECT_EQ(formatting::DetectLanguage(c.code), c.language) << c.code;
  }
}

// The language selects a group of rules and the code then picks a title within it, with a general
// title when no rule matches: Go code "type T int" has no struct and becomes "Go Solution". Code
// is matched without regard to case ("DEF f():"), but the language is not, so callers must pass it
// in lower case as the parser does.
TEST(GenerateCodeTitle, FirstMatchingRuleGivesTheTitle) {
  const struct {
    const char* language;
    const char* code;
    const char* title;
  } cases[] = {
      {"go", "func main() {}", "Go Function"},
      {"go", "type T struct{}", "Go Struct"},
      {"go", "type T int", "Go Solution"},
      {"sql", "SELECT 1", "SQL Query"},
      {"sql", "CREATE TABLE t", "SQL Schema"},
      {"sql", "DROP TABLE t", "SQL Statement"},
      {"json", "whatever", "JSON Data"},
      {"python", "DEF f():", "Python Function"},
      {"python", "class A:", "Python Class"},
      {"python", "x = 1", "Python Solution"},
      {"javascript", "function f() {}", "JavaScript Function"},
      {"javascript", "x => x", "JavaScript Function"},
      {"javascript", "class A {}", "JavaScript Class"},
      {"javascript", "x", "JavaScript Solution"},
      {"cpp", "int main() {}", "Code"},
      {"Python", "def f():", "Code"}, // languages compare exactly
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatting::generateCodeTitle(c.language, c.code), c.title)
        << c.language << ": " << c.code;
  }
}

// Builds "l1\nl2\n" and so on up to `count`, so the text of a line repeats its number and a
// shifted gutter shows at once.
std::string numberedLines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    // The last line gets no line feed. With one, addLineNumbers would number an extra empty line,
    // and ten lines would end at 11.
    text += "l" + std::to_string(i) + (i < count ? "\n" : "");
  }
  return text;
}

// The number column is as wide as the highest line number, so the line count must be known before
// the first line is written.
TEST(AddLineNumbers, RightAlignsNumbersAndEndsWithoutLineFeed) {
  // Empty text is still one line, in agreement with the line count of 1 that an empty block has.
  EXPECT_EQ(formatting::addLineNumbers(""), "1 │ ");
  EXPECT_EQ(formatting::addLineNumbers("a\nb"), "1 │ a\n2 │ b");
  // A line feed at the end opens a further, empty line, which gets its own number; the result
  // therefore ends in the gutter, not in a line feed.
  EXPECT_EQ(formatting::addLineNumbers("a\n"), "1 │ a\n2 │ ");
  // Only the line feed separates lines. The carriage return stays with its line, and the two
  // spaces of indentation follow the gutter's own space.
  EXPECT_EQ(formatting::addLineNumbers("x\r\n  y"), "1 │ x\r\n2 │   y");

  const std::string ten = formatting::addLineNumbers(numberedLines(10));
  EXPECT_TRUE(ten.starts_with(" 1 │ l1\n 2 │ l2\n")) << ten;
  EXPECT_TRUE(ten.ends_with("\n 9 │ l9\n10 │ l10")) << ten;

  const std::string hundred = formatting::addLineNumbers(numberedLines(100));
  EXPECT_TRUE(hundred.starts_with("  1 │ l1\n")) << hundred.substr(0, 20);
  EXPECT_TRUE(hundred.ends_with("\n 99 │ l99\n100 │ l100"));
}

} // namespace
