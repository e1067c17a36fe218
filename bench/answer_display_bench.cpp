// How long the UI thread stalls while an answer is shown: a 1 ms timer records the event loop's
// longest pause from the moment the answer is handed to the panel until the panel has been laid
// out and scrolled to the end. Every figure is also given as a ratio against a one-line answer
// shown in the same run, which holds on a busy machine.
//
// "Direct" is the panel rendering Markdown on the UI thread; "Background" is SafeMarkdownView,
// which builds the document on a worker thread and swaps it in.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTimer>
#include <algorithm>
#include <string>

#include "formatting/safe_markdown_view.h"
#include "formatting/smart_layout.h"

namespace {

std::string codeBody(int block, int lines) {
  std::string body;
  for (int line = 0; line < lines; ++line) {
    body += line == 0 ? "def solve_" + std::to_string(block) + "(values):\n"
                      : "    total = total + values[" + std::to_string(line) + "]  # running sum\n";
  }
  return body;
}

// Prose and code blocks, like a real long answer.
std::string makeAnswer(std::size_t size) {
  const std::string sentence =
      "The loop visits each element once, so the time is linear and the extra space constant. ";
  std::string answer = "Here is how to solve the problem step by step.\n\n";
  for (int block = 0; answer.size() < size; ++block) {
    answer += "```python\n" + codeBody(block, 40) + "```\n\n### Why it works\n\n";
    for (int i = 0; i < 20; ++i) {
      answer += sentence;
    }
    answer += "\n\n";
  }
  return answer;
}

std::string singleParagraph(std::size_t size) {
  std::string text;
  while (text.size() < size) {
    text += "word ";
  }
  return text;
}

// Runs the event loop while `start` shows an answer, until `done` holds and the view has been
// scrolled to its end; returns the longest pause between two ticks of a 1 ms timer, in ms.
template <typename Start, typename Done>
double longestStall(QAbstractScrollArea& view, Start start, Done done) {
  QElapsedTimer clock;
  qint64 last = 0;
  qint64 longest = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  clock.start();
  tick.start();
  QTimer::singleShot(0, [&] {
    last = clock.nsecsElapsed();
    start();
  });
  QElapsedTimer limit;
  limit.start();
  while (!done() && limit.elapsed() < 600'000) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  // Let lazy layout finish, then jump to the end as a reader would.
  for (int round = 0; round < 3; ++round) {
    const qint64 until = clock.elapsed() + 300;
    while (clock.elapsed() < until) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
  }
  tick.stop();
  return static_cast<double>(longest) / 1e6;
}

double showDirect(const std::string& answer) {
  QTextBrowser view;
  view.resize(900, 700);
  view.show();
  const QString markdown = QString::fromStdString(formatting::enhanceMarkdownFormatting(answer));
  bool finished = false;
  return longestStall(
      view,
      [&] {
        view.setMarkdown(markdown);
        finished = true;
      },
      [&] { return finished; });
}

double showBackground(const std::string& answer) {
  formatting::SafeMarkdownView view;
  view.resize(900, 700);
  view.show();
  // The answer is formatted where it arrives, off the UI thread.
  const formatting::RenderedAnswer rendered = formatting::renderAnswer(answer);
  bool shown = false;
  view.onDocumentShown = [&] { shown = true; };
  return longestStall(
      view, [&] { view.showAnswer(rendered); }, [&] { return shown; });
}

double oneLineStall(bool background) {
  const std::string answer = "Yes: `2 + 2` is 4.";
  double best = 1e9; // the quietest of a few runs: this is the floor the others are read against
  for (int i = 0; i < 3; ++i) {
    best = std::min(best, background ? showBackground(answer) : showDirect(answer));
  }
  return best;
}

void run(benchmark::State& state, const std::string& answer, bool background) {
  static const double directFloor = oneLineStall(false);
  static const double backgroundFloor = oneLineStall(true);
  double stall = 0;
  for (auto _ : state) {
    stall = background ? showBackground(answer) : showDirect(answer);
  }
  const double floor = background ? backgroundFloor : directFloor;
  state.counters["stall_ms"] = stall;
  state.counters["one_line_ms"] = floor;
  state.counters["ratio"] = stall / std::max(floor, 0.001);
  state.counters["bytes"] = static_cast<double>(answer.size());
}

const std::string& answer50k() {
  static const std::string answer = makeAnswer(50 * 1024);
  return answer;
}
const std::string& answer1m() {
  static const std::string answer = makeAnswer(1024 * 1024);
  return answer;
}
const std::string& paragraph256k() {
  static const std::string answer = singleParagraph(256 * 1024);
  return answer;
}

void BM_Direct_50KB(benchmark::State& state) {
  run(state, answer50k(), false);
}
void BM_Background_50KB(benchmark::State& state) {
  run(state, answer50k(), true);
}
void BM_Direct_1MB(benchmark::State& state) {
  run(state, answer1m(), false);
}
void BM_Background_1MB(benchmark::State& state) {
  run(state, answer1m(), true);
}
void BM_Background_256KiBSingleParagraph(benchmark::State& state) {
  run(state, paragraph256k(), true);
}

} // namespace

BENCHMARK(BM_Direct_50KB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Background_50KB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Direct_1MB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Background_1MB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Background_256KiBSingleParagraph)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
