/*
 * Byte-level text helpers that work without decoding UTF-8 or consulting the locale. Trimming
 * measures one white-space character at an end, cuts it off and repeats until the measured length
 * is 0. Case mapping changes single ASCII letters in a copy.
 */
#include "formatting/text_utils.h"

#include <algorithm>
#include <array>

namespace formatting::text {
namespace {

// UTF-8 encodings of the non-ASCII characters with the Unicode White_Space property.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Length of the white-space character at the front (or back) of `text`, 0 when there is none.
std::size_t leadingSpaceLength(std::string_view text) {
  // front() on an empty view is undefined; the 0 also ends the loop in TrimSpace when the text was
  // all white space.
  if (text.empty()) {
    return 0;
  }
  if (isAsciiSpace(text.front())) {
    return 1;
  }
  for (std::string_view space : kWideSpaces) {
    if (text.starts_with(space)) {
      return space.size();
    }
  }
  return 0;
}

std::size_t trailingSpaceLength(std::string_view text) {
  if (text.empty()) {
    return 0;
  }
  if (isAsciiSpace(text.back())) {
    return 1;
  }
  // Whole encodings are compared, so "à" (C3 A0) is kept although its last byte also ends the
  // no-break space (C2 A0).
  for (std::string_view space : kWideSpaces) {
    if (text.ends_with(space)) {
      return space.size();
    }
  }
  return 0;
}

} // namespace

// The result points into the caller's buffer and must not outlive it. For "\xC2\xA0 x\n" the front
// loses 2 bytes, then 1, and the back 1, leaving "x".
std::string_view TrimSpace(std::string_view text) {
  while (std::size_t length = leadingSpaceLength(text)) {
    text.remove_prefix(length);
  }
  while (std::size_t length = trailingSpaceLength(text)) {
    text.remove_suffix(length);
  }
  return text;
}

std::string AsciiLower(std::string_view text) {
  std::string result(text);
  // One byte maps to one byte, so offsets in the result match those in the input.
  std::ranges::transform(result, result.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return result;
}

std::string AsciiUpper(std::string_view text) {
  std::string result(text);
  std::ranges::transform(result, result.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return result;
}

bool Contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

} // namespace formatting::text
