// The quoted literals, evaluated by the real script engine as strict code.
#include <gtest/gtest.h>

#include "orvex/utf8.h"
#include "startup/script_literal.h"
#include "test_web_view.h"

namespace orvex {
namespace {

using testing::TestWebView;

// The UTF-16 code units the literal must evaluate to, as a JS array text.
std::string code_units(std::string_view text) {
  // The result is spread into String.fromCharCode(...), so the expected text reaches the engine as
  // plain numbers and never depends on the quoting under test.
  std::string out = "[";
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The call moves pos past the bytes it decodes, which is what ends the loop. Keep makes a lone
    // surrogate such as "\xed\xa0\x80" come out as 0xD800 instead of a replacement character.
    const char32_t cp = utf8::next_code_point(text, pos, utf8::Surrogates::Keep);
    if (cp >= 0x10000) {
      // Splits a supplementary code point into its surrogate pair: U+1F468 less 0x10000 is 0xF468,
      // giving 0xD83D (55357) and 0xDC68 (56424).
      out += std::to_string(0xD800 + ((cp - 0x10000) >> 10)) + "," + std::to_string(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += std::to_string(cp);
    }
    // JavaScript ignores one trailing comma in an array, so "a" gives "[97,]" with one element,
    // and empty text gives "[]".
    out += ",";
  }
  return out + "]";
}

// Inputs with NUL carry an explicit length, since construction from a bare pointer would stop at
// the first one. The split pieces keep the C++ compiler from reading "\0" and "1" as one octal
// escape.
const std::vector<std::string> hostile_inputs = {
    "",
    "https://app.orvex.ir/app/legislation?standalone=1&sv=1.0.0.2",
    "q=\"quoted\"&back=\\slash\\\\&apos='",
    "\\u0041 \\x41 \\101 \\",
    "</script><script>alert(1)</script>",
    "<!-- -->",
    "line\nfeed\rreturn\r\ntab\t",
    "\u2028\u2029",
    std::string("\0", 1),
    std::string("\0" "1\0" "9\0" "\0", 6),
    "\u0650\u0301 combining after space",
    "\u0301 leading combining",
    "\U0001F468\u200D\U0001F469\u200D\U0001F467 \u2764\uFE0F",
    "\u200c\u200d\u200e\u200f\ufeff\u00ad",
    "\xed\xa0\x80 lone high, \xed\xb0\x80 lone low",
    "\ue000\U000F0000 private use",
    "\xcd\xb8\U0010FFFF unassigned",
    "\u00a0\u2000\u3000\u1680",
    "\x01\x1b\x7f\xc2\x80\xc2\x9f",
    "\u062c\u0633\u062a\u200c\u0648\u062c\u0648\u06cc\u0650 \u0642\u0648\u0627\u0646\u06cc\u0646",
    "${x}`",
    "}\"; throw 1; \"",
};

class LiteralInWebView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    view_ = new TestWebView();
    ASSERT_TRUE(view_->load_and_wait("about:blank"));
  }
  static void TearDownTestSuite() {
    delete view_;
    view_ = nullptr;
  }
  static TestWebView* view_;
};

TestWebView* LiteralInWebView::view_ = nullptr;

TEST_F(LiteralInWebView, InitScriptLiteralEvaluatesToTheOriginalInStrictCode) {
  for (const auto& input : hostile_inputs) {
    // Strict code rejects legacy octal escapes, so a NUL written as \0 before a digit would be a
    // syntax error here, not a wrong character.
    const std::string body = "\"use strict\"; const got = " + quote_script_string(input) +
                             ";\nreturn got === String.fromCharCode(..." + code_units(input) + ");";
    EXPECT_EQ(view_->run(body), "true") << quote_script_string(input);
  }
}

TEST_F(LiteralInWebView, HtmlScriptLiteralSurvivesTheHtmlParser) {
  for (const auto& input : hostile_inputs) {
    const std::string html = "<!doctype html><script>window.got=" +
                             quote_script_string(input, LiteralPlace::HtmlScriptElement) +
                             ";</script><script>window.after=1;</script>";
    // The document is quoted a second time to pass through srcdoc unchanged. w.after shows that
    // the parser closed the first script element and ran the second.
    const std::string body = "const frame = document.createElement('iframe'); frame.srcdoc = " +
                             quote_script_string(html) +
                             "; document.body.appendChild(frame);"
                             " await new Promise(r => frame.onload = r);"
                             " const w = frame.contentWindow; const ok = w.after === 1 &&"
                             " w.got === String.fromCharCode(..." + code_units(input) + ");"
                             " frame.remove(); return ok;";
    EXPECT_EQ(view_->run(body), "true") << quote_script_string(input);
  }
}

}  // namespace
}  // namespace orvex
