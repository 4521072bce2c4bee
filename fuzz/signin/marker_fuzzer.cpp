// The signed-out-at reader on any file content, against the marker rule
// written out here: the file's bytes must be UTF-8, Unicode white space is
// trimmed at both ends, and what is left must be an optional single "+" or
// "-" and one or more digits 0-9 within the signed 64-bit range; anything
// else, a file that does not parse included, reads as 0. The reader also
// gives up on files longer than any marker (4096 bytes), which read as 0.
//
// An input that starts with "~" is not used as it stands: the rest picks
// tokens (digits, signs, every white space character and a few that look
// like one, invalid UTF-8, numbers at the edge of the range, long runs of
// blanks) so that the corners of the rule are reached at once.
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "reference_utf8.h"
#include "shared_signin/signed_out_marker.h"

namespace {

constexpr std::size_t kLongestMarkerFile = 4096;

// Unicode's White_Space property (PropList.txt), written out.
bool is_white_space(char32_t c) {
  static constexpr std::array<char32_t, 25> list = {
      0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
      0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t space : list)
    if (c == space) return true;
  return false;
}

// The value the rule gives the text, or nothing where it reads as 0
// because the text is not a marker.
std::optional<std::int64_t> marker_value(std::string_view bytes) {
  std::u32string text;
  for (std::size_t pos = 0; pos < bytes.size();) {
    const auto decoded = orvex::fuzz::decode_code_point(bytes, pos, /*keep_surrogates=*/false);
    if (!decoded.valid) return std::nullopt;
    text += decoded.value;
  }
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_white_space(text[begin])) ++begin;
  while (end > begin && is_white_space(text[end - 1])) --end;
  bool negative = false;
  if (begin < end && (text[begin] == U'+' || text[begin] == U'-')) negative = text[begin++] == U'-';
  if (begin == end) return std::nullopt;
  // The magnitude, which may reach 2^63 for a negative value.
  const std::uint64_t limit = negative ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
  std::uint64_t magnitude = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (text[i] < U'0' || text[i] > U'9') return std::nullopt;
    const unsigned digit = text[i] - U'0';
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  return magnitude == std::uint64_t(1) << 63 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
}

using orvex::fuzz::append_utf8;

// A marker-like text from tokens the input picks.
std::string tokens_text(const std::uint8_t* data, std::size_t size) {
  // White space, then characters that are not White_Space though some
  // libraries take them for it, and digits other than 0-9.
  static constexpr std::array<char32_t, 31> look_alikes = {
      0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2005, 0x200A, 0x2028,
      0x2029, 0x202F, 0x205F, 0x3000, 0x1C,   0x1D,   0x1E,   0x1F,   0x200B, 0x180E, 0xFEFF, 0x00,   0x2060,
      0x0660, 0xFF11, 0x1D7CE, 0x00B9, 0x2070};
  static constexpr std::array<const char*, 8> edges = {
      "9223372036854775807", "9223372036854775808", "9223372036854775806", "18446744073709551616",
      "00000000000000000000000000009", "-9223372036854775808", "-9223372036854775809", "99999999999999999999"};
  static constexpr std::array<const char*, 5> broken = {"\x80", "\xC0\xB1", "\xED\xA0\x80", "\xE2\x80", "\xF5\x80\x80\x80"};
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t token = data[i];
    const std::uint8_t next = i + 1 < size ? data[i + 1] : 0;
    switch (token % 16) {
      case 10: text += '+'; break;
      case 11: text += '-'; break;
      case 12:
      case 13: {
        append_utf8(text, look_alikes[next % look_alikes.size()]);
        ++i;
        break;
      }
      case 14: text += broken[next % broken.size()], ++i; break;
      case 15:  // a number at the edge of the range, or blanks towards the longest file read
        text += next % 9 == 8 ? std::string(1020, ' ') : std::string(edges[next % 9]);
        ++i;
        break;
      default: text += static_cast<char>('0' + token % 10); break;
    }
  }
  return text;
}

std::string shown(std::optional<std::int64_t> value) {
  return value ? std::to_string(*value) : std::string("not a number");
}

[[noreturn]] void fault(const char* what, const std::string& text, std::optional<std::int64_t> got,
                        std::optional<std::int64_t> want) {
  std::fprintf(stderr, "marker: %s: read %s, the rule gives %s for %zu bytes: ", what, shown(got).c_str(),
               shown(want).c_str(), text.size());
  for (char c : text.substr(0, 200)) std::fprintf(stderr, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02x", c & 0xFF);
  std::fprintf(stderr, "\n");
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = size > 0 && data[0] == '~' ? tokens_text(data + 1, size - 1)
                                                      : std::string(reinterpret_cast<const char*>(data), size);
  const auto rule = marker_value(text);

  // The text reader on its own, wherever the text is UTF-8 (it is handed
  // only such texts).
  if (orvex::fuzz::is_valid_utf8(text)) {
    const auto parsed = orvex::signin::parse_signed_decimal(text);
    if (parsed != rule) fault("text reader", text, parsed, rule);
  }

  // A folder per input: libFuzzer may end the process without running exit handlers.
  std::string pattern = (std::filesystem::temp_directory_path() / "signin-marker-fuzz.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  const std::filesystem::path dir(pattern);
  std::ofstream(dir / "signed-out-at", std::ios::binary) << text;
  const std::int64_t read = orvex::signin::read_signed_out_at(dir);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  const std::int64_t want = text.size() > kLongestMarkerFile ? 0 : rule.value_or(0);
  if (read != want) fault("file reader", text, read, want);
  return 0;
}
