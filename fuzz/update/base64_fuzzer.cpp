// The update's base64 decoder against a plain one written from its rules:
// the standard alphabet, blanks skipped, the first "=" ending the input, a
// trailing partial byte dropped, anything else refused. Each input is also
// read through an alphabet map, so that long runs of valid text reach the
// decoder's block paths.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "commands/base64.h"

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::optional<std::string> reference_decode(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '=') break;
    const auto value = alphabet.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    bits = bits << 6 | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>(bits >> held);
      bits &= (1u << held) - 1;
    }
  }
  return out;
}

// Mostly alphabet characters, now and then a blank, an end mark or a byte
// outside the alphabet.
std::string mapped_text(std::string_view input) {
  static constexpr std::string_view rare = " \t\n\r=-_.\0\x80";
  std::string text;
  for (const char c : input) {
    const auto byte = static_cast<unsigned char>(c);
    text += byte < 246 ? alphabet[byte % 64] : rare[byte - 246];
  }
  return text;
}

void check(std::string_view text) {
  const auto decoded = orvex::decode_base64_lenient(text);
  if (decoded != reference_decode(text)) {
    std::fprintf(stderr, "decoder differs from the reference on %zu characters\n", text.size());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input);
  check(mapped_text(input));
  return 0;
}
