#include "commands/base64.h"

#include <gtest/gtest.h>

#include <random>

namespace orvex {
namespace {

struct Case {
  const char* input;
  std::optional<std::string> expected;
};

TEST(LenientBase64, DecodesTheListedForms) {
  const Case cases[] = {
      {"QQ", "A"},
      {"QQ==", "A"},
      {"QQ==!!", "A"},           // everything after the first "=" is ignored
      {"QQ=-_", "A"},
      {"QQ-_", std::nullopt},     // URL-safe forms are not allowed
      {"Q", ""},                  // a lone last character gives nothing
      {"QUI", "AB"},
      {"QUJD", "ABC"},
      {"", ""},
      {"=", ""},
      {" Q\tU\r\nJ D ", "ABC"},  // blanks are skipped anywhere
      {"QUJDQUJDQUJD", "ABCABCABC"},
      {"QUJDQUJD QUJD", "ABCABCABC"},
      {"QUJDQUJDQUJDQUJD\nQUJD", "ABCABCABCABCABC"},
      {"QR", "A"},                // leftover bits are dropped unchecked
      {"QUJDQUJ\xc3\xa9", std::nullopt},  // non-ASCII byte
      {"QUJDQUJDQUJ.", std::nullopt},
      {"+/+/", "\xfb\xff\xbf"},
      {"AAAA", std::string(3, '\0')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_base64_lenient(c.input), c.expected) << "input: " << c.input;
  }
}

std::string encode(const std::string& bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += alphabet[(n >> shift) & 63];
  }
  if (bytes.size() - i == 1) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    for (int shift : {18, 12, 6}) out += alphabet[(n >> shift) & 63];
    out += '=';
  }
  return out;
}

// The fast path works on groups; every length and every position of a blank
// or a bad byte must come out as the character-by-character rule says.
TEST(LenientBase64, RoundTripsEveryLengthAndBlankPosition) {
  std::mt19937 random(7);
  for (std::size_t length = 0; length < 200; ++length) {
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const std::string encoded = encode(bytes);
    EXPECT_EQ(decode_base64_lenient(encoded), bytes);
    for (std::size_t at = 0; at <= encoded.size(); ++at) {
      std::string spaced = encoded;
      spaced.insert(at, "\n");
      EXPECT_EQ(decode_base64_lenient(spaced), bytes) << length << " / " << at;
      std::string broken = encoded;
      broken.insert(at, "*");
      const bool before_padding = encoded.find('=') == std::string::npos || at <= encoded.find('=');
      EXPECT_EQ(decode_base64_lenient(broken).has_value(), !before_padding) << length << " / " << at;
    }
  }
}

// The decoding rule written out one character at a time, without the
// grouped fast path.
std::optional<std::string> reference_decode(std::string_view input) {
  std::string out;
  unsigned pending = 0;
  int bits = 0;
  for (char c : input) {
    int value;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '+') value = 62;
    else if (c == '/') value = 63;
    else if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    else if (c == '=') break;
    else return std::nullopt;
    pending = (pending << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(pending >> bits));
      pending &= (1u << bits) - 1;
    }
  }
  return out;
}

TEST(LenientBase64, AgreesWithTheCharacterRuleOnRandomText) {
  // Mostly alphabet, with blanks, end marks and stray bytes mixed in.
  const std::string common = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string rare = " \t\r\n=-_*\x80\xff";
  std::mt19937 random(11);
  for (int round = 0; round < 20000; ++round) {
    std::string input(random() % 300, '\0');
    const unsigned rare_odds = 1 + random() % 200;
    for (char& c : input) c = random() % rare_odds == 0 ? rare[random() % rare.size()] : common[random() % common.size()];
    ASSERT_EQ(decode_base64_lenient(input), reference_decode(input)) << input;
  }
}

}  // namespace
}  // namespace orvex
