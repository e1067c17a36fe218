#pragma once

// Rendered screens of code and prose with their known text, and the scores that compare what
// text recognition read with that text. Shared by the OCR tests and bench/ocr_accuracy.

#include <QImage>
#include <QString>

#include <string>
#include <vector>

namespace code_screens {

enum class Language { Python, JavaScript, C, Prose };

struct Style {
  bool dark = false;
  int pixelSize = 14;
  bool lineNumbers = false;
};

// A picture and the text a perfect reader would take from it, one entry per visible line.
struct Screen {
  QImage image;
  std::vector<std::string> lines;
};

// One of a few fixed snippets per language (`variant` picks one, modulo their number).
std::vector<std::string> Snippet(Language language, int variant);
const char* LanguageName(Language language);

// An editor crop: the snippet in DejaVu Sans Mono with simple syntax colours and a margin.
Screen RenderCrop(Language language, int variant, const Style& style);

// A 1920x1080 screen with an editor filling it and, when `windowRect` is not empty, a window of
// ours (title, welcome text, buttons) drawn over its right side. `lines` holds the editor's code
// only (not its line-number gutter, tab or status bar); `windowWords` what our window says.
struct DesktopScreen {
  QImage image;
  std::vector<std::string> lines;
  QRect window;
  std::vector<std::string> windowWords;
};
DesktopScreen RenderDesktop(bool dark, bool withWindow);

// Writes the image as the program stores captures: an uncompressed 24-bit BMP.
bool WriteCapture(const QImage& image, const std::string& path);

// Lines with white space runs collapsed to one space, trimmed, empty lines dropped.
std::vector<std::u32string> NormalisedLines(const std::string& text);
std::vector<std::u32string> NormalisedLines(const std::vector<std::string>& lines);

// 1 - edit distance / length of the truth, over the normalised lines joined by line feeds;
// never below 0.
double CharacterAccuracy(const std::vector<std::string>& truth, const std::string& read);

// The share of the truth's characters that appear, in order, in what was read (longest common
// subsequence): what reached the reader, whatever else came with it.
double CharacterRecall(const std::vector<std::string>& truth, const std::string& read);

// True when the distinctive truth lines (8 characters or more, not repeated) are found in what
// was read (a read line at least 75% alike) for at least 80% of them, in the truth's order.
bool LinesInOrder(const std::vector<std::string>& truth, const std::string& read);

} // namespace code_screens
