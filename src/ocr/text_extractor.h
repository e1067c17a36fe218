#pragma once

// Text recognition of images with the external `tesseract` command.

#include "ocr/gray_image.h"
#include "ocr/languages.h"
#include "platform/process.h"

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ocr {

// A successful recognition.
struct ExtractedText {
  std::string Text;             // trimmed of leading and trailing white space; never empty
  double Confidence = 85;       // tesseract's stdout carries none, so this is a fixed estimate
  std::string Language = "eng"; // the languages tesseract read with, "+"-joined
};

// What the image shows, which decides how it is prepared and segmented.
enum class PageKind {
  // An area capture or an opened image: usually one block of text, often code. Read as one
  // uniform block (`--psm 6`) after grayscale, inversion of dark backgrounds and a 2x upscale of
  // small text.
  Region,
  // A whole display: several blocks side by side, so tesseract's automatic page segmentation
  // stays; the image gets grayscale and inversion of a dark background.
  Screen,
};

struct RecognitionRequest {
  PageKind page = PageKind::Region;
  // tesseract's `-l` value; normalised with NormaliseLanguages.
  std::string languages = std::string(kDefaultLanguages);
  // Painted in their surrounding background colour before recognition, in image pixels: the
  // program's own windows on a screen capture, whose texts must not reach the model. The file
  // itself is left untouched.
  std::vector<PixelRect> hiddenAreas = {};
  // Asked while tesseract runs; false ends it at once and the recognition fails with
  // "tesseract failed: stopped" (the user stopped the request).
  std::function<bool()> keepGoing = {};
};

struct ExtractorOptions {
  // A tesseract that never ends would leave its capture flow waiting forever; past this it is
  // killed and the recognition fails. Whole-screen captures take a few seconds at most.
  std::chrono::milliseconds timeout = std::chrono::seconds(120);
  // Added to the child's environment unless the user's own environment already sets the
  // variable. tesseract's OpenMP threads oversubscribe small machines and make it several times
  // slower, with identical output, so it is held to one thread.
  platform::EnvironmentOverrides childEnvironment = {{"OMP_THREAD_LIMIT", "1"}};
  // Decodes image files that are not an uncompressed BMP (opened PNG or JPEG files) to
  // grayscale; see ocr_gui. Without it such files go to tesseract as they are.
  std::function<std::expected<GrayImage, std::string>(std::string_view bytes)> decodeImage = {};
  // Turns the image preparation off: tesseract gets the file with its own defaults, as before
  // preparation existed. For measuring what the preparation gains.
  bool unprepared = false;
};

class TextExtractor {
public:
  explicit TextExtractor(ExtractorOptions options = {});

  // Extract with a Region page in English.
  std::expected<ExtractedText, std::string> ExtractFromFile(const std::string& imagePath) const;

  // Prepares the image in memory and runs `tesseract stdin stdout -l LANGS [--psm 6]` (no
  // shell) with it on standard input; an image that cannot be decoded goes by its path instead.
  // Returns the trimmed output. Errors: "tesseract not found in PATH", "image file not found: %s",
  // "tesseract failed: %v", "no text found in image". Blocks until tesseract ends: call it from a
  // background task.
  std::expected<ExtractedText, std::string> Extract(const std::string& imagePath,
                                                    const RecognitionRequest& request) const;

  // True when an executable `tesseract` lies in a directory of PATH.
  bool IsOCRAvailable() const;

private:
  ExtractorOptions options_;
};

// True when an executable `tesseract` lies in a directory of PATH.
bool IsTesseractInstalled();

// The absolute path of the executable `name` in the first directory of PATH that holds one.
// Relative PATH entries (including an empty one) are skipped, so that the working directory,
// which holds files the program writes, never supplies a command.
std::optional<std::string> FindInSearchPath(const std::string& name);

// `text` without leading and trailing white space in the Unicode sense (spaces, tabs, line
// breaks, form feeds, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000). Inner white space stays.
std::string TrimUnicodeSpace(const std::string& text);

} // namespace ocr
