// Building the vision request from a full-screen capture: read the file, Base64 it, wrap it in
// the JSON body. Compared in the same run with the floor of a plain copy plus Base64 of the same
// bytes, and with a general JSON serialiser doing the wrapping.
#include "llm/request_body.h"
#include "platform/files.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <random>
#include <string>

// Heap bytes in use and their high-water mark, so each benchmark can report the peak memory it
// adds on top of what it started with.
namespace {
std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

void noteAllocation(void* pointer) {
  if (pointer == nullptr) {
    return;
  }
  const std::size_t now = liveBytes += malloc_usable_size(pointer);
  std::size_t peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
}
} // namespace

void* operator new(std::size_t size) {
  void* pointer = std::malloc(size == 0 ? 1 : size);
  if (pointer == nullptr) {
    throw std::bad_alloc();
  }
  noteAllocation(pointer);
  return pointer;
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void operator delete(void* pointer) noexcept {
  if (pointer != nullptr) {
    liveBytes -= malloc_usable_size(pointer);
    std::free(pointer);
  }
}
void operator delete[](void* pointer) noexcept {
  operator delete(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
  operator delete(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
  operator delete(pointer);
}

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr const char* kPrompt =
    "Analyze this screenshot. If it shows a programming problem, solve it with commented code "
    "and explain the time and space complexity.";

// An uncompressed 24-bit BMP of the screen's size with noisy pixels (so nothing compresses),
// removed at exit. The name lives in a plain array, which outlasts every exit handler.
char capturePathBuffer[64];

const char* capturePath() {
  static const bool written = [] {
    std::snprintf(capturePathBuffer, sizeof capturePathBuffer, "/tmp/tarnwhistle-bench-%d.bmp",
                  static_cast<int>(getpid()));
    std::string bytes(54 + static_cast<std::size_t>(kWidth) * kHeight * 3, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    std::mt19937 random(42);
    for (std::size_t i = 54; i < bytes.size(); ++i) {
      bytes[i] = static_cast<char>(random() & 0xFF);
    }
    std::ofstream(capturePathBuffer, std::ios::binary) << bytes;
    std::atexit([] { std::remove(capturePathBuffer); });
    return true;
  }();
  (void)written;
  return capturePathBuffer;
}

std::string readCapture() {
  return platform::ReadWholeFile(capturePath()).value();
}

// Reports the peak heap growth during one run of `work` relative to the Base64 text's size.
template <typename Work>
void measurePeak(benchmark::State& state, std::size_t imageBytes, Work&& work) {
  const std::size_t before = liveBytes.load();
  peakBytes = before;
  work();
  const double extra = static_cast<double>(peakBytes.load() - before);
  const double body = static_cast<double>((imageBytes + 2) / 3 * 4);
  state.counters["peak_extra_MB"] = extra / 1e6;
  state.counters["peak_per_b64"] = extra / body;
}

// The floor: copy the bytes once, Base64 them once, into buffers made for the purpose.
void BM_FloorCopyAndEncode(benchmark::State& state) {
  const std::string source = readCapture();
  const std::size_t encoded = (source.size() + 2) / 3 * 4;
  const auto once = [&] {
    std::unique_ptr<unsigned char[]> copy(new unsigned char[source.size()]);
    std::unique_ptr<unsigned char[]> text(new unsigned char[encoded + 1]);
    std::memcpy(copy.get(), source.data(), source.size());
    EVP_EncodeBlock(text.get(), copy.get(), static_cast<int>(source.size()));
    benchmark::DoNotOptimize(text.get());
    benchmark::ClobberMemory();
  };
  for (auto _ : state) {
    once();
  }
  measurePeak(state, source.size(), once);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

// What ProcessScreenshot does before sending: read the file, build the body.
void BM_VisionRequestFromFile(benchmark::State& state) {
  const std::size_t size = readCapture().size();
  const auto once = [] {
    std::string body;
    {
      const std::string image = readCapture();
      body = llm::BuildVisionRequestBody("llava:latest", kPrompt, image);
    }
    benchmark::DoNotOptimize(body.data());
  };
  for (auto _ : state) {
    once();
  }
  measurePeak(state, size, once);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// For comparison: the same body through a general JSON document and its serialiser.
void BM_VisionRequestViaJsonDocument(benchmark::State& state) {
  const std::size_t size = readCapture().size();
  const auto once = [] {
    nlohmann::ordered_json request;
    request["model"] = "llava:latest";
    request["prompt"] = kPrompt;
    request["stream"] = false;
    request["images"] = nlohmann::ordered_json::array({llm::EncodeBase64(readCapture())});
    request["options"] = {
        {"num_ctx", 2048}, {"num_predict", 200}, {"temperature", 0.7}, {"top_p", 0.9}};
    const std::string body = request.dump();
    benchmark::DoNotOptimize(body.data());
  };
  for (auto _ : state) {
    once();
  }
  measurePeak(state, size, once);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

BENCHMARK(BM_FloorCopyAndEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VisionRequestFromFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VisionRequestViaJsonDocument)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
