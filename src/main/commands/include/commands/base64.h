// The lenient base64 decoder of the update chunks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvex {

// Standard alphabet only ("-" and "_" are refused). Tab, line feed, carriage
// return and space are skipped anywhere; the first "=" ends the input, and
// whatever follows it is ignored. Trailing bits that make no whole byte are
// dropped unchecked, so the length need not be a multiple of 4. Answers
// nothing when any other byte occurs before the first "=".
std::optional<std::string> decode_base64_lenient(std::string_view input);

}  // namespace orvex
