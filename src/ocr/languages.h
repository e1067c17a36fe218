#pragma once

// Which tesseract languages to read with, and which ones are installed.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ocr {

inline constexpr std::string_view kDefaultLanguages = "eng";

// The languages as tesseract's `-l` takes them: names joined with "+", in the given order,
// without repeats. Names that are not a tessdata name ("deu", "chi_sim", "script/Latin") are
// dropped, so a value read from a hand-edited file never becomes a path or an option; nothing
// left means "eng".
std::string NormaliseLanguages(std::string_view languages);

// The names of a "+"-joined languages value, after NormaliseLanguages.
std::vector<std::string> SplitLanguages(std::string_view languages);

// The languages `tesseract --list-langs` printed, without "osd" (orientation detection, which
// reads no text). Its first line is a heading and is skipped.
std::vector<std::string> ParseLanguageList(std::string_view output);

// Runs `tesseract --list-langs` (blocking: call it from a background task). Errors:
// "tesseract not found in PATH", "tesseract failed: %v".
std::expected<std::vector<std::string>, std::string> ListInstalledLanguages();

// The chosen languages that are not among the installed ones, in the chosen order.
std::vector<std::string> MissingLanguages(std::string_view languages,
                                          const std::vector<std::string>& installed);

// The Debian package that installs a language's data: "tesseract-ocr-deu",
// "tesseract-ocr-chi-sim". Empty for the "script/..." models, whose package names follow
// ISO 15924 codes that cannot be derived from the name.
std::string DebianPackageForLanguage(std::string_view language);

// "sudo apt-get install" with the packages of the given languages, in order; empty when none of
// them has a package name (see DebianPackageForLanguage).
std::string InstallCommandForLanguages(const std::vector<std::string>& languages);

} // namespace ocr
