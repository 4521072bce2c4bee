// Strict UTF-8 decoding (no overlong forms, no surrogates, nothing above
// U+10FFFF), shared by the store's encoders and the sign-in readers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "orvex/utf8_append.h"

namespace orvex::credstore {

// Decodes the code point that starts at `pos` and advances `pos` past it;
// nullopt (with `pos` unchanged) when the bytes there are not UTF-8.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);

bool is_valid_utf8(std::string_view text);

using orvex::append_utf8;

}  // namespace orvex::credstore
