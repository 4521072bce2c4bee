// Writing a text as a double-quoted JavaScript string literal.
#pragma once

#include <string>
#include <string_view>

namespace orvex {

enum class LiteralPlace {
  Script,             // a script handed to the web view as script text
  HtmlScriptElement,  // inside <script> of an HTML document: "<" is escaped too
};

// The literal evaluates to exactly `text` (UTF-8; a WTF-8 lone surrogate is
// kept as that surrogate, any other invalid sequence becomes U+FFFD).
// Backslash and quote are escaped; tab, line feed, carriage return and NUL
// become \t \n \r \0; combining marks (Grapheme_Extend) and the categories
// Cc Cf Cs Co Cn Zl Zp Zs, the space excepted, become \u{hex}; the rest,
// apostrophe included, stays as it is. A NUL before a decimal digit is written
// \u{0}, since \0 followed by a digit would read as an octal escape, which
// strict code rejects.
std::string quote_script_string(std::string_view text, LiteralPlace place = LiteralPlace::Script);

}  // namespace orvex
