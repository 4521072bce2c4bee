/*
 * Runs one table of byte strings through the replacing, validating, converting and stepwise
 * decoding functions and checks that they agree on where each error lies. Every row holds the
 * expected text for both surrogate modes, so validity needs no column of its own: an input is
 * valid when replacing changes nothing. A separate test pins down where the strict reader stops.
 */
#include "orvex/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex::utf8 {
namespace {

constexpr const char* R = "\xEF\xBF\xBD";  // U+FFFD as UTF-8

struct Case {
  const char* name;
  std::string input;
  std::string replaced;       // each error as U+FFFD
  std::string replaced_wtf8;  // the same with encoded surrogates kept
  std::u16string utf16;
};

// Gives the expected text for `count` errors in a row, since each error becomes its own U+FFFD.
std::string r(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += R;
  return out;
}

// The errors are the maximal subparts of the WHATWG Encoding standard (and
// Unicode's recommended practice, table 3-8 of its chapter 3).
const std::vector<Case> kCases = {
    {"ascii", "a/b?c", "a/b?c", "a/b?c", u"a/b?c"},
    {"empty", "", "", "", u""},
    {"two three and four bytes", "\xD8\xA7\xE2\x82\xAC\xF0\x9F\x98\x80", "\xD8\xA7\xE2\x82\xAC\xF0\x9F\x98\x80",
     "\xD8\xA7\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u0627\u20AC\U0001F600"},
    {"edges of the ranges", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
     "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
     "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", u"\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF"},
    {"stray continuation bytes", "a\x80\xBF" "b", "a" + r(2) + "b", "a" + r(2) + "b", u"a\uFFFD\uFFFDb"},
    {"bytes that never start a sequence", "\xC0\xC1\xF5\xFF", r(4), r(4), u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"overlong two bytes", "\xC0\xAF", r(2), r(2), u"\uFFFD\uFFFD"},
    {"overlong three bytes", "\xE0\x80\xAF", r(3), r(3), u"\uFFFD\uFFFD\uFFFD"},
    {"overlong four bytes", "\xF0\x80\x80\xAF", r(4), r(4), u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", r(4), r(4), u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"truncated three bytes, one error", "\xE2\x82/", r(1) + "/", r(1) + "/", u"\uFFFD/"},
    {"truncated four bytes, one error", "\xF0\x9F\x98", r(1), r(1), u"\uFFFD"},
    {"truncated then a whole sequence", "\xF0\x9F\xD8\xA7", r(1) + "\xD8\xA7", r(1) + "\xD8\xA7", u"\uFFFD\u0627"},
    {"lead byte at the end", "a\xE2", "a" + r(1), "a" + r(1), u"a\uFFFD"},
    {"lone surrogate", "\xED\xA0\x80", r(3), "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"truncated surrogate", "\xED\xBF", r(2), r(1), u"\uFFFD\uFFFD"},
    {"surrogate pair as two sequences", "\xED\xA0\xBD\xED\xB8\x80", r(6), "\xED\xA0\xBD\xED\xB8\x80",
     u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"last code point before the surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF", "\xED\x9F\xBF", u"\uD7FF"},
    {"NUL is a character", std::string("a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3),
     std::u16string(u"a\0b", 3)},
};

TEST(Utf8, EachMaximalSubpartIsOneError) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replace_errors(c.input), c.replaced);
    // Keeping surrogates can also change the number of errors: "\xED\xBF" is two errors by
    // default, as BF may not follow ED, but one here, where it is the start of an unfinished
    // surrogate.
    EXPECT_EQ(replace_errors(c.input, Surrogates::Keep), c.replaced_wtf8);
    EXPECT_EQ(is_valid(c.input), c.replaced == c.input);
    EXPECT_EQ(is_valid(c.input, Surrogates::Keep), c.replaced_wtf8 == c.input);
    EXPECT_EQ(to_utf16(c.input), c.utf16);
#ifdef _WIN32
    // wchar_t is a 16-bit UTF-16 unit on Windows, so the expected units can be copied one by one.
    EXPECT_EQ(widen(c.input), std::wstring(c.utf16.begin(), c.utf16.end()));
#endif

    // Decoding one code point at a time and writing them back gives the
    // replaced text; the strict reader stops at the first error.
    std::string decoded, wtf8, strict;
    // The loop has no step of its own: next_code_point must move `pos` forward on an error too, or
    // this would not end.
    for (std::size_t pos = 0; pos < c.input.size();) append(decoded, next_code_point(c.input, pos));
    for (std::size_t pos = 0; pos < c.input.size();) append(wtf8, next_code_point(c.input, pos, Surrogates::Keep));
    // Declared outside the loop because the checks below need the place where the strict reader
    // stopped.
    std::size_t pos = 0;
    while (const auto cp = next_valid_code_point(c.input, pos)) append(strict, *cp);
    EXPECT_EQ(decoded, c.replaced);
    EXPECT_EQ(wtf8, c.replaced_wtf8);
    // The strict text is exactly the input before the first error; for "a\xE2" that is "a", with
    // `pos` at 1.
    EXPECT_EQ(strict, c.input.substr(0, pos));
    EXPECT_EQ(pos == c.input.size(), is_valid(c.input));
  }
}

TEST(Utf8, StrictReaderLeavesThePositionAtTheError) {
  // A whole two-byte character, then a three-byte sequence cut short by "/", so the error starts
  // at offset 2.
  const std::string text = "\xD8\xA7\xE2\x82/";
  std::size_t pos = 0;
  EXPECT_EQ(next_valid_code_point(text, pos), U'\u0627');
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(next_valid_code_point(text, pos), std::nullopt);
  EXPECT_EQ(pos, 2u);
  pos = text.size();
  // The end of the text also answers nullopt, so a caller tells it from an error by comparing
  // `pos` with the size.
  EXPECT_EQ(next_valid_code_point(text, pos), std::nullopt);
}

}  // namespace
}  // namespace orvex::utf8
