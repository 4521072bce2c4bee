// The hand-off address, built on the raw texts.
#include <gtest/gtest.h>

#include <string>

#include "shared_signin/handoff_url.h"
#include "test_support.h"

namespace orvex::signin {
namespace {

TEST(NextPathTest, KeepsPathQueryAndFragmentWithOneLeadingSlash) {
  struct Case {
    std::string address;
    std::string next;
  };
  const Case cases[] = {
      {"https://app.orvex.ir/app/legislation?standalone=1&sv=1.0.0.2", "/app/legislation?standalone=1&sv=1.0.0.2"},
      {"https://app.orvex.ir:8443", "/"},
      {"https://H?x=1", "/?x=1"},
      {"https://H#top", "/#top"},
      {"https://H//a//b", "/a//b"},
      {"///x", "/x"},
      {"H/a", "/a"},
      {"?q=1", "/?q=1"},
      {"x://y://z/w", "/z/w"},
      {"https:/H/a", "/H/a"},
      {"https://user:pw@H:1/p", "/p"},
      {"", "/"},
      {" \t\n", "/"},
      {"\xe2\x80\x83 https://H/a?b#c \n", "/a?b#c"},
      {"https://H/%2F/\xc3\xa9", "/%2F/\xc3\xa9"},
      {"//", "/"},
  };
  // A mismatch does not stop the loop, so the streamed address is what tells the failing row.
  for (const auto& c : cases) EXPECT_EQ(next_path(c.address), c.next) << c.address;
}

TEST(EncodeQueryValueTest, KeepsOnlyUnreservedBytes) {
  EXPECT_EQ(encode_query_value("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(encode_query_value(" /&=+%"), "%20%2F%26%3D%2B%25");
  EXPECT_EQ(encode_query_value("\xc3\xa9"), "%C3%A9");
  // The explicit length keeps the zero byte, at which a plain C string would end.
  EXPECT_EQ(encode_query_value(std::string("\0\xff", 2)), "%00%FF");
}

TEST(HandoffUrlTest, JoinsOriginTicketAndNext) {
  testing_support::ScopedEnv origin("ORVEX_SIGNIN_ORIGIN", std::nullopt);
  // The path is encoded whole, so its own "&sv=" becomes "%26sv%3D" and cannot start another
  // parameter of the outer address.
  EXPECT_EQ(handoff_url("tk+/_x", next_path("https://app.orvex.ir/app/legislation?standalone=1&sv=1.0.0.2")),
            "https://app.orvex.ir/api/sso/session?ticket=tk%2B%2F_x&next="
            "%2Fapp%2Flegislation%3Fstandalone%3D1%26sv%3D1.0.0.2");
}

}  // namespace
}  // namespace orvex::signin
