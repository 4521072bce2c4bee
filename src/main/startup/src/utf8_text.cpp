/*
 * Decodes UTF-8 by reading the sequence length from the lead byte, then checking and adding each
 * following byte. The second byte has its own ranges, as that is where malformed forms show.
 */
#include "startup/utf8_text.h"

namespace orvex {

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The allowed range of the second byte depends on the lead byte: it excludes
// overlong forms, code points past U+10FFFF and, in strict mode, surrogates.
bool second_byte_allowed(unsigned char lead, unsigned char second, Surrogates surrogates) {
  switch (lead) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return surrogates == Surrogates::Keep ? is_continuation(second) : (second >= 0x80 && second <= 0x9F);
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return is_continuation(second);
  }
}

}  // namespace

// Requires pos < text.size(), as the first byte is read unchecked.
char32_t next_code_point(std::string_view text, std::size_t& pos, Surrogates surrogates) {
  const auto lead = static_cast<unsigned char>(text[pos++]);
  if (lead < 0x80) return lead;
  std::size_t length;
  char32_t value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    // Stray continuation bytes, C0, C1 and F5 upwards cannot start a sequence.
    return replacement_character;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (pos >= text.size()) return replacement_character;
    const auto byte = static_cast<unsigned char>(text[pos]);
    const bool allowed = i == 1 ? second_byte_allowed(lead, byte, surrogates) : is_continuation(byte);
    // pos stays on the rejected byte, which the next call decodes afresh.
    if (!allowed) return replacement_character;
    // Each byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    value = (value << 6) | (byte & 0x3F);
    ++pos;
  }
  return value;
}

}  // namespace orvex
