#pragma once

#include <string>
#include <string_view>

// Small text helpers shared by the parser and the renderer. Answers are untrusted bytes: none of
// these assume valid UTF-8, and all run in linear time.
namespace formatting::text {

// Removes leading and trailing Unicode white space (ASCII \t \n \v \f \r and space, NEL, NBSP
// and the other space separators). Bytes that are not valid UTF-8 are never white space.
std::string_view TrimSpace(std::string_view text);

// ASCII-only case mapping: language tags and the searched keywords are ASCII, and mapping other
// characters would only change byte lengths of text nobody searches.
std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);

bool Contains(std::string_view text, std::string_view needle);

} // namespace formatting::text
