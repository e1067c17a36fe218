#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "formatting/code_blocks.h"
#include "formatting/parse_invariants.h"
#include "formatting/smart_layout.h"

using namespace std::string_literals;

namespace {

constexpr std::size_t kMegabyte = 1 << 20;
// Answers made of tens of thousands of blocks are checked block by block under sanitizers; a
// quarter megabyte of them keeps the suite quick while a quadratic pass would still take minutes.
constexpr std::size_t kManyBlocksSize = kMegabyte / 4;

std::string repeatTo(std::string_view unit, std::size_t size) {
  std::string text;
  text.reserve(size + unit.size());
  while (text.size() < size) {
    text += unit;
  }
  return text;
}

// Deterministic bytes with a high share of backticks, white space and newlines, so that fences
// open and close in every possible arrangement.
std::string noisyBytes(std::size_t size) {
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  std::string text(size, '\0');
  for (char& c : text) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    constexpr std::string_view kAlphabet = "```````` \n\r\tpy_9{}:\"\xff\xc3\xa0";
    const std::uint64_t pick = state % 64;
    c = pick < kAlphabet.size() ? kAlphabet[pick] : static_cast<char>(state >> 56);
  }
  return text;
}

struct HostileAnswer {
  const char* name;
  std::function<std::string()> make;
};

void PrintTo(const HostileAnswer& answer, std::ostream* out) {
  *out << answer.name;
}

class BadInputTest : public testing::TestWithParam<HostileAnswer> {};

// Every property holds and the work stays linear: a quadratic pass over a megabyte would take
// minutes, far beyond the bound even on a loaded machine under sanitizers.
TEST_P(BadInputTest, KeepsEveryPropertyInLinearTime) {
  const std::string answer = GetParam().make();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(formatting_test::CheckParseInvariants(answer), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, BadInputTest,
    testing::Values(
        HostileAnswer{"WhiteSpaceOnly", [] { return repeatTo(" \t\r\n\u00A0", kMegabyte); }},
        HostileAnswer{"FencesBackToBack", [] { return repeatTo("```", kManyBlocksSize); }},
        HostileAnswer{"OneFenceNeverClosed",
                      [] { return "```python\n" + repeatTo("x = 1\n", kMegabyte); }},
        HostileAnswer{"TwoBackticksEverywhere", [] { return repeatTo("``a ", kMegabyte); }},
        HostileAnswer{"ThousandsOfSmallBlocks",
                      [] { return repeatTo("Text\n```go\nfunc f() {}\n```\n", kManyBlocksSize); }},
        HostileAnswer{"UnbalancedOddFences",
                      [] { return repeatTo("```js\nconst a = 1;\n", kManyBlocksSize); }},
        HostileAnswer{"OneMegabyteLine",
                      [] { return "```\n" + std::string(kMegabyte, 'x') + "\n```"; }},
        HostileAnswer{"OneMegabyteTag", [] { return "```" + std::string(kMegabyte, 't') + "```"; }},
        HostileAnswer{"OneMegabyteOfBlankBody",
                      [] { return "```" + repeatTo(" \r\n\f\t", kMegabyte) + "```"; }},
        HostileAnswer{"ManyLinesInOneBlock",
                      [] { return "```c\n" + repeatTo("x\n", kManyBlocksSize) + "```"; }},
        HostileAnswer{"NulAndInvalidUtf8",
                      [] { return repeatTo("\0\xff```\xc3\0\n\xe2\x80```"s, kManyBlocksSize); }},
        HostileAnswer{"NoisyBytes", [] { return noisyBytes(kMegabyte); }}));

// The shapes that would make a quadratic fence search explode (hours for these sizes). The
// release-build figures (well under half a second each) come from bench/formatting_bench; under
// sanitizers on a shared machine only a generous bound is stable.
TEST(BadInput, HugeFenceCountsAndUnclosedFencesParseQuickly) {
  const std::string shapes[] = {
      repeatTo("```\n", 300'000 * 4),                             // 300,000 fences
      "```python\n" + repeatTo("x = 1 ``` ~~~\n", 2 * kMegabyte), // 2 MB never closed
      repeatTo("````\n```\n", 2 * kMegabyte),                     // openers longer than closers
  };
  for (const std::string& answer : shapes) {
    const auto start = std::chrono::steady_clock::now();
    const formatting::ParsedContent parsed = formatting::ParseAIResponse(answer);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30))
        << answer.substr(0, 20) << " gave " << parsed.CodeBlocks.size() << " blocks";
  }
}

// The fuzzer's seeds, and any input it once found troublesome (kept in regressions/), are
// replayed here.
TEST(BadInput, FuzzerSeedsAndRegressionsKeepEveryProperty) {
  const std::filesystem::path root(TARNWHISTLE_SOURCE_DIR);
  int replayed = 0;
  for (const auto& directory : {root / "fuzz/seeds", root / "tests/formatting/regressions"}) {
    if (!std::filesystem::is_directory(directory)) {
      continue;
    }
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      std::ifstream file(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << file.rdbuf();
      EXPECT_EQ(formatting_test::CheckParseInvariants(bytes.str()), "") << entry.path();
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0);
}

} // namespace
