/*
 * Maps answer endings to their stored names and back, builds the default storage paths, and picks
 * the line a conversation is listed under. EndName and EndFromName search one shared table, so the
 * two directions cannot drift apart. FirstLine trims with firstNonEmptyLine and then caps the
 * length with shortened.
 */
#include "history/records.h"

#include <array>
#include <filesystem>

#include "config/settings.h"

namespace history {
namespace {

constexpr std::array<std::pair<TurnEnd, std::string_view>, 4> kEndNames{{
    {TurnEnd::Done, "done"},
    {TurnEnd::Length, "length"},
    {TurnEnd::Stopped, "stopped"},
    {TurnEnd::Error, "error"},
}};

// A list row has room for a line, not an essay.
constexpr std::size_t kLongestFirstLine = 200;

// The result is a view into text, so it is valid only while the caller's string lives.
std::string_view firstNonEmptyLine(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      line.remove_prefix(1);
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    if (!line.empty()) {
      return line;
    }
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end + 1);
  }
  return {};
}

// Cuts at a character boundary, never inside a UTF-8 sequence.
std::string shortened(std::string_view line) {
  if (line.size() <= kLongestFirstLine) {
    return std::string(line);
  }
  // The limit counts bytes. If a three-byte character fills bytes 199 to 201, byte 200 is a
  // continuation byte, so the cut moves back to 199 and drops the character whole.
  std::size_t cut = kLongestFirstLine;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return std::string(line.substr(0, cut)) + "…";
}

} // namespace

std::string_view EndName(TurnEnd end) {
  for (const auto& [value, name] : kEndNames) {
    if (value == end) {
      return name;
    }
  }
  return "error";
}

TurnEnd EndFromName(std::string_view name) {
  for (const auto& [value, known] : kEndNames) {
    if (known == name) {
      return value;
    }
  }
  return TurnEnd::Error;
}

StorePaths DefaultStorePaths() {
  const std::filesystem::path folder = std::filesystem::path(config::GetConfigPath()).parent_path();
  return {(folder / "history.sqlite3").string(), (folder / "captures").string()};
}

std::string FirstLine(const Turn& first) {
  if (first.kind == "question") {
    return shortened(firstNonEmptyLine(first.question));
  }
  std::string_view line = firstNonEmptyLine(first.answer);
  while (line.starts_with('#')) {
    line.remove_prefix(1);
  }
  while (line.starts_with(' ')) {
    line.remove_prefix(1);
  }
  // An answer that is blank, or whose first line is only "##", leaves nothing here, so the
  // question stands in.
  return shortened(line.empty() ? firstNonEmptyLine(first.question) : line);
}

} // namespace history
