// Latency of a streamed answer piece from the program's side of the socket to the output panel:
// from the moment the server writes a line to the moment the panel's document shows the piece
// (client decoding, the hand-over to the UI thread, the coalesced re-render of the whole answer
// so far). The answer grows to about 50 KB over the run, so late pieces pay for re-rendering a
// large document; the "max_ms" counter is the slowest piece.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "paced_stream_server.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "app/common/app_state.h"
#include "app/common/request_owner.h"
#include "app/common/request_tasks.h"
#include "app/questions/ai_query.h"
#include "formatting/safe_markdown_view.h"
#include "llm/ollama_client.h"

namespace {

using streaming_bench::Clock;
using streaming_bench::PacedServer;

void BM_StreamedPieceToPanel(benchmark::State& state) {
  const std::string piece(static_cast<std::size_t>(state.range(0)) - 1, 'a');
  const std::string word = piece + " ";
  const auto lines = static_cast<std::size_t>(state.max_iterations);
  PacedServer server;
  std::thread serving([&] { server.serve(word, lines); });

  // A local server needs the `ollama` command to be there.
  QTemporaryDir tools;
  QFile script(tools.filePath(QStringLiteral("ollama")));
  script.open(QIODevice::WriteOnly);
  script.write("#!/bin/sh\necho 'ollama version is 0.0.0'\n");
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const std::string path = tools.path().toStdString() + ":" + std::getenv("PATH");
  ::setenv("PATH", path.c_str(), 1);

  app::ResetState();
  formatting::SafeMarkdownView panel;
  app::state().outputText = &panel;
  app::state().write(&app::SharedFields::currentModel, std::string("m"));
  llm::ClientOptions options;
  options.baseUrl = server.baseUrl();
  options.timeout = std::chrono::seconds(600);
  app::state().modelServer = llm::NewOllamaClient("m", options);
  app::setStreamAnswers(true);
  app::processAIQuery("q");

  double slowest = 0;
  const QString shownPiece = QString::fromStdString(piece);
  qsizetype expected = 0;
  for (auto _ : state) {
    server.release();
    ++expected;
    // Visible once the document holds every piece so far.
    while (panel.toPlainText().count(shownPiece) < expected) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const auto visibleAt = Clock::now();
    const double seconds = std::chrono::duration<double>(visibleAt - server.sentAt()).count();
    slowest = std::max(slowest, seconds);
    state.SetIterationTime(seconds);
  }
  app::waitForRequestTasks(std::chrono::seconds(60));
  serving.join();
  QCoreApplication::processEvents();
  state.counters["max_ms"] = slowest * 1000;
  state.counters["answer_bytes"] = static_cast<double>(lines * word.size());
  app::state().outputText = nullptr;
}

// 800 pieces of 64 bytes: a 50 KB answer.
BENCHMARK(BM_StreamedPieceToPanel)
    ->Arg(64)
    ->Iterations(800)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
