#include "orvex/utf8.h"

namespace orvex::utf8 {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

char32_t decode(std::string_view text, std::size_t pos, std::size_t length) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (length == 1) return lead;
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  return value;
}

void append_utf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
    return;
  }
  cp -= 0x10000;
  out += static_cast<char16_t>(0xD800 + (cp >> 10));
  out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
}

}  // namespace

char32_t next_code_point(std::string_view text, std::size_t& pos, Surrogates surrogates) {
  const Sequence sequence = sequence_at(text, pos, surrogates);
  const char32_t cp = sequence.valid ? decode(text, pos, sequence.length) : replacement_character;
  pos += sequence.length;
  return cp;
}

std::optional<char32_t> next_valid_code_point(std::string_view text, std::size_t& pos, Surrogates surrogates) {
  if (pos >= text.size()) return std::nullopt;
  const Sequence sequence = sequence_at(text, pos, surrogates);
  if (!sequence.valid) return std::nullopt;
  const char32_t cp = decode(text, pos, sequence.length);
  pos += sequence.length;
  return cp;
}

bool is_valid(std::string_view text, Surrogates surrogates) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Sequence sequence = sequence_at(text, pos, surrogates);
    if (!sequence.valid) return false;
    pos += sequence.length;
  }
  return true;
}

void append_replacing_errors(std::string& out, std::string_view text, Surrogates surrogates) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Sequence sequence = sequence_at(text, pos, surrogates);
    if (sequence.valid) out.append(text.substr(pos, sequence.length));
    else out.append(kReplacement);
    pos += sequence.length;
  }
}

std::string replace_errors(std::string_view text, Surrogates surrogates) {
  std::string out;
  out.reserve(text.size());
  append_replacing_errors(out, text, surrogates);
  return out;
}

std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) append_utf16(out, next_code_point(text, pos));
  return out;
}

#ifdef _WIN32
std::wstring widen(std::string_view text) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  const std::u16string units = to_utf16(text);
  return std::wstring(units.begin(), units.end());
}
#endif

}  // namespace orvex::utf8
