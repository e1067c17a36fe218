// Latency of a streamed answer piece inside the client: from the moment the server writes a line
// to the socket to the moment the piece reaches the caller's callback (network stack, curl's
// wait and read, line splitting, JSON decoding). A raw loopback server sends one line per
// iteration, so each measurement covers exactly one piece; the argument is the piece size.
#include "llm/ollama_client.h"

#include <benchmark/benchmark.h>

#include "paced_stream_server.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

using streaming_bench::Clock;
using streaming_bench::PacedServer;

void BM_StreamedPieceToCallback(benchmark::State& state) {
  const std::string piece(static_cast<std::size_t>(state.range(0)), 'a');
  const auto lines = static_cast<std::size_t>(state.max_iterations);
  PacedServer server;
  std::thread serving([&] { server.serve(piece, lines); });

  std::mutex mutex;
  std::condition_variable arrived;
  std::size_t received = 0;
  Clock::time_point receivedAt;
  llm::RequestControl control;
  control.stream = true;
  control.onPiece = [&](std::string_view) {
    const auto now = Clock::now();
    std::lock_guard lock(mutex);
    receivedAt = now;
    ++received;
    arrived.notify_all();
  };
  llm::ClientOptions options;
  options.baseUrl = server.baseUrl();
  options.timeout = std::chrono::seconds(600);
  const auto client = llm::NewOllamaClient("m", options);
  std::thread requesting(
      [&] { benchmark::DoNotOptimize(client->ProcessTextOnly("p", "t", control)); });

  std::size_t expected = 0;
  for (auto _ : state) {
    server.release();
    std::unique_lock lock(mutex);
    arrived.wait(lock, [&] { return received > expected; });
    ++expected;
    state.SetIterationTime(std::chrono::duration<double>(receivedAt - server.sentAt()).count());
  }
  requesting.join();
  serving.join();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// A 50 KB answer arrives as thousands of token-sized pieces; larger pieces bound the cost of
// decoding. Fixed iteration counts because the server must know how many lines to send.
BENCHMARK(BM_StreamedPieceToCallback)
    ->Arg(8)
    ->Arg(4096)
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
