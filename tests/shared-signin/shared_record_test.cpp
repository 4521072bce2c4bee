// The shared record's rules, its JSON writer and its strict reader.
#include <gtest/gtest.h>

#include <string>

#include "shared_signin/shared_record.h"

namespace orvex::signin {
namespace {

// Checks the record's rules from three sides: building a record from two texts, writing it as
// JSON, and reading JSON back. Both SharedRecord::create and parse_shared_record answer an
// optional that is empty on refusal, so the tables carry a valid flag and the fields are compared
// only after a success. The parser's table is parameterised, so each row runs as a test of its
// own. Its accepted rows must all yield the same user id and token, which leaves updated_at as the
// one field that varies.
const std::string kToken = "Abc-._~+/=0123456789";  // every kind of token byte, 20 bytes

TEST(SharedRecordCreateTest, AcceptsOnlyTextsWithinTheRules) {
  struct Case {
    std::string user_id;
    std::string refresh_token;
    bool valid;
  };
  // The rows stand on both sides of each limit: a user id of 64 bytes passes and 65 fails, a token
  // of 15 fails, 16 and 4096 pass, 4097 fails. The last three rows are 15 good bytes plus a bad
  // character, so they reach the minimum length and can only be refused for that character.
  const Case cases[] = {
      {"u-7_X", kToken, true},
      {"", kToken, false},
      {std::string(64, 'a'), kToken, true},
      {std::string(65, 'a'), kToken, false},
      {"a b", kToken, false},
      {"a.b", kToken, false},
      {"u", std::string(15, 't'), false},
      {"u", std::string(16, 't'), true},
      {"u", std::string(4096, 't'), true},
      {"u", std::string(4097, 't'), false},
      {"u", std::string(15, 't') + "%", false},
      {"u", std::string(15, 't') + " ", false},
      {"u", std::string(15, 't') + "\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    // Cuts the texts short, as a failing row may hold a token of 4097 bytes.
    SCOPED_TRACE(c.user_id.substr(0, 10) + " / " + c.refresh_token.substr(0, 20));
    const auto record = SharedRecord::create(c.user_id, c.refresh_token);
    ASSERT_EQ(record.has_value(), c.valid);
    if (!record) continue;
    EXPECT_EQ(record->v, 1);
    EXPECT_EQ(record->user_id, c.user_id);
    EXPECT_EQ(record->refresh_token, c.refresh_token);
    // create takes no time, so the exact stamp is unknown here. The lower bound lies in November
    // 2023 when counted in milliseconds; a stamp in seconds would be about a thousand times
    // smaller and fail.
    EXPECT_GT(record->updated_at, 1700000000000);
  }
}

TEST(SharedRecordCreateTest, BadTokenCharIsAnyByteOutsideTheTokenSet) {
  // The empty text has no bad byte, so this check alone does not make a token valid; the minimum
  // length is a separate rule, covered by the create table.
  EXPECT_FALSE(has_bad_token_char(""));
  EXPECT_FALSE(has_bad_token_char("AZaz09+-./=_~"));
  // One bad byte among good ones is enough. The texts cover white space, punctuation, the delete
  // character and the two bytes of a UTF-8 letter.
  for (const char* bad : {"a b", "a%", "a\t", "a\"", "a\\", "\x7f", "\xc3\xa9", "a,b"}) {
    EXPECT_TRUE(has_bad_token_char(bad)) << bad;
  }
}

TEST(RecordJsonTest, WritesTheMembersInTheRecordsOrderWithoutWhiteSpace) {
  // Filled in directly instead of through create: the token "T" is far below the 16 bytes create
  // asks for, yet the writer writes it, as it does not apply the record's rules.
  SharedRecord record{1, "u-7", "T", 1735689600000};
  EXPECT_EQ(record_json(record), R"({"v":1,"user_id":"u-7","refresh_token":"T","updated_at":1735689600000})");
  record.updated_at = -5;
  EXPECT_EQ(record_json(record), R"({"v":1,"user_id":"u-7","refresh_token":"T","updated_at":-5})");
}

TEST(RecordJsonTest, EscapesQuotesBackslashesAndControlCharactersOnly) {
  const SharedRecord record{1, "a\"b\\c/d\xc3\xa9", "\n\x01", 0};
  EXPECT_EQ(record_json(record),
            "{\"v\":1,\"user_id\":\"a\\\"b\\\\c/d\xc3\xa9\",\"refresh_token\":\"\\n\\u0001\",\"updated_at\":0}");
}

TEST(RecordJsonTest, ReadsBackWhatItWrites) {
  // Uses the longest user id and token that create accepts, so the reader may not have tighter
  // limits than the writer's input.
  const auto record = SharedRecord::create(std::string(64, 'u'), std::string(4096, '~'));
  ASSERT_TRUE(record);
  // Compares two optionals, so a refusal by the reader fails here as well as a changed field.
  EXPECT_EQ(parse_shared_record(record_json(*record)), record);
}

struct ParseCase {
  const char* name;
  std::string text;
  bool valid;
  // Rows that leave this out expect 0, which is what the reader must give when the text has no
  // updated_at.
  std::int64_t updated_at = 0;
};

class ParseSharedRecordTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseSharedRecordTest, ReadsOrRefuses) {
  const auto& c = GetParam();
  const auto record = parse_shared_record(c.text);
  ASSERT_EQ(record.has_value(), c.valid) << c.text;
  // A refused text has no fields to compare.
  if (!record) return;
  EXPECT_EQ(record->v, 1);
  EXPECT_EQ(record->user_id, "u-7");
  EXPECT_EQ(record->refresh_token, kToken);
  EXPECT_EQ(record->updated_at, c.updated_at);
}

// The token as a JSON string, quotes included. It must stay below kToken, because objects at
// namespace scope are initialised in their order of definition within a file.
const std::string T = "\"" + kToken + "\"";

// Most refused rows break one rule in an otherwise good text. Unknown members may be of any type
// and may repeat, as "x" does, but a repeated record member is refused even when one key is
// spelled with an escape. Skipped values must still be valid JSON. A bare -0 passes for the
// unknown "y" but not for updated_at. The array form holds v, user id, token and an optional
// updated_at, so only three or four items fit. Row names become test names and must be unique, of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseSharedRecordTest,
    ::testing::Values(
        ParseCase{"canonical", R"({"v":1,"user_id":"u-7","refresh_token":)" + T + R"(,"updated_at":1735689600000})",
                  true, 1735689600000},
        ParseCase{"other_order", R"({"updated_at":-3,"refresh_token":)" + T + R"(,"user_id":"u-7","v":1})", true, -3},
        ParseCase{"white_space_around", " \t\r\n{ \"v\" : 1 , \"user_id\" : \"u-7\" , \"refresh_token\" : " + T +
                                            " }\n ",
                  true},
        ParseCase{"no_updated_at", R"({"v":1,"user_id":"u-7","refresh_token":)" + T + "}", true},
        ParseCase{"extra_members_of_any_type",
                  R"({"x":{"a":[1,2.5e3,null,true,{"b":"\u00e9"}]},"v":1,"y":-0,"user_id":"u-7","z":"v",)"
                  R"("refresh_token":)" + T + R"(,"x":false})",
                  true},
        ParseCase{"escaped_key_names", R"({"\u0076":1,"user\u005fid":"u-7","refresh_token":)" + T + "}", true},
        ParseCase{"escaped_value", R"({"v":1,"user_id":"u\u002d7","refresh_token":)" + T + "}", true},
        ParseCase{"largest_updated_at", R"({"v":1,"user_id":"u-7","refresh_token":)" + T +
                                             R"(,"updated_at":9223372036854775807})",
                  true, 9223372036854775807},
        ParseCase{"smallest_updated_at", R"({"v":1,"user_id":"u-7","refresh_token":)" + T +
                                              R"(,"updated_at":-9223372036854775808})",
                  true, INT64_MIN},
        ParseCase{"array_three", R"([1,"u-7",)" + T + "]", true},
        ParseCase{"array_four", R"([1,"u-7",)" + T + ",42]", true, 42},
        ParseCase{"array_two", R"([1,"u-7"])", false},
        ParseCase{"array_five", R"([1,"u-7",)" + T + ",42,1]", false},
        ParseCase{"duplicate_v", R"({"v":1,"v":1,"user_id":"u-7","refresh_token":)" + T + "}", false},
        ParseCase{"duplicate_by_escape", R"({"v":1,"\u0076":1,"user_id":"u-7","refresh_token":)" + T + "}", false},
        ParseCase{"duplicate_updated_at", R"({"v":1,"user_id":"u-7","refresh_token":)" + T +
                                               R"(,"updated_at":1,"updated_at":1})",
                  false},
        ParseCase{"v_two", R"({"v":2,"user_id":"u-7","refresh_token":)" + T + "}", false},
        ParseCase{"v_one_point_zero", R"({"v":1.0,"user_id":"u-7","refresh_token":)" + T + "}", false},
        ParseCase{"v_exponent", R"({"v":1e0,"user_id":"u-7","refresh_token":)" + T + "}", false},
        ParseCase{"v_256", R"({"v":256,"user_id":"u-7","refresh_token":)" + T + "}", false},
        ParseCase{"v_string", R"({"v":"1","user_id":"u-7","refresh_token":)" + T + "}", false},
        ParseCase{"updated_at_null", R"({"v":1,"user_id":"u-7","refresh_token":)" + T + R"(,"updated_at":null})",
                  false},
        ParseCase{"updated_at_minus_zero", R"({"v":1,"user_id":"u-7","refresh_token":)" + T +
                                                R"(,"updated_at":-0})",
                  false},
        ParseCase{"updated_at_exponent", R"({"v":1,"user_id":"u-7","refresh_token":)" + T + R"(,"updated_at":1e3})",
                  false},
        ParseCase{"updated_at_fraction", R"({"v":1,"user_id":"u-7","refresh_token":)" + T +
                                              R"(,"updated_at":1.0})",
                  false},
        ParseCase{"updated_at_too_large", R"({"v":1,"user_id":"u-7","refresh_token":)" + T +
                                               R"(,"updated_at":9223372036854775808})",
                  false},
        ParseCase{"user_id_65", R"({"v":1,"user_id":")" + std::string(65, 'u') + R"(","refresh_token":)" + T + "}",
                  false},
        ParseCase{"user_id_space", R"({"v":1,"user_id":"u 7","refresh_token":)" + T + "}", false},
        ParseCase{"user_id_number", R"({"v":1,"user_id":7,"refresh_token":)" + T + "}", false},
        ParseCase{"token_15", R"({"v":1,"user_id":"u-7","refresh_token":"123456789012345"})", false},
        ParseCase{"token_percent", R"({"v":1,"user_id":"u-7","refresh_token":"1234567890123456%"})", false},
        ParseCase{"missing_v", R"({"user_id":"u-7","refresh_token":)" + T + "}", false},
        ParseCase{"missing_token", R"({"v":1,"user_id":"u-7"})", false},
        ParseCase{"trailing_text", R"({"v":1,"user_id":"u-7","refresh_token":)" + T + "}x", false},
        ParseCase{"two_values", R"({"v":1,"user_id":"u-7","refresh_token":)" + T + "}{}", false},
        ParseCase{"trailing_comma", R"({"v":1,"user_id":"u-7","refresh_token":)" + T + ",}", false},
        ParseCase{"leading_zero", R"({"v":01,"user_id":"u-7","refresh_token":)" + T + "}", false},
        ParseCase{"lone_surrogate_in_skipped", R"({"x":"\ud800","v":1,"user_id":"u-7","refresh_token":)" + T + "}",
                  false},
        ParseCase{"raw_control_in_string", "{\"x\":\"a\tb\",\"v\":1,\"user_id\":\"u-7\",\"refresh_token\":" + T + "}",
                  false},
        ParseCase{"not_utf8_in_skipped", "{\"x\":\"\xff\",\"v\":1,\"user_id\":\"u-7\",\"refresh_token\":" + T + "}",
                  false},
        ParseCase{"deep_nesting", "{\"x\":" + std::string(200, '[') + std::string(200, ']') +
                                      ",\"v\":1,\"user_id\":\"u-7\",\"refresh_token\":" + T + "}",
                  false},
        ParseCase{"top_level_string", T, false}, ParseCase{"top_level_null", "null", false},
        ParseCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvex::signin
