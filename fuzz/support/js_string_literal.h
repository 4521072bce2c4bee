// A reader of double-quoted JavaScript string literals as strict-mode code
// reads them (no legacy octal escapes), for checking the literals the
// program writes. The source must be valid UTF-8, as the web view takes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "reference_utf8.h"

namespace orvex::fuzz {

namespace js_detail {

inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `count` hex digits at `pos`, or -1.
inline long fixed_hex(std::string_view text, std::size_t& pos, int count) {
  long value = 0;
  for (int i = 0; i < count; ++i) {
    if (pos >= text.size() || hex_digit(text[pos]) < 0) return -1;
    value = value * 16 + hex_digit(text[pos++]);
  }
  return value;
}

// The escape after a backslash; false when strict code rejects it.
inline bool read_escape(std::string_view text, std::size_t& pos, std::u16string& out) {
  if (pos >= text.size()) return false;
  const char c = text[pos++];
  switch (c) {
    case 'b': out += u'\b'; return true;
    case 'f': out += u'\f'; return true;
    case 'n': out += u'\n'; return true;
    case 'r': out += u'\r'; return true;
    case 't': out += u'\t'; return true;
    case 'v': out += u'\v'; return true;
    case '\n': return true;  // line continuation
    case '\r':
      if (pos < text.size() && text[pos] == '\n') ++pos;
      return true;
    case '0':
      if (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') return false;
      out += u'\0';
      return true;
    case 'x': {
      const long value = fixed_hex(text, pos, 2);
      if (value < 0) return false;
      out += static_cast<char16_t>(value);
      return true;
    }
    case 'u': {
      if (pos < text.size() && text[pos] == '{') {
        ++pos;
        long value = 0;
        std::size_t digits = 0;
        while (pos < text.size() && hex_digit(text[pos]) >= 0) {
          value = value * 16 + hex_digit(text[pos++]);
          ++digits;
          if (value > 0x10FFFF) return false;
        }
        if (digits == 0 || pos >= text.size() || text[pos] != '}') return false;
        ++pos;
        append_utf16(out, static_cast<char32_t>(value));
        return true;
      }
      const long value = fixed_hex(text, pos, 4);
      if (value < 0) return false;
      out += static_cast<char16_t>(value);
      return true;
    }
    default:
      break;
  }
  if (c >= '1' && c <= '9') return false;  // legacy octal, \8 and \9
  --pos;
  const auto cp = decode_code_point(text, pos, false);
  if (!cp.valid) return false;
  if (cp.value == 0x2028 || cp.value == 0x2029) return true;  // line continuation
  append_utf16(out, cp.value);
  return true;
}

}  // namespace js_detail

// The string value of `text`, which must be one literal and nothing else.
inline std::optional<std::u16string> read_js_string_literal(std::string_view text) {
  if (text.empty() || text[0] != '"') return std::nullopt;
  std::u16string out;
  std::size_t pos = 1;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '"') return pos + 1 == text.size() ? std::optional(out) : std::nullopt;
    if (c == '\n' || c == '\r') return std::nullopt;
    if (c == '\\') {
      ++pos;
      if (!js_detail::read_escape(text, pos, out)) return std::nullopt;
      continue;
    }
    const auto cp = decode_code_point(text, pos, false);
    if (!cp.valid) return std::nullopt;
    append_utf16(out, cp.value);
  }
  return std::nullopt;
}

}  // namespace orvex::fuzz
