/*
 * Compares generated script text with exact expected strings, without running it in an engine. One
 * group feeds single inputs through the quoting function and checks each spelling, both for plain
 * script and for a script inside HTML. The other builds the main window's script, which uses that
 * quoting for its two globals, and checks that the shared bridge text follows them unchanged.
 */
#include "startup/script_literal.h"

#include <gtest/gtest.h>

#include "panel/panel_url.h"
#include "startup/init_script.h"

namespace orvex {
namespace {

struct LiteralCase {
  std::string input;
  std::string literal;
};

TEST(ScriptLiteral, WritesEachCharacterClassAsTheRuleSays) {
  const std::vector<LiteralCase> cases = {
      {"", "\"\""},
      {"plain ascii 'quoted' text", "\"plain ascii 'quoted' text\""},
      {"a\\b\"c", "\"a\\\\b\\\"c\""},
      {"\t\n\r", "\"\\t\\n\\r\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      // \0 before a digit would be an octal escape.
      {std::string("\0" "7", 2), "\"\\u{0}7\""},
      {std::string("\0\0" "1", 3), "\"\\0\\u{0}1\""},
      {"\u200c", "\"\\u{200c}\""},                    // Cf
      {"\u0650", "\"\\u{650}\""},                     // combining kasra
      {"\u2028\u2029", "\"\\u{2028}\\u{2029}\""},     // Zl, Zp
      {"\u00a0\u3000", "\"\\u{a0}\\u{3000}\""},       // Zs other than the space
      {"\x7f\x01", "\"\\u{7f}\\u{1}\""},              // Cc
      {"\ue000", "\"\\u{e000}\""},                    // Co
      {"\U000e0001", "\"\\u{e0001}\""},               // Cf, supplementary
      {"\xcd\xb8", "\"\\u{378}\""},                   // Cn (unassigned)
      {"\xed\xa0\x80", "\"\\u{d800}\""},              // WTF-8 lone surrogate, Cs
      {"\xff", "\"\xef\xbf\xbd\""},                   // invalid byte: U+FFFD, written as itself
      {"\u062c\u0627 \U0001F600", "\"\u062c\u0627 \U0001F600\""},
      {"</script>", "\"</script>\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_script_string(c.input), c.literal) << c.input;
}

// Escaping "<" alone is enough to break up both "</script>" and "<!--", so the ">" stays as it is.
TEST(ScriptLiteral, InsideAnHtmlScriptElementEveryLessThanIsEscaped) {
  EXPECT_EQ(quote_script_string("a</script><!--b", LiteralPlace::HtmlScriptElement),
            "\"a\\u{3c}/script>\\u{3c}!--b\"");
}

TEST(MainWindowScript, BeginsWithTheTwoGlobalsThenTheBridge) {
  const std::string script = main_window_init_script(panel_url, "fa");
  const std::string head =
      "window.__OX_PANEL_URL=\"" + std::string(panel_url) + "\";\nwindow.__OX_BOOT_LANG=\"fa\";\n";
  // ASSERT stops the test on a mismatch, so the script is known to be at least as long as head
  // when the next substr starts there.
  ASSERT_EQ(script.substr(0, head.size()), head);
  EXPECT_EQ(script.substr(head.size()), init_script());
  // An empty language still writes its global, as an empty string.
  EXPECT_NE(main_window_init_script(panel_url, "").find("\";\nwindow.__OX_BOOT_LANG=\"\";\n"), std::string::npos);
}

TEST(MainWindowScript, BridgeCarriesThePlatformDomainAndBothParts) {
  const std::string& script = init_script();
  // The placeholder must be gone from the finished text, with the domain in its place as a quoted
  // string.
  EXPECT_EQ(script.find("@ORVEX_PLATFORM_DOMAIN@"), std::string::npos);
  EXPECT_NE(script.find("\"orvex.ir\""), std::string::npos);
  EXPECT_LT(script.find("__ORVEX_DESKTOP_BRIDGE_INSTALLED__"), script.find("__OX_SCOPE_GUARD__"));
}

}  // namespace
}  // namespace orvex
