// How well the program's own text recognition reads code: a corpus of editor crops (Python,
// JavaScript and C in DejaVu Sans Mono, light and dark, 11 to 16 px, with and without line
// numbers), two prose pages and full screens of an editor with our window over it, each scored
// against its known text. Every image is read twice in the same run: as tesseract read it before
// the image preparation existed (the file as it is, tesseract's defaults) and through the
// prepared path, so the before/after figures share one machine and one moment.
#include <QGuiApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ocr/text_extractor.h"
#include "support/code_screens.h"

namespace {

using code_screens::Language;
using Clock = std::chrono::steady_clock;

// One recognition's outcome. A failed extraction leaves the text empty but still carries its time,
// so a failure is scored like any other reading instead of stopping the run.
struct Reading {
  std::string text;
  double seconds = 0;
};

// Wall-clock time on a steady clock around the whole Extract call, so it covers all the work that
// call waits for and not just the recognition itself.
Reading read(const ocr::TextExtractor& extractor, const std::string& path,
             const ocr::RecognitionRequest& request) {
  const auto started = Clock::now();
  auto result = extractor.Extract(path, request);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return {result ? result->Text : std::string(), seconds};
}

// Running sums for one group of images. Accuracies are fractions from 0 to 1, so worst starts at 1
// and any lower score replaces it. Scores of 0.9 and 0.7 leave a sum of 1.6 and a worst of 0.7,
// which the summary prints as a mean of 80.0% (worst 70.0%).
struct Totals {
  double accuracySum = 0;
  double worst = 1;
  int inOrder = 0;
  int count = 0;
  double seconds = 0;

  void add(double accuracy, bool ordered, double time) {
    accuracySum += accuracy;
    worst = std::min(worst, accuracy);
    inOrder += ordered ? 1 : 0;
    ++count;
    seconds += time;
  }
};

// Counts the listed words that occur in the text, each at most once however often it appears. The
// match is a case-sensitive substring search, so a word inside a longer one counts too.
int leakedWords(const std::vector<std::string>& words, const std::string& text) {
  int leaked = 0;
  for (const auto& word : words) {
    leaked += text.find(word) != std::string::npos ? 1 : 0;
  }
  return leaked;
}

} // namespace

int main(int argc, char** argv) {
  // Has to come before the application object, which picks its platform plugin on construction.
  // The final 0 keeps a value already set in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication application(argc, argv);
  QTemporaryDir dir;
  // Every image goes to this one path, so each must be read before the next is written. The
  // directory and the file go when dir is destroyed.
  const std::string path = dir.filePath(QStringLiteral("latest_screenshot.bmp")).toStdString();
  const ocr::TextExtractor before({.unprepared = true});
  const ocr::TextExtractor after;
  if (!ocr::IsTesseractInstalled()) {
    std::puts("tesseract is not installed");
    return 1;
  }

  std::printf("%-11s %-5s %3s %-3s | %8s %5s | %8s %5s\n", "crop", "theme", "px", "ln", "before",
              "order", "after", "order");
  Totals cropsBefore, cropsAfter, proseBefore, proseAfter;
  // Writes the image once and reads it with both extractors, so the two results on a row come from
  // the same file. Both sets of totals are updated together and keep equal counts.
  const auto score = [&](const code_screens::Screen& screen, const char* name, bool dark, int px,
                         bool numbers, Totals& totalBefore, Totals& totalAfter) {
    code_screens::WriteCapture(screen.image, path);
    const Reading was = read(before, path, {});
    const Reading now = read(after, path, {});
    const double accuracyBefore = code_screens::CharacterAccuracy(screen.lines, was.text);
    const double accuracyAfter = code_screens::CharacterAccuracy(screen.lines, now.text);
    const bool orderBefore = code_screens::LinesInOrder(screen.lines, was.text);
    const bool orderAfter = code_screens::LinesInOrder(screen.lines, now.text);
    totalBefore.add(accuracyBefore, orderBefore, was.seconds);
    totalAfter.add(accuracyAfter, orderAfter, now.seconds);
    std::printf("%-11s %-5s %3d %-3s | %7.1f%% %5s | %7.1f%% %5s\n", name, dark ? "dark" : "light",
                px, numbers ? "yes" : "no", 100 * accuracyBefore, orderBefore ? "yes" : "NO",
                100 * accuracyAfter, orderAfter ? "yes" : "NO");
    std::fflush(stdout);
  };

  for (const Language language : {Language::Python, Language::JavaScript, Language::C}) {
    for (const bool dark : {false, true}) {
      for (const int px : {11, 12, 14, 16}) {
        for (const bool numbers : {false, true}) {
          // Spreads the two sample texts over the grid: changing the theme or the line numbers
          // alone switches the text. Light at 12 px gives 6 % 2 = 0 without numbers and 7 % 2 = 1
          // with them.
          const int variant = (px / 2 + (numbers ? 1 : 0) + (dark ? 1 : 0)) % 2;
          const auto screen = code_screens::RenderCrop(
              language, variant, {.dark = dark, .pixelSize = px, .lineNumbers = numbers});
          score(screen, code_screens::LanguageName(language), dark, px, numbers, cropsBefore,
                cropsAfter);
        }
      }
    }
  }
  for (const auto& [variant, dark, px] : {std::tuple{0, false, 15}, std::tuple{1, true, 13}}) {
    const auto screen =
        code_screens::RenderCrop(Language::Prose, variant, {.dark = dark, .pixelSize = px});
    score(screen, "prose", dark, px, false, proseBefore, proseAfter);
  }

  // The mean weighs each image equally, whatever its length. It divides by the count, so a group
  // needs at least one image; here the crops have 48 and the prose pages 2.
  const auto summary = [](const char* name, const Totals& totals) {
    std::printf("%-20s chars %5.1f%% (worst %5.1f%%), lines in order %d/%d, OCR time %.2f s\n",
                name, 100 * totals.accuracySum / totals.count, 100 * totals.worst, totals.inOrder,
                totals.count, totals.seconds);
  };
  std::puts("");
  summary("code crops before", cropsBefore);
  summary("code crops after", cropsAfter);
  summary("prose pages before", proseBefore);
  summary("prose pages after", proseAfter);

  std::puts("\nfull screen (editor's code characters reached; window words leaked; OCR time)");
  for (const bool dark : {false, true}) {
    const auto aside = code_screens::RenderDesktop(dark, false);
    const auto over = code_screens::RenderDesktop(dark, true);
    const ocr::PixelRect window{over.window.x(), over.window.y(), over.window.width(),
                                over.window.height()};
    // Points at the screens and extractors without owning them; they are declared outside the case
    // list and outlive it.
    struct Case {
      const char* name;
      const code_screens::DesktopScreen* screen;
      const ocr::TextExtractor* extractor;
      ocr::RecognitionRequest request;
    };
    // The two "after" cases with the window over the editor differ only in hiddenAreas, so
    // comparing them isolates the effect of passing the window's rectangle.
    const std::vector<Case> cases = {
        {"window aside, before", &aside, &before, {}},
        {"window aside, after", &aside, &after, {.page = ocr::PageKind::Screen}},
        {"window over, before", &over, &before, {}},
        {"window over, after, unpainted", &over, &after, {.page = ocr::PageKind::Screen}},
        {"window over, after, painted",
         &over,
         &after,
         {.page = ocr::PageKind::Screen, .hiddenAreas = {window}}},
    };
    for (const auto& c : cases) {
      code_screens::WriteCapture(c.screen->image, path);
      const Reading reading = read(*c.extractor, path, c.request);
      // Uses the words of the covered screen even when the window is aside, so all five cases
      // share one list and one denominator.
      std::printf("%-5s %-30s %5.1f%%  %d/%zu  %.2f s\n", dark ? "dark" : "light", c.name,
                  100 * code_screens::CharacterRecall(c.screen->lines, reading.text),
                  leakedWords(over.windowWords, reading.text), over.windowWords.size(),
                  reading.seconds);
      std::fflush(stdout);
    }
  }
  return 0;
}
