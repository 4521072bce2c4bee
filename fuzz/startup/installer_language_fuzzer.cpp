// The installer-language reader on any output of the `reg` tool, against a
// reference: the last word (Unicode White_Space separates words, invalid
// UTF-8 reads as U+FFFD), an optional "+" and ASCII digits up to
// 4294967295, and the primary language in the low ten bits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "startup/installer_language.h"
#include "reference_utf8.h"

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string reference_last_word(std::string_view output) {
  const std::u32string text = orvex::fuzz::code_points_of(output, /*keep_surrogates=*/false);
  std::size_t end = text.size();
  while (end > 0 && is_white_space(text[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !is_white_space(text[start - 1])) --start;
  return text.substr(start, end - start);
}

std::optional<std::uint32_t> reference_number(std::u32string word) {
  if (!word.empty() && word[0] == U'+') word.erase(0, 1);
  if (word.empty()) return std::nullopt;
  const auto first = word.find_first_not_of(U'0');
  const std::u32string digits = first == std::u32string::npos ? U"0" : word.substr(first);
  if (word.find_first_not_of(U"0123456789") != std::u32string::npos || digits.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char32_t c : digits) value = value * 10 + (c - U'0');
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<std::string> reference_language(std::string_view output) {
  const auto number = reference_number(reference_last_word(output));
  if (!number) return std::nullopt;
  switch (*number & 0x3FF) {
    case 0x29: return "fa";
    case 0x09: return "en";
    case 0x01: return "ar";
    default: return "";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  const std::u32string word = orvex::last_output_word(output);
  if (word != reference_last_word(output)) {
    std::fprintf(stderr, "last word differs from the reference\n");
    std::abort();
  }
  if (orvex::parse_unsigned_decimal(word) != reference_number(word)) {
    std::fprintf(stderr, "number differs from the reference\n");
    std::abort();
  }
  if (orvex::language_from_query_output(output) != reference_language(output)) {
    std::fprintf(stderr, "language differs from the reference\n");
    std::abort();
  }
  return 0;
}
