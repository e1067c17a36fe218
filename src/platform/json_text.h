#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace platform {

// Appends `text` as a quoted JSON string the way the Go-based peers we talk to write it:
// control characters, quote and backslash escaped, `<` `>` `&` U+2028 U+2029 as \u escapes,
// other non-ASCII raw, and bytes that are not valid UTF-8 replaced by \ufffd.
void AppendJsonString(std::string& out, std::string_view text);

// The shortest decimal that reads back as the same 32-bit float ("1", "0.7", "1e-7"); an
// error for NaN and the infinities, which JSON cannot hold.
std::expected<std::string, std::string> FormatJsonFloat32(float value);

// `json` with what Go's decoder tolerates inside strings made acceptable to a strict parser:
// each byte that does not start or continue a well-formed UTF-8 sequence (stray, truncated,
// overlong, surrogate or beyond U+10FFFF) becomes U+FFFD, and so does a \u escape of a surrogate
// that is not part of a high-low pair. Everything outside strings is left for the parser to judge.
std::string RepairJsonStrings(std::string_view json);

} // namespace platform
