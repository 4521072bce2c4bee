// UTF-8 text: the one decoder and encoder every text reader of the program
// shares.
//
// Bad input has one rule everywhere. An error is a maximal subpart of an
// ill-formed sequence: the longest run of bytes that starts the way a
// well-formed sequence does but does not finish as one, or else a single byte
// that cannot start one. Decoding turns each error into one U+FFFD, as the
// WHATWG Encoding and URL standards do; the strict readers refuse a text that
// holds any error. Overlong forms and code points above U+10FFFF are errors.
//
// Encoded surrogates (ED A0..BF xx) are errors in UTF-8. In WTF-8, the form
// JavaScript strings with lone surrogates take, each stands for itself.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvex::utf8 {

inline constexpr char32_t replacement_character = 0xFFFD;

enum class Surrogates {
  Reject,  // UTF-8: an encoded surrogate is an error
  Keep,    // WTF-8: an encoded surrogate is a code point of its own
};

// What starts at `text[pos]`: a well-formed sequence of `length` bytes, or an
// error covering `length` bytes (at least one).
struct Sequence {
  std::size_t length;
  bool valid;
};

// Needs pos < text.size(). Inline: the address parser calls it per character.
inline Sequence sequence_at(std::string_view text, std::size_t pos, Surrogates surrogates = Surrogates::Reject) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {1, true};
  std::size_t trailing = 0;
  // The allowed range of the second byte depends on the lead byte: it keeps
  // out overlong forms, code points past U+10FFFF and (strictly) surrogates.
  unsigned char lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED && surrogates == Surrogates::Reject) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t seen = 1; seen <= trailing; ++seen) {
    if (pos + seen >= text.size()) return {seen, false};
    const auto byte = static_cast<unsigned char>(text[pos + seen]);
    if (byte < lower || byte > upper) return {seen, false};
    lower = 0x80;
    upper = 0xBF;
  }
  return {trailing + 1, true};
}

// Decodes the code point at `text[pos]` (pos < text.size()) and moves `pos`
// past it; an error yields U+FFFD and moves `pos` past the error.
char32_t next_code_point(std::string_view text, std::size_t& pos, Surrogates surrogates = Surrogates::Reject);

// The strict reader: the code point at `text[pos]`, moving `pos` past it;
// nullopt, with `pos` unchanged, at an error or at the end of the text.
std::optional<char32_t> next_valid_code_point(std::string_view text, std::size_t& pos,
                                              Surrogates surrogates = Surrogates::Reject);

// True when the text holds no error.
bool is_valid(std::string_view text, Surrogates surrogates = Surrogates::Reject);

// Appends `text` with each error replaced by U+FFFD.
void append_replacing_errors(std::string& out, std::string_view text, Surrogates surrogates = Surrogates::Reject);
std::string replace_errors(std::string_view text, Surrogates surrogates = Surrogates::Reject);

// Writes one code point (a scalar value, or a surrogate for WTF-8).
inline void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The text as UTF-16 code units, each error as U+FFFD.
std::u16string to_utf16(std::string_view text);

#ifdef _WIN32
// The text as the wide string the Windows calls take (to_utf16's units).
std::wstring widen(std::string_view text);
#endif

}  // namespace orvex::utf8
