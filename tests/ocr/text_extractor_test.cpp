// Text recognition with the real tesseract on images rendered here, plus stand-in commands for
// the failures a real tesseract rarely shows (hanging, odd exit codes, odd output).

#include "ocr/text_extractor.h"
#include "screenshot/capture.h"
#include "support/code_screens.h"
#include "support/temp_home.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Sets PATH for the lifetime of the guard.
class PathGuard {
public:
  explicit PathGuard(const std::string& path) {
    // The old value is copied before setenv runs, which may make this pointer invalid.
    const char* old = std::getenv("PATH");
    saved_ = old != nullptr ? old : "";
    setenv("PATH", path.c_str(), 1);
  }
  ~PathGuard() { setenv("PATH", saved_.c_str(), 1); }

private:
  std::string saved_;
};

// Renders lines of code in a monospace font, black on white, and stores them the way a capture
// is stored: as a 24-bit BMP.
std::string renderCodeImage(const QTemporaryDir& dir, const QStringList& lines) {
  // Baselines stand 44 px apart from y = 60, so the last one has 44 px below it. With no lines the
  // result is a blank white image of 900x60.
  QImage image(900, 60 + 44 * static_cast<int>(lines.size()), QImage::Format_RGBA8888);
  image.fill(Qt::white);
  if (!lines.isEmpty()) {
    // The painter lives in this block so that it has finished before the pixels are read below.
    QPainter painter(&image);
    QFont font("DejaVu Sans Mono");
    // If the named font is absent, the hint asks Qt for another monospace one, which keeps the
    // indentation even.
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(28);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int i = 0; i < lines.size(); ++i) {
      painter.drawText(30, 60 + 44 * i, lines[i]);
    }
  }
  screenshot::RgbaImage rgba{image.width(), image.height(), {}};
  // With four bytes per pixel the rows have no padding, so the whole buffer can be copied as one
  // tight run of pixels.
  rgba.pixels.assign(image.constBits(), image.constBits() + image.sizeInBytes());
  const std::string path = dir.filePath("latest_screenshot.bmp").toStdString();
  // ASSERT_TRUE needs a function that returns void, so a failed write is only recorded here.
  EXPECT_TRUE(screenshot::WriteBmpFile(path, rgba).has_value());
  return path;
}

// An executable stand-in for tesseract in its own directory.
QString writeFakeTesseract(const QTemporaryDir& dir, const std::string& script) {
  const QString path = dir.filePath("tesseract");
  testing_support::WriteFile(path.toStdString(), "#!/bin/sh\n" + script);
  // The file needs the execute bit to be found as a command. The directory is returned, not the
  // file, because that is what goes into PATH.
  QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeGroup);
  return dir.path();
}

class RealTesseractTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!ocr::IsTesseractInstalled()) {
      // A skip in SetUp also keeps the test body from running.
      GTEST_SKIP() << "tesseract is not installed";
    }
  }
  QTemporaryDir dir_;
  ocr::TextExtractor extractor_;
};

TEST_F(RealTesseractTest, RecognisesRenderedCode) {
  const std::string image =
      renderCodeImage(dir_, {"def fibonacci(n):", "    if n < 2:", "        return n",
                             "    return fibonacci(n - 1) + fibonacci(n - 2)"});
  auto result = extractor_.ExtractFromFile(image);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_THAT(result->Text, HasSubstr("def fibonacci(n):"));
  EXPECT_THAT(result->Text, HasSubstr("return"));
  // Trimming the result once more must change nothing, which shows that it comes back already
  // trimmed.
  EXPECT_EQ(result->Text, ocr::TrimUnicodeSpace(result->Text));
  EXPECT_EQ(result->Confidence, 85);
  EXPECT_EQ(result->Language, "eng");
}

// Default page segmentation split this crop's line numbers from its code and read them as a
// column of their own; one uniform block on the prepared image keeps each line whole.
TEST_F(RealTesseractTest, DarkCodeCropWithLineNumbersReadsInOrder) {
  const auto crop = code_screens::RenderCrop(code_screens::Language::Python, 1,
                                             {.dark = true, .pixelSize = 11, .lineNumbers = true});
  const std::string path = dir_.filePath("latest_screenshot.bmp").toStdString();
  ASSERT_TRUE(code_screens::WriteCapture(crop.image, path));
  // The same crop is read first without preparation and must come out in the wrong order. This
  // proves that the scene is a hard one and that the success below is due to the preparation.
  auto before = ocr::TextExtractor({.unprepared = true}).ExtractFromFile(path);
  ASSERT_TRUE(before.has_value()) << before.error();
  EXPECT_FALSE(code_screens::LinesInOrder(crop.lines, before->Text)) << before->Text;

  auto result = extractor_.ExtractFromFile(path);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE(code_screens::LinesInOrder(crop.lines, result->Text)) << result->Text;
  EXPECT_GE(code_screens::CharacterAccuracy(crop.lines, result->Text), 0.96) << result->Text;
}

// Our window over the right half of an editor: painted out, its texts never reach the model,
// while the code beside it is read; the capture file itself stays as it was.
TEST_F(RealTesseractTest, PaintedOutWindowLeavesOnlyTheTextBesideIt) {
  const auto desktop = code_screens::RenderDesktop(/*dark=*/false, /*withWindow=*/true);
  const std::string path = dir_.filePath("latest_screenshot.bmp").toStdString();
  ASSERT_TRUE(code_screens::WriteCapture(desktop.image, path));
  // The bytes are kept from before the call, to show that painting out works on a copy in memory
  // and not on the file.
  const std::string stored = testing_support::ReadFileOrEmpty(path);
  const QRect& w = desktop.window;
  auto result = extractor_.Extract(path, {.page = ocr::PageKind::Screen,
                                          .hiddenAreas = {{w.x(), w.y(), w.width(), w.height()}}});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_GE(code_screens::CharacterRecall(desktop.lines, result->Text), 0.9) << result->Text;
  for (const auto& word : desktop.windowWords) {
    EXPECT_THAT(result->Text, Not(HasSubstr(word)));
  }
  // Comparing inside EXPECT_TRUE keeps a failure from printing two whole bitmaps, as EXPECT_EQ
  // would.
  EXPECT_TRUE(testing_support::ReadFileOrEmpty(path) == stored);
}

TEST_F(RealTesseractTest, BlankMissingAndNonImageFilesGiveTheirErrors) {
  auto blank = extractor_.ExtractFromFile(renderCodeImage(dir_, {}));
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error(), "no text found in image");

  auto missing = extractor_.ExtractFromFile("latest_screenshot_missing.bmp");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "image file not found: latest_screenshot_missing.bmp");

  const std::string notAnImage = dir_.filePath("latest_screenshot.bmp").toStdString();
  // This overwrites the blank capture, which has the same path.
  testing_support::WriteFile(notAnImage, "this is not a picture\n");
  auto garbage = extractor_.ExtractFromFile(notAnImage);
  ASSERT_FALSE(garbage.has_value());
  // A file that cannot be decoded here is still handed to tesseract, so the error is that of its
  // exit status.
  EXPECT_EQ(garbage.error(), "tesseract failed: exit status 1");
}

TEST(TextExtractor, WithoutTesseractOnPathTheMissingCommandErrorComesFirst) {
  QTemporaryDir emptyDir;
  // The relative entry and the empty one after the last colon, which by convention means the
  // current directory, must not yield a command either.
  PathGuard path(emptyDir.path().toStdString() + ":relative/bin:");
  EXPECT_FALSE(ocr::IsTesseractInstalled());
  EXPECT_FALSE(ocr::TextExtractor().IsOCRAvailable());
  // The image is missing too, so the message shows that the command is looked for before the file.
  auto result = ocr::TextExtractor().ExtractFromFile("no_such_file.bmp");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "tesseract not found in PATH");
}

TEST(TextExtractor, CommandLineCarriesLanguagesLayoutAndThePreparedImage) {
  QTemporaryDir dir;
  const QString log = dir.filePath("log");
  const QString input = dir.filePath("input");
  const QString bin = writeFakeTesseract(
      dir,
      "printf '%s|' \"$#\" \"$@\" \"$OMP_THREAD_LIMIT\" > '" + log.toStdString() +
          "'\n/usr/bin/head -c 2 > '" + input.toStdString() +
          "'\nprintf ' \\n\\t\\302\\240hello\\n\\n  world\\342\\200\\203\\343\\200\\200\\n'\n");
  // A directory earlier on PATH with a non-executable "tesseract" must be passed over.
  QTemporaryDir shadow;
  testing_support::WriteFile(shadow.filePath("tesseract").toStdString(), "not a program");
  PathGuard path(shadow.path().toStdString() + ":" + bin.toStdString());
  ASSERT_EQ(std::getenv("OMP_THREAD_LIMIT"), nullptr)
      << "the test environment must not set OMP_THREAD_LIMIT";

  // One byte is no image that can be prepared, so this file takes the path where tesseract opens
  // it by name.
  const std::string unreadable = dir.filePath("in.bmp").toStdString();
  testing_support::WriteFile(unreadable, "x");
  const std::string capture = renderCodeImage(dir, {"x = 1"});
  struct Case {
    std::string image;
    ocr::RecognitionRequest request;
    std::string arguments;
    std::string standardInput;
    std::string language;
  };
  // The first number is the argument count: stdin, stdout, -l, deu+eng, --psm and 6 make 6. A
  // screen gets no --psm, which leaves 4. The closing 1 is the thread limit, which the extractor
  // must set for the child. P5 opens a binary PGM, the form in which a prepared image goes to
  // standard input. The last case also shows that languages are normalised before use: "fra+../x"
  // becomes "fra".
  const std::vector<Case> cases = {
      {unreadable, {}, "6|" + unreadable + "|stdout|-l|eng|--psm|6|1|", "", "eng"},
      {capture, {.languages = "deu+eng"}, "6|stdin|stdout|-l|deu+eng|--psm|6|1|", "P5", "deu+eng"},
      {capture,
       {.page = ocr::PageKind::Screen, .languages = "fra+../x", .hiddenAreas = {{0, 0, 5, 5}}},
       "4|stdin|stdout|-l|fra|1|",
       "P5",
       "fra"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    auto result = ocr::TextExtractor().Extract(c.image, c.request);
    ASSERT_TRUE(result.has_value()) << result.error();
    // The outer white space is gone, but the two spaces before "world" stay, because indentation
    // within the text matters for code.
    EXPECT_EQ(result->Text, "hello\n\n  world");
    EXPECT_EQ(result->Language, c.language);
    EXPECT_EQ(testing_support::ReadFileOrEmpty(log.toStdString()), c.arguments);
    EXPECT_EQ(testing_support::ReadFileOrEmpty(input.toStdString()), c.standardInput);
  }
}

TEST(TextExtractor, FailingHangingAndSilentCommandsEndWithTheirErrors) {
  struct Case {
    std::string script;
    std::string error;
  };
  // A failing exit status wins over the words already printed. The exec makes sleep replace the
  // shell, so that stopping the process leaves no child behind to hold the output open for 30
  // seconds. The last script succeeds but prints nothing except white space.
  const std::vector<Case> cases = {
      {"echo 'some words'\nexit 3\n", "tesseract failed: exit status 3"},
      {"kill -SEGV $$\n", "tesseract failed: signal: terminated"},
      {"exec /bin/sleep 30\n", "tesseract failed: timed out after 500 ms"},
      {"printf '\\n \\n\\t\\n'\n", "no text found in image"},
  };
  QTemporaryDir imageDir;
  const std::string image = imageDir.filePath("in.bmp").toStdString();
  testing_support::WriteFile(image, "x");
  for (const auto& [script, error] : cases) {
    SCOPED_TRACE(script);
    QTemporaryDir dir;
    // The guard is declared after the directory, so PATH is restored before the directory is
    // removed.
    PathGuard path(writeFakeTesseract(dir, script).toStdString());
    const auto started = std::chrono::steady_clock::now();
    auto result = ocr::TextExtractor({.timeout = 500ms}).ExtractFromFile(image);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), error);
    // The bound is far below the 30 seconds of the sleep, so it shows that the hanging command was
    // ended and not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  }
}

TEST(TrimUnicodeSpace, RemovesOnlyOuterWhiteSpaceOfAnyScript) {
  // U+0085 and U+2029 count as white space, while the zero-width space U+200B does not and must
  // stay. Bytes that are not valid UTF-8 are kept as text, and only the spaces around them go.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"\u00a0\u2003x y\u3000", "x y"},
      {"\u0085a\n\nb\u2029", "a\n\nb"},
      {"\u200bzero-width stays\u200b", "\u200bzero-width stays\u200b"},
      {"  \xff broken \xfe  ", "\xff broken \xfe"},
      {"\u4e2d\u6587", "\u4e2d\u6587"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(ocr::TrimUnicodeSpace(input), expected) << input;
  }
}

} // namespace
