// Walking UTF-8 text one code point at a time, and writing code points back.
#pragma once

#include <string>
#include <string_view>

#include "orvex/utf8_append.h"

namespace orvex {

inline constexpr char32_t replacement_character = 0xFFFD;

enum class Surrogates {
  Replace,  // strict UTF-8: an encoded surrogate is an invalid sequence
  Keep,     // WTF-8: an encoded lone surrogate stands for itself
};

// Decodes the code point at `text[pos]` and advances `pos` past it. An invalid
// or truncated sequence yields U+FFFD and advances by its maximal valid prefix
// (at least one byte), the way the WHATWG decoder does.
char32_t next_code_point(std::string_view text, std::size_t& pos, Surrogates surrogates);

}  // namespace orvex
