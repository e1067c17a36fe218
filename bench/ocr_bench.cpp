// Text recognition of a full-HD capture with code on it, with tesseract's default OpenMP
// threading and with the one thread the program asks for. Both figures come from the same run on
// the same image; the recognised texts are compared too.
#include <benchmark/benchmark.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "ocr/text_extractor.h"
#include "screenshot/capture.h"

namespace {

std::string gImagePath;

// A screen as a user would capture it: an editor full of code on a light background.
bool writeCapture(const std::string& path) {
  QImage image(1920, 1080, QImage::Format_RGBA8888);
  image.fill(QColor(250, 250, 250));
  QPainter painter(&image);
  QFont font(QStringLiteral("DejaVu Sans Mono"));
  font.setPixelSize(18);
  painter.setFont(font);
  painter.setPen(QColor(30, 30, 30));
  const char* lines[] = {
      "def longest_common_prefix(words):",
      "    \"\"\"Return the longest prefix shared by every word.\"\"\"",
      "    if not words:",
      "        return \"\"",
      "    prefix = words[0]",
      "    for word in words[1:]:",
      "        while not word.startswith(prefix):",
      "            prefix = prefix[:-1]",
      "            if not prefix:",
      "                return \"\"",
      "    return prefix",
      "",
      "# Given an array of strings, find the longest common prefix.",
      "# Example: [\"flower\", \"flow\", \"flight\"] -> \"fl\"",
  };
  int y = 80;
  for (int repeat = 0; repeat < 3; ++repeat) {
    for (const char* line : lines) {
      painter.drawText(60, y, QString::fromUtf8(line));
      y += 22;
    }
  }
  painter.end();
  screenshot::RgbaImage rgba{image.width(), image.height(), {}};
  rgba.pixels.assign(image.constBits(), image.constBits() + image.sizeInBytes());
  return screenshot::WriteBmpFile(path, rgba).has_value();
}

void recognise(benchmark::State& state, const ocr::ExtractorOptions& options) {
  const ocr::TextExtractor extractor(options);
  std::size_t length = 0;
  for (auto _ : state) {
    auto text = extractor.ExtractFromFile(gImagePath);
    if (!text) {
      state.SkipWithError(text.error().c_str());
      return;
    }
    length = text->Text.size();
  }
  state.counters["text_bytes"] = static_cast<double>(length);
}

void BM_Tesseract_DefaultThreading(benchmark::State& state) {
  recognise(state, {.childEnvironment = {}});
}
void BM_Tesseract_OneThread(benchmark::State& state) {
  recognise(state, {});
}

BENCHMARK(BM_Tesseract_DefaultThreading)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime()
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Tesseract_OneThread)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime()
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  unsetenv("OMP_THREAD_LIMIT"); // both figures must come from this program's own setting
  QGuiApplication application(argc, argv);
  QTemporaryDir dir;
  gImagePath = dir.filePath(QStringLiteral("latest_screenshot.bmp")).toStdString();
  if (!writeCapture(gImagePath)) {
    std::cerr << "could not write the test capture\n";
    return 1;
  }
  const auto oneThread = ocr::TextExtractor().ExtractFromFile(gImagePath);
  const auto defaults = ocr::TextExtractor({.childEnvironment = {}}).ExtractFromFile(gImagePath);
  std::cout << "recognised texts identical: "
            << (oneThread && defaults && oneThread->Text == defaults->Text ? "yes" : "no") << "\n";
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
