// UTF-8 validation and the decode-with-replacement that turns any byte
// string into valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace orvex::url::detail {

bool is_valid_utf8(std::string_view in);

// Length of the well-formed UTF-8 sequence that starts at in[i], or 0 when
// the bytes there are ill-formed.
std::size_t valid_sequence_length(std::string_view in, std::size_t i);

// Appends `in` with every ill-formed sequence replaced by U+FFFD, the way
// the WHATWG Encoding standard's UTF-8 decoder does (maximal subparts).
void append_utf8_replacing_errors(std::string& out, std::string_view in);

}  // namespace orvex::url::detail
