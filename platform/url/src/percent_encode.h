// Percent-encode sets and the percent-encoding and -decoding of bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvex::url::detail {

// Each set includes the ones above it (component includes userinfo, and so
// on), except that fragment and query are siblings over the C0 control set.
enum class EncodeSet : std::uint8_t {
  c0_control = 1 << 0,
  fragment = 1 << 1,
  query = 1 << 2,
  special_query = 1 << 3,
  path = 1 << 4,
  userinfo = 1 << 5,
  component = 1 << 6,
  form = 1 << 7,
};

constexpr std::array<std::uint8_t, 256> make_encode_table() {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const bool c0 = c < 0x20 || c > 0x7e;
    const bool fragment = c0 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    const bool query = c0 || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    const bool special_query = query || c == '\'';
    const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    const bool userinfo = path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                          (c >= 0x5b && c <= 0x5e) || c == '|';
    const bool component = userinfo || (c >= 0x24 && c <= 0x26) || c == '+' || c == ',';
    const bool form = component || c == '!' || (c >= 0x27 && c <= 0x29) || c == '~';
    table[c] = static_cast<std::uint8_t>(c0 * 1 | fragment * 2 | query * 4 | special_query * 8 |
                                         path * 16 | userinfo * 32 | component * 64 | form * 128);
  }
  return table;
}

inline constexpr std::array<std::uint8_t, 256> kEncodeTable = make_encode_table();

constexpr bool in_encode_set(unsigned char c, EncodeSet set) {
  return (kEncodeTable[c] & static_cast<std::uint8_t>(set)) != 0;
}

inline void append_encoded_byte(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 15]};
  out.append(escaped, 3);
}

// Index of the first byte at or after `from` that `set` holds, or
// in.size(). Addresses are mostly long runs of bytes that stay as they are,
// so this looks at 16 bytes at a time where the processor allows.
std::size_t find_in_encode_set(std::string_view in, std::size_t from, EncodeSet set);

// Appends `in` with every byte of `set` written as %XX. Non-ASCII bytes are
// in every set, so encoding UTF-8 byte by byte equals encoding code points.
void append_encoded(std::string& out, std::string_view in, EncodeSet set);

// Replaces each %XX (two hex digits) with its byte; other '%' stay.
std::string percent_decode(std::string_view in);

constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace orvex::url::detail
