// Trimming by the Unicode White_Space property, as the sign-in readers and
// the hand-off address need it on UTF-8 texts.
#pragma once

#include <string_view>

namespace orvex::signin {

bool is_unicode_white_space(char32_t code_point);

// The text without White_Space characters at either end. Bytes that are not
// UTF-8 are not white space and stop the trim.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace orvex::signin
