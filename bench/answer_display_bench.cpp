// How long the UI thread stalls while an answer is shown: a 1 ms timer records the event loop's
// longest pause from the moment the answer is handed to the panel until the panel has been laid
// out and scrolled to the end. Every figure is also given as a ratio against a one-line answer
// shown in the same run, which holds on a busy machine.
//
// "Direct" is the panel rendering Markdown on the UI thread; "Background" is SafeMarkdownView,
// which builds the document on a worker thread and swaps it in.
//
// "Build" times the document build alone, for a paragraph of many short lines (a log, a list
// without markers), against a one-line answer. "Stream" feeds the panel a growing answer of
// short lines, one every 30 ms, the way a streamed answer arrives, and gives the longest pause
// of the event loop and the largest resident memory against a one-line stream.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <string>

#include "app/common/app_state.h"
#include "app/common/output_panel.h"
#include "formatting/safe_document.h"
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

// Short lines joined into one paragraph, as a model writes a log or a long list.
QString linesOfEighty(std::size_t size) {
  QString text;
  for (int i = 0; static_cast<std::size_t>(text.size()) < size; ++i) {
    text += QStringLiteral("row %1 of a long log, with a few words to fill it to eighty chars\n")
                .arg(i, 8, 10, QLatin1Char('0'));
  }
  return text;
}

double buildMs(const QString& markdown) {
  QElapsedTimer clock;
  clock.start();
  const auto document = formatting::buildSafeDocument(markdown, {}, nullptr);
  benchmark::DoNotOptimize(document->characterCount());
  return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

void BM_Build_256KiBParagraphOfLines(benchmark::State& state) {
  const QString oneLine = QStringLiteral("Yes: `2 + 2` is 4.");
  const QString paragraph = linesOfEighty(256 * 1024);
  double floor = 1e9;
  for (int i = 0; i < 5; ++i) {
    floor = std::min(floor, buildMs(oneLine));
  }
  double build = 0;
  for (auto _ : state) {
    build = buildMs(paragraph);
  }
  state.counters["build_ms"] = build;
  state.counters["one_line_ms"] = floor;
  state.counters["ratio"] = build / std::max(floor, 0.001);
}

// The process's resident memory in KiB.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stol(line.substr(6));
    }
  }
  return 0;
}

struct StreamFigures {
  double stallMs = 0;
  long peakKiB = 0;
};

// Shows `lines` lines through the panel's growing path, one every 30 ms, then waits until the
// whole text is shown; the longest pause of a 1 ms timer and the largest resident memory.
StreamFigures streamLines(int lines) {
  app::ResetState();
  formatting::SafeMarkdownView panel;
  panel.resize(900, 700);
  panel.show();
  app::state().outputText = &panel;
  const QString heading = QStringLiteral("## 🤖 AI Response\n\n");
  QString text = heading;
  QString last;
  for (int i = 0; i < lines; ++i) {
    last = QStringLiteral("entry-%1 done").arg(10000 + i);
    text += last + QLatin1Char('\n');
  }
  StreamFigures figures;
  QTimer memory;
  QObject::connect(&memory, &QTimer::timeout,
                   [&] { figures.peakKiB = std::max(figures.peakKiB, residentKiB()); });
  memory.start(20);
  int sent = 0;
  qsizetype end = heading.size();
  QTimer feed;
  QObject::connect(&feed, &QTimer::timeout, [&] {
    end = text.indexOf(QLatin1Char('\n'), end) + 1;
    app::showGrowingOutput(text.left(end));
    if (++sent == lines) {
      feed.stop();
    }
  });
  figures.stallMs = longestStall(
      panel, [&] { feed.start(30); },
      [&] { return sent == lines && panel.toPlainText().endsWith(last); });
  memory.stop();
  figures.peakKiB = std::max(figures.peakKiB, residentKiB());
  app::state().outputText = nullptr;
  return figures;
}

void BM_Stream_2000LinesAt30ms(benchmark::State& state) {
  const StreamFigures floor = streamLines(1);
  StreamFigures stream;
  for (auto _ : state) {
    stream = streamLines(2000);
  }
  state.counters["stall_ms"] = stream.stallMs;
  state.counters["one_line_ms"] = floor.stallMs;
  state.counters["ratio"] = stream.stallMs / std::max(floor.stallMs, 0.001);
  state.counters["peak_MiB"] = static_cast<double>(stream.peakKiB) / 1024;
  state.counters["one_line_MiB"] = static_cast<double>(floor.peakKiB) / 1024;
  state.counters["memory_ratio"] =
      static_cast<double>(stream.peakKiB) / static_cast<double>(std::max(floor.peakKiB, 1L));
}

} // namespace

// First, so that the memory figures start from a fresh process.
BENCHMARK(BM_Stream_2000LinesAt30ms)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build_256KiBParagraphOfLines)->Iterations(1)->Unit(benchmark::kMillisecond);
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
