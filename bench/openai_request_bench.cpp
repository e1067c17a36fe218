// The OpenAI-compatible client's own costs, each beside its floor in the same run:
// - a 1920x1080 capture (the BMP file's bytes) to the request body, against encoding the same
//   pixels as a PNG with zlib level 1 (libpng, no row filters) plus Base64;
// - decoding 10,000 streamed pieces as Server-Sent Events, against decoding the same pieces as
//   Ollama's NDJSON lines.
#include "llm/openai_wire.h"
#include "llm/png_encoding.h"
#include "llm/request_body.h"
#include "llm/sse_decoding.h"
#include "llm/stream_decoding.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// An editor-like screen: flat panels, lines of "glyphs" of varying density, a few gradients.
std::vector<unsigned char> screenPixels() {
  // Three bytes per pixel in R, G, B order with no row padding, which the PNG rows and the BMP
  // conversion both rely on.
  std::vector<unsigned char> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
  std::uint32_t seed = 12345;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      unsigned char* p = &rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3];
      const bool sidebar = x < 300;
      unsigned char base = sidebar ? 37 : 30;
      // Twelve of every 22 pixel rows hold text, and the right edge changes from row to row: y =
      // 50 gives 1850 % 1400 = 450, so x runs from 321 to 769.
      const bool textRow = (y % 22) > 5 && (y % 22) < 18 && x > 320 && x < 320 + (y * 37) % 1400;
      // Steps for every pixel, drawn as text or not. With the fixed seed and unsigned wrap-around,
      // each call yields the same picture.
      seed = seed * 1664525u + 1013904223u;
      // The top four bits range from 0 to 15, and five of those values pass, so about 31% of the
      // pixels in a text row are lit.
      if (textRow && (seed >> 28) < 5) {
        p[0] = static_cast<unsigned char>(150 + (x % 100));
        p[1] = 200;
        p[2] = static_cast<unsigned char>(120 + (y % 80));
      } else {
        p[0] = base;
        p[1] = static_cast<unsigned char>(base + 4);
        p[2] = static_cast<unsigned char>(y < 30 ? 60 + x / 40 : base + 10);
      }
    }
  }
  return rgb;
}

std::string asBmp(const std::vector<unsigned char>& rgb) {
  // BMP rows are padded to a multiple of four bytes. At this width 1920 * 3 = 5760 already is one,
  // so no padding is added.
  const std::size_t row = (kWidth * 3 + 3) & ~3u;
  std::string file(54 + row * kHeight, '\0');
  // Writes the value low byte first, as BMP headers require, whatever the host's byte order.
  auto put32 = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      file[at + i] = static_cast<char>(value >> (8 * i));
    }
  };
  file[0] = 'B';
  file[1] = 'M';
  put32(2, static_cast<std::uint32_t>(file.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, kWidth);
  put32(22, kHeight);
  // One plane and 24 bits per pixel. These are 16-bit fields whose high bytes stay zero from the
  // fill, as does the compression field, which means uncompressed.
  file[26] = 1;
  file[28] = 24;
  for (int y = 0; y < kHeight; ++y) {
    // A positive height means the rows are stored bottom-up, so picture row 0 lands in the last
    // file row, 1079. The inner loop also swaps R, G, B to B, G, R.
    char* out = &file[54 + row * static_cast<std::size_t>(kHeight - 1 - y)];
    const unsigned char* in = &rgb[static_cast<std::size_t>(y) * kWidth * 3];
    for (int x = 0; x < kWidth; ++x) {
      out[x * 3] = static_cast<char>(in[x * 3 + 2]);
      out[x * 3 + 1] = static_cast<char>(in[x * 3 + 1]);
      out[x * 3 + 2] = static_cast<char>(in[x * 3]);
    }
  }
  return file;
}

// The pixels are made once outside the timed loop; each pass then builds a new PNG in memory and
// encodes it as Base64.
void BM_FloorPngLevel1PlusBase64(benchmark::State& state) {
  const auto rgb = screenPixels();
  for (auto _ : state) {
    std::string png;
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(writer);
    // libpng hands over the output in pieces, and the callback appends each to the string passed
    // as its I/O pointer. The string has to outlive the writer.
    png_set_write_fn(
        writer, &png,
        [](png_structp p, png_bytep data, png_size_t size) {
          static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), size);
        },
        nullptr);
    // Compression level and filter must be set before the first row is written. Without filters,
    // zlib sees the raw pixel bytes.
    png_set_compression_level(writer, 1);
    png_set_filter(writer, 0, PNG_FILTER_NONE);
    png_set_IHDR(writer, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(writer, info);
    for (int y = 0; y < kHeight; ++y) {
      png_write_row(writer, &rgb[static_cast<std::size_t>(y) * kWidth * 3]);
    }
    png_write_end(writer, nullptr);
    png_destroy_write_struct(&writer, &info);
    benchmark::DoNotOptimize(llm::EncodeBase64(png));
  }
}

// Starts from finished BMP bytes, so building the file is not timed. Each pass covers converting
// the picture, moving it into the message and building the body.
void BM_CaptureToOpenAIBody(benchmark::State& state) {
  const std::string bmp = asBmp(screenPixels());
  for (auto _ : state) {
    auto picture = llm::PictureForUpload(bmp);
    std::vector<llm::OpenAIMessage> messages{{"user", "What is on this screen?"}};
    messages[0].pictures.push_back(std::move(*picture));
    benchmark::DoNotOptimize(llm::BuildOpenAIChatBody(
        "qwen2.5-vl", messages, true, llm::VisionSampling(llm::AnswerLength::Standard)));
  }
}

constexpr int kPieces = 10000;

// Both decoders get the same texts, "tok0 " to "tok96 " in rotation; piece 98 is "tok1 ". They
// hold no quotes or backslashes, so they can be pasted into JSON unescaped.
std::string piece(int i) {
  return "tok" + std::to_string(i % 97) + " ";
}

void BM_FloorNdjsonPieces(benchmark::State& state) {
  std::string stream;
  for (int i = 0; i < kPieces; ++i) {
    stream += R"({"model":"m","created_at":"2026-01-01T00:00:00.000000Z","response":")" + piece(i) +
              R"(","done":false})" + "\n";
  }
  // The closing line has an empty response and done set to true, which is how this format marks
  // the end of an answer.
  stream +=
      R"({"model":"m","created_at":"2026-01-01T00:00:00.000000Z","response":"","done":true,"done_reason":"stop"})"
      "\n";
  for (auto _ : state) {
    // A new decoder for each pass, since one decoder handles one stream up to Finish. The whole
    // stream goes in with a single Feed and the callback does nothing, so the time is mostly
    // decoding.
    llm::GenerateStreamDecoder decoder(std::size_t{64} << 20, [](std::string_view) {});
    decoder.Feed(stream);
    benchmark::DoNotOptimize(decoder.Finish());
  }
}

void BM_SsePieces(benchmark::State& state) {
  std::string stream;
  for (int i = 0; i < kPieces; ++i) {
    // The blank line after each data line ends a Server-Sent Event; without it the pieces would
    // run together as one event.
    stream +=
        R"(data: {"id":"c","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":")" +
        piece(i) + R"("}}]})" + "\n\n";
  }
  // The OpenAI protocol ends a stream with this literal marker, which is not JSON.
  stream += "data: [DONE]\n\n";
  for (auto _ : state) {
    llm::ChatStreamDecoder decoder(std::size_t{64} << 20, [](std::string_view) {});
    decoder.Feed(stream);
    benchmark::DoNotOptimize(decoder.Finish());
  }
}

} // namespace

BENCHMARK(BM_FloorPngLevel1PlusBase64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureToOpenAIBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorNdjsonPieces)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SsePieces)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
