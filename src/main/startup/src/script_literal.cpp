#include "startup/script_literal.h"

#include <unicode/uchar.h>

#include <cstdio>

#include "orvex/utf8.h"

namespace orvex {

namespace {

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

bool written_as_code_point_escape(char32_t cp) {
  // The plain space shares its category with the exotic spaces escaped below, so it must leave
  // first.
  if (cp == U' ') return false;
  const auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return false;
  }
}

void append_code_point_escape(std::string& out, char32_t cp) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "\\u{%x}", static_cast<unsigned>(cp));
  out += digits;
}

}  // namespace

std::string quote_script_string(std::string_view text, LiteralPlace place) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = utf8::next_code_point(text, pos, utf8::Surrogates::Keep);
    switch (cp) {
      // Here continue goes on with the while loop, skipping the property test below; break leads
      // to it.
      case U'\\': out += "\\\\"; continue;
      case U'"': out += "\\\""; continue;
      case U'\t': out += "\\t"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\0':
        out += pos < text.size() && is_decimal_digit(text[pos]) ? "\\u{0}" : "\\0";
        continue;
      case U'<':
        if (place == LiteralPlace::HtmlScriptElement) {
          append_code_point_escape(out, cp);
          continue;
        }
        break;
      default:
        break;
    }
    if (written_as_code_point_escape(cp)) {
      append_code_point_escape(out, cp);
    } else {
      utf8::append(out, cp);
    }
  }
  out += '"';
  return out;
}

}  // namespace orvex
