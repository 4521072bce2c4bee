/*
 * Finds the interface language the installer stored, as a Windows language id in the registry.
 * Each candidate folder gives a key, the key a query, and the query's last word a number whose low
 * bits select the language. Failures along the way lead to the next candidate, and finally to the
 * empty text.
 */
#include "startup/installer_language.h"

#include <unicode/uchar.h>

#include "orvex/utf8.h"

namespace orvex {

std::vector<std::string> installer_language_candidates(const InstallerIdentity& identity) {
  std::vector<std::string> candidates;
  if (identity.publisher) candidates.push_back(*identity.publisher);
  const auto first_dot = identity.identifier.find('.');
  if (first_dot != std::string::npos) {
    const auto segment_start = first_dot + 1;
    const auto segment_end = identity.identifier.find('.', segment_start);
    // For "io.orvex.desktop.legislation" this takes five characters from index 3, "orvex". Without
    // a second dot the count is still huge, and substr stops at the end of the text.
    candidates.push_back(identity.identifier.substr(segment_start, segment_end - segment_start));
  }
  return candidates;
}

std::string installer_language_key(std::string_view candidate, std::string_view product_name) {
  std::string key = "HKCU\\Software\\";
  key += candidate;
  key += '\\';
  key += product_name;
  return key;
}

std::u32string last_output_word(std::string_view output) {
  std::u32string last;
  std::u32string word;
  std::size_t pos = 0;
  while (pos < output.size()) {
    const char32_t cp = utf8::next_code_point(output, pos);
    if (u_isUWhiteSpace(static_cast<UChar32>(cp))) {
      if (!word.empty()) last = std::move(word);
      word.clear();
    } else {
      word += cp;
    }
  }
  // Trailing white space leaves word empty, so the last finished word is used: "REG_SZ 1033\r\n"
  // gives "1033".
  return word.empty() ? last : word;
}

std::optional<std::uint32_t> parse_unsigned_decimal(std::u32string_view word) {
  if (!word.empty() && word.front() == U'+') word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char32_t c : word) {
    if (c < U'0' || c > U'9') return std::nullopt;
    value = value * 10 + (c - U'0');
    // Checking after each digit keeps the 64-bit value from ever overflowing, however long the
    // word is.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::string> language_for_language_id(std::uint32_t language_id) {
  // The upper bits hold the sub-language: 1033 is 0x409, which leaves 0x09, "en"; 1065 is 0x429,
  // which leaves 0x29, "fa".
  switch (language_id & 0x3FF) {
    case 0x29: return "fa";
    case 0x09: return "en";
    case 0x01: return "ar";
    default: return std::nullopt;
  }
}

std::optional<std::string> language_from_query_output(std::string_view output) {
  const auto number = parse_unsigned_decimal(last_output_word(output));
  if (!number) return std::nullopt;
  // An unknown language becomes "", distinct from the nullopt that sends the caller to the next
  // candidate.
  return language_for_language_id(*number).value_or("");
}

std::string installer_language(const InstallerIdentity& identity) {
  const std::string product = identity.product_name.value_or("");
  for (const auto& candidate : installer_language_candidates(identity)) {
    const auto output = run_reg_query(installer_language_key(candidate, product));
    if (!output) continue;
    // A recognised number ends the lookup, known language or not.
    if (auto language = language_from_query_output(*output)) return *language;
  }
  return "";
}

}  // namespace orvex
