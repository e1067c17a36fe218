/*
 * Runs tesseract on an image and returns the trimmed text or an error message. Extract finds the
 * command in PATH, turns the image into a PGM for standard input or falls back to passing the
 * path, runs the process and maps its outcome to one error. The object holds nothing but its
 * options, and Extract does not change them, so one call leaves nothing behind in it for the next.
 */
#include "ocr/text_extractor.h"

#include "ocr/image_preparation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace ocr {
namespace {

constexpr const char* kCommand = "tesseract";

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  // A directory can also pass the X_OK test, hence the check for a regular file. stat follows
  // symbolic links, so a link to an executable counts.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

bool isUnicodeSpace(char32_t c) {
  switch (c) {
  case U'\t':
  case U'\n':
  case U'\v':
  case U'\f':
  case U'\r':
  case U' ':
  case 0x85:
  case 0xA0:
  case 0x1680:
  case 0x2028:
  case 0x2029:
  case 0x202F:
  case 0x205F:
  case 0x3000:
    return true;
  default:
    return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the UTF-8 sequence that starts at `text[i]`; 0 as length when it is not valid.
std::pair<char32_t, std::size_t> decodeAt(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    return {lead, 1};
  }
  std::size_t length = 0;
  char32_t value = 0;
  // The lead byte's high bits give the length and its low bits the first part of the value: C2 A0
  // starts with 0x02, then 0x02 << 6 | 0x20 = 0xA0.
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return {0, 0};
  }
  if (i + length > text.size()) {
    return {0, 0};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      return {0, 0};
    }
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  return {value, length};
}

// The start of the UTF-8 sequence that ends just before `end`.
std::size_t sequenceStartBefore(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  // Steps back over at most three continuation bytes, since a sequence has at most four. The
  // caller guarantees end > 0.
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  return start;
}

std::string describeDuration(std::chrono::milliseconds duration) {
  // 120000 gives "120 s", 1500 gives "1500 ms".
  if (duration.count() % 1000 == 0) {
    return std::to_string(duration.count() / 1000) + " s";
  }
  return std::to_string(duration.count()) + " ms";
}

} // namespace

std::string TrimUnicodeSpace(const std::string& text) {
  const std::string_view view(text);
  std::size_t begin = 0;
  while (begin < view.size()) {
    const auto [c, length] = decodeAt(view, begin);
    // Invalid bytes count as text: trimming stops there and keeps them.
    if (length == 0 || !isUnicodeSpace(c)) {
      break;
    }
    begin += length;
  }
  std::size_t end = view.size();
  while (end > begin) {
    const std::size_t start = sequenceStartBefore(view, end);
    const auto [c, length] = decodeAt(view, start);
    // The sequence must end exactly at end; otherwise stray continuation bytes after a valid space
    // would be cut off with it.
    if (length != end - start || !isUnicodeSpace(c)) {
      break;
    }
    end = start;
  }
  return std::string(view.substr(begin, end - begin));
}

std::optional<std::string> FindInSearchPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || name.empty() || name.find('/') != std::string::npos) {
    return std::nullopt;
  }
  std::string_view remaining(path);
  while (true) {
    const std::size_t colon = remaining.find(':');
    const std::string_view directory = remaining.substr(0, colon);
    if (!directory.empty() && directory.front() == '/') {
      std::string candidate(directory);
      if (candidate.back() != '/') {
        candidate += '/';
      }
      candidate += name;
      if (isExecutableFile(candidate)) {
        return candidate;
      }
    }
    // Tested after the candidate, because the last entry has no colon behind it.
    if (colon == std::string_view::npos) {
      return std::nullopt;
    }
    remaining.remove_prefix(colon + 1);
  }
}

bool IsTesseractInstalled() {
  return FindInSearchPath(kCommand).has_value();
}

TextExtractor::TextExtractor(ExtractorOptions options) : options_(std::move(options)) {}

bool TextExtractor::IsOCRAvailable() const {
  return IsTesseractInstalled();
}

std::expected<ExtractedText, std::string>
TextExtractor::ExtractFromFile(const std::string& imagePath) const {
  return Extract(imagePath, {});
}

std::expected<ExtractedText, std::string>
TextExtractor::Extract(const std::string& imagePath, const RecognitionRequest& request) const {
  const auto tesseract = FindInSearchPath(kCommand);
  if (!tesseract) {
    return std::unexpected("tesseract not found in PATH");
  }
  struct stat info {};
  // Just a missing file is reported here; other stat failures are left to the steps below.
  if (::stat(imagePath.c_str(), &info) != 0 && errno == ENOENT) {
    return std::unexpected("image file not found: " + imagePath);
  }

  const std::string languages = NormaliseLanguages(request.languages);
  std::vector<std::string> arguments;
  std::string standardInput;
  if (options_.unprepared) {
    // The "./" keeps a file name such as "-x.png" from being read as an option.
    arguments = {imagePath.starts_with('-') ? "./" + imagePath : imagePath, "stdout"};
  } else {
    auto prepared = PrepareImageFile(imagePath, request, options_.decodeImage);
    if (prepared) {
      standardInput = EncodePgm(*prepared);
      arguments = {"stdin", "stdout"};
    } else {
      // Whatever cannot be read here is left to tesseract, which may know the format or fail
      // with its own exit status.
      arguments = {imagePath.starts_with('-') ? "./" + imagePath : imagePath, "stdout"};
    }
    arguments.insert(arguments.end(), {"-l", languages});
    if (request.page == PageKind::Region) {
      arguments.insert(arguments.end(), {"--psm", "6"});
    }
  }

  platform::EnvironmentOverrides environment;
  for (const auto& [name, value] : options_.childEnvironment) {
    // A variable that is set but empty still counts as the user's choice.
    if (std::getenv(name.c_str()) == nullptr) {
      environment.emplace_back(name, value);
    }
  }
  const auto result =
      platform::RunProcess(*tesseract, arguments, static_cast<int>(options_.timeout.count()),
                           standardInput, environment, request.keepGoing);
  // The specific outcomes come before the general test, so that a stop or a timeout keeps its own
  // message.
  if (result.stopped) {
    return std::unexpected(std::string("tesseract failed: stopped"));
  }
  if (result.timedOut) {
    return std::unexpected("tesseract failed: timed out after " +
                           describeDuration(options_.timeout));
  }
  if (!result.started || result.crashed || result.exitCode != 0) {
    return std::unexpected("tesseract failed: " + platform::DescribeFailure(result));
  }

  std::string text = TrimUnicodeSpace(result.standardOutput);
  // Output of nothing but white space is a failure, which keeps Text non-empty on success.
  if (text.empty()) {
    return std::unexpected("no text found in image");
  }
  // The unprepared run passes no -l, so the request's languages played no part in it.
  return ExtractedText{std::move(text), 85, options_.unprepared ? "eng" : languages};
}

} // namespace ocr
