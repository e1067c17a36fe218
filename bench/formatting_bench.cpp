// Parsing plus Markdown rendering of model answers. The baseline copies the same bytes and counts
// their lines, so the figures can be read as ratios that hold on a busy machine.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "formatting/code_blocks.h"
#include "formatting/smart_layout.h"

namespace {

// The index wraps with `block % 5`, so that literal must stay equal to the number of entries here.
// The empty string produces a bare opening fence with no language tag.
constexpr const char* kLanguages[] = {"python", "javascript", "go", "", "sql"};

std::string codeBody(int block, int lines) {
  std::string body;
  for (int line = 0; line < lines; ++line) {
    body += line == 0 ? "def solve_" + std::to_string(block) + "(values):\n"
                      : "    total = total + values[" + std::to_string(line) +
                            "]  # keep a running sum\n";
  }
  return body;
}

// An answer shaped like a real one: prose, then blocks each followed by an explanation, with
// prose padding spread between them to reach `size` bytes.
std::string makeAnswer(std::size_t size, int blocks) {
  // `blocks` must be above zero because the padding is divided by it below. Whole sentences only
  // are added, so the result comes out somewhat short of `size`; if the blocks alone exceed
  // `size`, it is longer and has no prose.
  const std::string sentence =
      "The loop visits each element once, so the time is linear and the extra space constant. ";
  std::string answer = "Here is how to solve the problem step by step.\n\n";
  std::string blockText;
  for (int block = 0; block < blocks; ++block) {
    blockText += std::string("```") + kLanguages[block % 5] + "\n" + codeBody(block, 40) +
                 "```\n\n### Why it works\n\n";
    blockText += "%PROSE%\n\n";
  }
  const std::size_t padding =
      size > answer.size() + blockText.size() ? size - answer.size() - blockText.size() : 0;
  // For 50 KB and 20 blocks this is about 437 bytes, which holds five of the 87-byte sentences per
  // block.
  const std::size_t perBlock = padding / static_cast<std::size_t>(blocks);
  std::string prose;
  while (prose.size() + sentence.size() <= perBlock) {
    prose += sentence;
  }
  for (std::size_t at = blockText.find("%PROSE%"); at != std::string::npos;
       at = blockText.find("%PROSE%", at)) {
    blockText.replace(at, 7, prose);
    // Moving past the inserted prose keeps the search from rescanning it; with empty prose the
    // placeholder is simply removed.
    at += prose.size();
  }
  return answer + blockText;
}

const std::string& answer50k() {
  // Built on the first call, which happens while the arguments of the measuring function are
  // evaluated, so generation stays outside the timed loop.
  static const std::string answer = makeAnswer(50 * 1024, 20);
  return answer;
}

// The same shape scaled up: 1 MB with 20 blocks per 50 KB.
const std::string& answer1m() {
  // Integer division makes this 409 blocks.
  static const std::string answer = makeAnswer(1024 * 1024, 20 * 1024 / 50);
  return answer;
}

void formatAnswer(benchmark::State& state, const std::string& answer) {
  for (auto _ : state) {
    std::string document = formatting::enhanceMarkdownFormatting(answer);
    benchmark::DoNotOptimize(document.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(answer.size()));
  // Parsed once more after the loop, so that counting the blocks adds nothing to the measured
  // time.
  state.counters["blocks"] =
      static_cast<double>(formatting::ParseAIResponse(answer).CodeBlocks.size());
  state.counters["bytes"] = static_cast<double>(answer.size());
}

void baseline(benchmark::State& state, const std::string& answer) {
  for (auto _ : state) {
    std::string copy = answer;
    // Handing the count to DoNotOptimize keeps the compiler from dropping the scan as unused work.
    benchmark::DoNotOptimize(std::count(copy.begin(), copy.end(), '\n'));
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(answer.size()));
}

void BM_Baseline_CopyAndCountLines_50KB(benchmark::State& state) {
  baseline(state, answer50k());
}
void BM_Baseline_CopyAndCountLines_1MB(benchmark::State& state) {
  baseline(state, answer1m());
}
void BM_ParseAndEnhance_50KB_20Blocks(benchmark::State& state) {
  formatAnswer(state, answer50k());
}
void BM_ParseAndEnhance_1MB(benchmark::State& state) {
  formatAnswer(state, answer1m());
}

// The text has no newline at all: 349,526 fences of three backticks form one line of 1,048,578
// bytes.
void BM_ParseAndEnhance_1MB_BackToBackFences(benchmark::State& state) {
  static const std::string answer = [] {
    std::string text;
    while (text.size() < 1024 * 1024) {
      text += "```";
    }
    return text;
  }();
  formatAnswer(state, answer);
}

// Leaves out the Markdown step that formatAnswer includes, so the cost of splitting an answer into
// blocks shows alone.
void parseOnly(benchmark::State& state, const std::string& answer) {
  for (auto _ : state) {
    formatting::ParsedContent parsed = formatting::ParseAIResponse(answer);
    benchmark::DoNotOptimize(parsed.CodeBlocks.data());
  }
  state.counters["blocks"] =
      static_cast<double>(formatting::ParseAIResponse(answer).CodeBlocks.size());
}

// Appends whole units, so the text can exceed `size` by up to one unit less a byte. `unit` must
// not be empty, or the loop never ends for a nonzero `size`.
std::string repeatTo(std::string_view unit, std::size_t size) {
  std::string text;
  while (text.size() < size) {
    text += unit;
  }
  return text;
}

void BM_Parse_300000Fences(benchmark::State& state) {
  // Each unit is four bytes, so the size works out to exactly 300,000 lines.
  static const std::string answer = repeatTo("```\n", 300'000 * 4);
  parseOnly(state, answer);
}

void BM_Parse_2MB_Unterminated(benchmark::State& state) {
  // After the opening line, the backtick and tilde runs sit mid-line behind `x = 1`, so no later
  // line begins with a fence.
  static const std::string answer = "```python\n" + repeatTo("x = 1 ``` ~~~\n", 2 * 1024 * 1024);
  parseOnly(state, answer);
}

} // namespace

BENCHMARK(BM_Parse_300000Fences)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse_2MB_Unterminated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_CopyAndCountLines_50KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseAndEnhance_50KB_20Blocks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Baseline_CopyAndCountLines_1MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseAndEnhance_1MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseAndEnhance_1MB_BackToBackFences)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
