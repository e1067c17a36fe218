// The pixel steps before tesseract, on small images whose right answer is known exactly.

#include "ocr/gray_image.h"
#include "ocr/image_decoding_gui.h"
#include "ocr/image_preparation.h"
#include "ocr/text_extractor.h"
#include "screenshot/capture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include <cstring>

namespace {

// Width is cast first so that the product is computed as size_t and not as int.
ocr::GrayImage filled(int width, int height, std::uint8_t level) {
  return {width, height,
          std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, level)};
}

// Nothing is clipped here, so the rectangle must lie within the image.
void fillRect(ocr::GrayImage& image, int x0, int y0, int w, int h, std::uint8_t level) {
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) {
      image.pixels[static_cast<std::size_t>(y) * image.width + x] = level;
    }
  }
}

TEST(DecodeBmp, ReadsOurCapturesAndRefusesWhatItCannotRead) {
  // 3x2 with distinct colours, odd width so rows carry padding; written by the capture writer.
  screenshot::RgbaImage rgba{3, 2, {}};
  const std::uint8_t colours[6][3] = {{255, 0, 0},     {0, 255, 0}, {0, 0, 255},
                                      {255, 255, 255}, {0, 0, 0},   {10, 20, 30}};
  for (const auto& c : colours) {
    rgba.pixels.insert(rgba.pixels.end(), {c[0], c[1], c[2], 255});
  }
  QTemporaryDir dir;
  const std::string path = dir.filePath("c.bmp").toStdString();
  ASSERT_TRUE(screenshot::WriteBmpFile(path, rgba).has_value());
  const std::string bytes = testing_support::ReadFileOrEmpty(path);
  auto image = ocr::DecodeBmp(bytes);
  ASSERT_TRUE(image.has_value()) << image.error();
  ASSERT_EQ(image->width, 3);
  ASSERT_EQ(image->height, 2);
  // In the file the colours stand as blue, green, red, and a row of three pixels takes 9 bytes
  // padded to 12. Comparing all six pixels in reading order shows a swapped channel, a flipped
  // image or a row read from the wrong offset.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(image->pixels[i], ocr::Luminance(colours[i][0], colours[i][1], colours[i][2])) << i;
  }

  // A top-down 32-bit variant of the same first row.
  std::string topDown = bytes.substr(0, 54);
  // The first 54 bytes are the two BMP headers. Offset 22 holds the height, and a negative one
  // means that rows run from the top down; -1 is one such row.
  const std::int32_t negative = -1;
  std::memcpy(topDown.data() + 22, &negative, 4);
  // Offset 28 holds the bits per pixel. At 32 bits a row of three pixels is 12 bytes and needs no
  // padding.
  topDown[28] = 32;
  for (int i = 0; i < 3; ++i) {
    topDown += {static_cast<char>(colours[i][2]), static_cast<char>(colours[i][1]),
                static_cast<char>(colours[i][0]), '\xff'};
  }
  auto top = ocr::DecodeBmp(topDown);
  ASSERT_TRUE(top.has_value()) << top.error();
  EXPECT_EQ(top->pixels,
            std::vector<std::uint8_t>(image->pixels.begin(), image->pixels.begin() + 3));

  // Offsets 18 and 22 now claim 2^20 by 2^20 pixels, while the data is still that of a 3x2 image.
  // The size must be refused, not allocated.
  std::string huge = bytes;
  const std::int32_t side = 1 << 20;
  std::memcpy(huge.data() + 18, &side, 4);
  std::memcpy(huge.data() + 22, &side, 4);
  std::string compressed = bytes;
  // Offset 30 is the compression field, where 0 stands for plain pixels.
  compressed[30] = 1;
  // The third entry lacks just its last byte. The PNG signature is padded to 68 bytes, more than
  // the 54 of the headers, so its length alone is no reason to refuse it.
  for (const auto& bad :
       {std::string(), std::string("BM"), bytes.substr(0, bytes.size() - 1),
        std::string("\x89PNG\r\n\x1a\n") + std::string(60, '\0'), huge, compressed}) {
    EXPECT_FALSE(ocr::DecodeBmp(bad).has_value()) << bad.size();
  }
}

TEST(DecodeImageWithQt, ReadsOtherFormatsWithTransparencyOverWhite) {
  QImage image(3, 1, QImage::Format_ARGB32);
  // The transparent pixel is black underneath, so a decoder that dropped the alpha would give 0
  // here, not the 255 of the white behind it.
  image.setPixel(0, 0, qRgba(0, 0, 0, 0));
  image.setPixel(1, 0, qRgba(0, 0, 0, 255));
  image.setPixel(2, 0, qRgba(255, 0, 0, 255));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(image.save(&buffer, "PNG"));
  auto gray = ocr::DecodeImageWithQt(std::string_view(png.constData(), png.size()));
  ASSERT_TRUE(gray.has_value()) << gray.error();
  EXPECT_EQ(gray->pixels, (std::vector<std::uint8_t>{255, 0, ocr::Luminance(255, 0, 0)}));
  auto bad = ocr::DecodeImageWithQt("not an image");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "unsupported image format");
}

TEST(PrepareImage, DarkBackgroundsAreInvertedAndSmallTextIsDoubled) {
  // Light "text" bands 10 px high on a dark background: inverted, then upscaled.
  ocr::GrayImage dark = filled(40, 60, 20);
  fillRect(dark, 4, 5, 30, 10, 230);
  fillRect(dark, 4, 25, 20, 10, 230);
  const auto region = ocr::PrepareImage(dark, {});
  ASSERT_EQ(region.width, 80);
  ASSERT_EQ(region.height, 120);
  // Inverting gives 255 - 20 = 235 for the background and 255 - 230 = 25 for the bands. Point (20,
  // 20) of the doubled image is (10, 10) of the source, well inside the first band, so
  // interpolation does not blur its value.
  EXPECT_EQ(region.at(0, 0), 235);
  EXPECT_EQ(region.at(20, 20), 25);
  EXPECT_EQ(ocr::BackgroundLevel(region), 235);

  // Whole screens keep their size; large text is not upscaled.
  const auto screen = ocr::PrepareImage(dark, {.page = ocr::PageKind::Screen});
  EXPECT_EQ(screen.width, 40);
  EXPECT_EQ(screen.at(0, 0), 235);
  // A block 30 px high counts as large text, so the width stays 60.
  ocr::GrayImage large = filled(60, 80, 255);
  fillRect(large, 4, 5, 30, 30, 0);
  EXPECT_EQ(ocr::PrepareImage(large, {}).width, 60);
  // A blank image has no text height to go by and keeps its size.
  EXPECT_EQ(ocr::PrepareImage(filled(10, 10, 255), {}).width, 10);
}

TEST(UpscaleTwice, InterpolatesBetweenNeighboursAndKeepsFlatAreasFlat) {
  // Output pixel centres fall at source positions -0.25, 0.25, 0.75 and 1.25. The outer two are
  // clamped to the edge and give 0 and 200; the inner two give 200 * 0.25 = 50 and 200 * 0.75 =
  // 150. Both output rows come from the single source row, so they are equal.
  ocr::GrayImage ramp{2, 1, {0, 200}};
  const auto doubled = ocr::UpscaleTwice(ramp);
  EXPECT_EQ(doubled.pixels, (std::vector<std::uint8_t>{0, 50, 150, 200, 0, 50, 150, 200}));
  const auto flat = ocr::UpscaleTwice(filled(3, 5, 77));
  EXPECT_EQ(flat.pixels, std::vector<std::uint8_t>(6 * 10, 77));
  EXPECT_EQ(ocr::UpscaleTwice(filled(1, 1, 9)).pixels, std::vector<std::uint8_t>(4, 9));
}

TEST(PaintOver, FillsWithTheSurroundingLevelAndClipsToTheImage) {
  ocr::GrayImage image = filled(20, 20, 240);
  fillRect(image, 0, 0, 20, 2, 10); // a dark bar above, less common in the ring
  fillRect(image, 5, 5, 8, 8, 0);   // the window, with "text" inside
  image.pixels[6 * 20 + 6] = 255;
  // The other three rectangles are edge cases: one runs past the right and bottom edges, one lies
  // wholly outside, and one has no width.
  ocr::PaintOver(image, {{5, 5, 8, 8}, {15, 15, 100, 100}, {-5, -5, 3, 3}, {3, 3, 0, 4}});
  for (int y = 5; y < 13; ++y) {
    for (int x = 5; x < 13; ++x) {
      // The fill is the most common level around the window, 240; an average with the dark bar
      // would come out lower.
      EXPECT_EQ(image.at(x, y), 240) << x << "," << y;
    }
  }
  // The rectangle at (-5, -5) ends before the image begins, so the bar's corner must keep its
  // level.
  EXPECT_EQ(image.at(0, 0), 10);
  // A rectangle covering everything has no surroundings and becomes white.
  ocr::GrayImage all = filled(4, 4, 30);
  ocr::PaintOver(all, {{-1, -1, 10, 10}});
  EXPECT_EQ(all.pixels, std::vector<std::uint8_t>(16, 255));
}

} // namespace
