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

} // namespace platform
