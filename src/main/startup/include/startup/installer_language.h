// The language the installer recorded for the current user, read through the
// system's `reg` tool. Where there is no such tool (Linux, normally) the
// answer is the empty text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

struct InstallerIdentity {
  std::optional<std::string> publisher;
  std::string identifier;                   // "io.orvex.desktop.legislation"
  std::optional<std::string> product_name;  // "Orvex-legislation"
};

// The folders under HKCU\Software that may hold the value: the publisher, then
// the identifier's second dot-separated segment.
std::vector<std::string> installer_language_candidates(const InstallerIdentity& identity);

// "HKCU\Software\" + candidate + "\" + product name.
std::string installer_language_key(std::string_view candidate, std::string_view product_name);

// The last word of the tool's output, decoded as UTF-8 (invalid sequences as
// U+FFFD) and split at Unicode White_Space; empty when there is none.
std::u32string last_output_word(std::string_view output);

// An optional "+" and one or more ASCII digits, at most 4294967295.
std::optional<std::uint32_t> parse_unsigned_decimal(std::u32string_view word);

// "fa", "en" or "ar" for the primary language (low ten bits) 0x29, 0x09, 0x01.
std::optional<std::string> language_for_language_id(std::uint32_t language_id);

// Runs `reg query KEY /v "Installer Language"` and answers its standard
// output; none when the tool cannot be started or waited for.
std::optional<std::string> run_reg_query(const std::string& key);

// "fa", "en", "ar", or "" when the lookup finds none. Never fails.
std::string installer_language(const InstallerIdentity& identity);

}  // namespace orvex
