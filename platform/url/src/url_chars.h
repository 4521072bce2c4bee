// Character tests and path-segment tests that the parser's state machine
// and its fast path share.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvex::url::detail {

// These take an int so that the state machine's end-of-input (-1) is
// simply none of them.
constexpr bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr char to_lower(int c) { return static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c); }
constexpr bool is_scheme_char(int c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; }

constexpr bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(static_cast<unsigned char>(a[i])) != to_lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

constexpr bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

constexpr bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// Windows drive letter: an ASCII letter followed by ':' or '|' (normalized: ':').
constexpr bool is_drive_letter(std::string_view s, bool normalized = false) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

}  // namespace orvex::url::detail
