// The setup hook's script literals on any text: read by a strict-mode string
// literal reader, each must give back the text (lone surrogates kept, other
// invalid sequences as U+FFFD), and the form for an HTML script element must
// hold no "<".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "js_string_literal.h"
#include "startup/script_literal.h"

namespace {

void check(std::string_view text, orvex::LiteralPlace place) {
  const std::string literal = orvex::quote_script_string(text, place);
  const auto value = orvex::fuzz::read_js_string_literal(literal);
  if (!value) {
    std::fprintf(stderr, "not a string literal: %s\n", literal.c_str());
    std::abort();
  }
  if (*value != orvex::fuzz::utf16_of(text, /*keep_surrogates=*/true)) {
    std::fprintf(stderr, "literal reads back as another text: %s\n", literal.c_str());
    std::abort();
  }
  if (place == orvex::LiteralPlace::HtmlScriptElement && literal.find('<') != std::string::npos) {
    std::fprintf(stderr, "\"<\" in a literal for a script element: %s\n", literal.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text, orvex::LiteralPlace::Script);
  check(text, orvex::LiteralPlace::HtmlScriptElement);
  return 0;
}
