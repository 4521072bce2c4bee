// Reference text decoding for the fuzz targets, written apart from the
// program's own decoders so that the two can be compared: UTF-8 with each
// invalid sequence replaced per maximal subpart (the WHATWG decoder), and
// optionally WTF-8's encoded surrogates kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvex::fuzz {

struct DecodedCodePoint {
  char32_t value;
  bool valid;  // false: `value` is U+FFFD standing for an invalid sequence
};

inline DecodedCodePoint decode_code_point(std::string_view text, std::size_t& pos, bool keep_surrogates) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos++);
  if (lead < 0x80) return {lead, true};
  int needed = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED && !keep_surrogates) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    value = lead & 0x07;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return {0xFFFD, false};
  }
  for (int i = 0; i < needed; ++i) {
    if (pos >= text.size() || byte(pos) < lower || byte(pos) > upper) return {0xFFFD, false};
    value = value << 6 | (byte(pos) & 0x3F);
    ++pos;
    lower = 0x80;
    upper = 0xBF;
  }
  return {value, true};
}

inline void append_utf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
  }
}

// The text as a JavaScript string would hold it.
inline std::u16string utf16_of(std::string_view text, bool keep_surrogates) {
  std::u16string out;
  for (std::size_t pos = 0; pos < text.size();) append_utf16(out, decode_code_point(text, pos, keep_surrogates).value);
  return out;
}

inline std::u32string code_points_of(std::string_view text, bool keep_surrogates) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) out += decode_code_point(text, pos, keep_surrogates).value;
  return out;
}

inline bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();)
    if (!decode_code_point(text, pos, false).valid) return false;
  return true;
}

// `cp` (a Unicode scalar value) appended in UTF-8.
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace orvex::fuzz
