/*
 * Turns "+"-joined language values into lists of valid tessdata names, asks tesseract which ones
 * it has, and builds the install command for a list of them. SplitLanguages does the filtering,
 * the removal of repeats and the fallback; NormaliseLanguages and MissingLanguages both go through
 * it, so they treat odd input alike. The same name check also guards the parsing of tesseract's
 * output and the package names.
 */
#include "ocr/languages.h"

#include "ocr/text_extractor.h"
#include "platform/process.h"

#include <algorithm>
#include <cctype>

namespace ocr {
namespace {

constexpr int kListTimeoutMs = 15000;

bool isNamePart(std::string_view part) {
  return !part.empty() && std::ranges::all_of(part, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  });
}

// "deu", "chi_sim", "script/Latin": tessdata file names, never a path outside tessdata.
bool isLanguageName(std::string_view name) {
  // A second slash fails isNamePart, so "script/a/b" is refused, as are "../x" and names starting
  // with "-".
  const std::size_t slash = name.find('/');
  if (slash == std::string_view::npos) {
    return isNamePart(name);
  }
  return name.substr(0, slash) == "script" && isNamePart(name.substr(slash + 1));
}

} // namespace

std::vector<std::string> SplitLanguages(std::string_view languages) {
  std::vector<std::string> names;
  // Each round takes the part before the next "+", and the last round finds none: "deu+ eng+deu"
  // gives deu, eng.
  while (true) {
    const std::size_t plus = languages.find('+');
    std::string_view name = languages.substr(0, plus);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front())) != 0) {
      name.remove_prefix(1);
    }
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())) != 0) {
      name.remove_suffix(1);
    }
    if (isLanguageName(name) && std::ranges::find(names, name) == names.end()) {
      names.emplace_back(name);
    }
    if (plus == std::string_view::npos) {
      break;
    }
    languages.remove_prefix(plus + 1);
  }
  // Callers can count on at least one name, even for empty input.
  if (names.empty()) {
    names.emplace_back(kDefaultLanguages);
  }
  return names;
}

std::string NormaliseLanguages(std::string_view languages) {
  std::string joined;
  for (const auto& name : SplitLanguages(languages)) {
    if (!joined.empty()) {
      joined += '+';
    }
    joined += name;
  }
  return joined;
}

std::vector<std::string> ParseLanguageList(std::string_view output) {
  std::vector<std::string> languages;
  bool heading = true;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    // Consumes the line before it is examined, so that the continue below still makes progress; a
    // last line without a newline takes all that is left.
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (heading) {
      heading = false;
      continue;
    }
    if (isLanguageName(line) && line != "osd" &&
        std::ranges::find(languages, line) == languages.end()) {
      languages.emplace_back(line);
    }
  }
  return languages;
}

std::expected<std::vector<std::string>, std::string> ListInstalledLanguages() {
  const auto tesseract = FindInSearchPath("tesseract");
  if (!tesseract) {
    return std::unexpected("tesseract not found in PATH");
  }
  const auto result = platform::RunProcess(*tesseract, {"--list-langs"}, kListTimeoutMs);
  if (!result.started || result.timedOut || result.crashed || result.exitCode != 0) {
    return std::unexpected("tesseract failed: " + platform::DescribeFailure(result));
  }
  return ParseLanguageList(result.standardOutput);
}

std::vector<std::string> MissingLanguages(std::string_view languages,
                                          const std::vector<std::string>& installed) {
  std::vector<std::string> missing;
  // The list returned by SplitLanguages lives as long as the loop, so its names may be moved out.
  // An empty value is checked as the default language.
  for (auto& name : SplitLanguages(languages)) {
    if (std::ranges::find(installed, name) == installed.end()) {
      missing.push_back(std::move(name));
    }
  }
  return missing;
}

std::string DebianPackageForLanguage(std::string_view language) {
  // The check comes first, so that no other text gets into the install command.
  if (!isLanguageName(language) || language.starts_with("script/")) {
    return {};
  }
  std::string package = "tesseract-ocr-";
  for (const char c : language) {
    package += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return package;
}

std::string InstallCommandForLanguages(const std::vector<std::string>& languages) {
  std::string command;
  for (const auto& language : languages) {
    // Languages without a package are skipped, and the first one with a package brings the opening
    // words: deu and chi_sim give "sudo apt-get install tesseract-ocr-deu tesseract-ocr-chi-sim".
    if (const std::string package = DebianPackageForLanguage(language); !package.empty()) {
      command += command.empty() ? "sudo apt-get install " + package : " " + package;
    }
  }
  return command;
}

} // namespace ocr
