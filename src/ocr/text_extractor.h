#pragma once

// Text recognition of images with the external `tesseract` command.

#include "platform/process.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace ocr {

// A successful recognition.
struct ExtractedText {
  std::string Text;       // trimmed of leading and trailing white space; never empty
  double Confidence = 85; // tesseract's stdout carries none, so this is a fixed estimate
  std::string Language = "eng";
};

struct ExtractorOptions {
  // A tesseract that never ends would leave its capture flow waiting forever; past this it is
  // killed and the recognition fails. Whole-screen captures take a few seconds at most.
  std::chrono::milliseconds timeout = std::chrono::seconds(120);
  // Added to the child's environment unless the user's own environment already sets the
  // variable. tesseract's OpenMP threads oversubscribe small machines and make it several times
  // slower, with identical output, so it is held to one thread.
  platform::EnvironmentOverrides childEnvironment = {{"OMP_THREAD_LIMIT", "1"}};
};

class TextExtractor {
public:
  explicit TextExtractor(ExtractorOptions options = {});

  // Runs `tesseract PATH stdout` (no shell) and returns its trimmed output. Errors:
  // "tesseract not found in PATH", "image file not found: %s", "tesseract failed: %v",
  // "no text found in image". Blocks until tesseract ends: call it from a background task.
  std::expected<ExtractedText, std::string> ExtractFromFile(const std::string& imagePath) const;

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
