/*
 * Writes text and 32-bit floats as JSON, and repairs the strings inside existing JSON text. Both
 * string functions go through their input once from left to right, each with its own UTF-8 check:
 * AppendJsonString needs the decoded code point to pick out U+2028 and U+2029, while
 * RepairJsonStrings needs only the length of a sequence. Both step over a single byte when a
 * sequence is invalid, so a quote or letter right after a broken byte is still seen. No state
 * outlives a call.
 */
#include "platform/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace platform {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out += kHex[(code >> shift) & 0xF];
  }
}

// Length of the valid UTF-8 sequence starting at text[i], or 0 when it is not valid.
std::size_t validSequenceLength(std::string_view text, std::size_t i, std::uint32_t& code) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  std::uint32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      return 0;
    }
    // Each continuation byte adds six bits: for E2 82 AC the code goes from 0x2 to 0x82 to 0x20AC.
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // The byte tests above still let through overlong forms (E0 80 80 decodes to 0), surrogates (ED
  // A0 80 to 0xD800) and values past the last code point (F4 90 80 80 to 0x110000).
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return length;
}

} // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
      case '>':
      case '&':
        appendUnicodeEscape(out, c);
        break;
      default:
        if (c < 0x20) {
          appendUnicodeEscape(out, c);
        } else {
          out += static_cast<char>(c);
        }
      }
      ++i;
      continue;
    }
    std::uint32_t code = 0;
    const std::size_t length = validSequenceLength(text, i, code);
    if (length == 0) {
      // Each bad byte gets its own escape: E2 82 cut off at the end of the text gives two.
      out += "\\ufffd";
      ++i;
    } else if (code == 0x2028 || code == 0x2029) {
      appendUnicodeEscape(out, code);
      i += length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  out += '"';
}

std::expected<std::string, std::string> FormatJsonFloat32(float value) {
  if (std::isnan(value) || std::isinf(value)) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return std::unexpected("json: unsupported value: " + std::string(buffer, end));
  }
  const float magnitude = std::fabs(value);
  // Zero is kept out of the exponent form, which would print it as "0e+00".
  const bool exponent = magnitude != 0 && (magnitude < 1e-6F || magnitude >= 1e21F);
  // Fixed form is used only below 1e21, so at most 21 integer digits and a sign are needed, and
  // the error code can be ignored.
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  (void)ec;
  std::string text(buffer, end);
  // Exponents are written without a leading zero ("1e-7", not "1e-07").
  if (const auto e = text.find('e');
      e != std::string::npos && e + 2 < text.size() && text[e + 2] == '0') {
    text.erase(e + 2, 1);
  }
  return text;
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at `at` (Unicode's table 3-7), or 0.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The second byte's range depends on the lead: after 0xE0 it starts at A0 to rule out overlong
    // forms, after 0xED it ends at 9F to rule out surrogates.
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (text.size() - at < length || byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) {
      return 0;
    }
  }
  return length;
}

// The value of a \uXXXX escape at `at`, or -1 when there is none.
int unicodeEscape(std::string_view text, std::size_t at) {
  // `at` must not lie past the end, or the subtraction would wrap. The lookup at i + 6 keeps to
  // this because the one at i has already found six characters.
  if (text.size() - at < 6 || text[at] != '\\' || text[at + 1] != 'u') {
    return -1;
  }
  int value = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    value = value * 16 + digit;
  }
  return value;
}

} // namespace

std::string RepairJsonStrings(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool inString = false;
  std::size_t i = 0;
  while (i < json.size()) {
    const char c = json[i];
    if (!inString) {
      inString = c == '"';
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      inString = false;
      out += c;
      ++i;
    } else if (c == '\\') {
      const int unit = unicodeEscape(json, i);
      if (unit >= 0xD800 && unit <= 0xDFFF) {
        const int next = unit <= 0xDBFF ? unicodeEscape(json, i + 6) : -1;
        if (next >= 0xDC00 && next <= 0xDFFF) {
          out.append(json.substr(i, 12));
          i += 12;
        } else {
          out += "\\ufffd";
          i += 6;
        }
      } else {
        // Any other escape passes as it is; a malformed one stays for the parser to refuse.
        const std::size_t length = std::min<std::size_t>(2, json.size() - i);
        out.append(json.substr(i, length));
        i += length;
      }
    } else if (static_cast<unsigned char>(c) < 0x80) {
      out += c;
      ++i;
    } else if (const std::size_t length = utf8SequenceLength(json, i); length > 0) {
      out.append(json.substr(i, length));
      i += length;
    } else {
      out += kReplacement;
      ++i;
    }
  }
  return out;
}

} // namespace platform
