// The Url getters beyond the shared conformance data: presence of query
// and fragment, port numbers, copies, and the addresses the shell parses.
#include <gtest/gtest.h>

#include "url/url.h"

namespace orvex::url {
namespace {

TEST(UrlTest, PanelAddressComponents) {
  auto url = parse("https://app.orvex.ir/app/legislation?standalone=1&sv=1.0.0.2");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->href(), "https://app.orvex.ir/app/legislation?standalone=1&sv=1.0.0.2");
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->hostname(), "app.orvex.ir");
  EXPECT_EQ(url->origin(), "https://app.orvex.ir");
  EXPECT_EQ(url->pathname(), "/app/legislation");
  EXPECT_EQ(url->search(), "?standalone=1&sv=1.0.0.2");
  EXPECT_TRUE(url->has_host());
  EXPECT_TRUE(url->is_special());
  EXPECT_FALSE(url->port_number().has_value());
}

TEST(UrlTest, EmptyQueryAndFragmentArePresentButSearchAndHashAreEmpty) {
  auto url = parse("https://a.example/p?#");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->search(), "");
  EXPECT_EQ(url->hash(), "");
  EXPECT_EQ(url->query(), std::optional<std::string_view>(""));
  EXPECT_EQ(url->fragment(), std::optional<std::string_view>(""));
  auto plain = parse("https://a.example/p");
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->query().has_value());
  EXPECT_FALSE(plain->fragment().has_value());
}

TEST(UrlTest, PortNumberOnlyForNonDefaultPorts) {
  auto other = parse("https://a.example:8443/");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->port_number(), std::optional<std::uint16_t>(8443));
  EXPECT_EQ(other->host(), "a.example:8443");
  auto default_one = parse("https://a.example:443/");
  ASSERT_TRUE(default_one.ok());
  EXPECT_FALSE(default_one->port_number().has_value());
  EXPECT_EQ(default_one->href(), "https://a.example/");
}

TEST(UrlTest, CopiesAndMovesKeepTheirComponents) {
  auto parsed = parse("https://u:p@a.example:81/x?y#z");
  ASSERT_TRUE(parsed.ok());
  Url copy = *parsed;
  Url moved = std::move(*parsed);
  for (const Url* url : {&copy, &moved}) {
    EXPECT_EQ(url->username(), "u");
    EXPECT_EQ(url->password(), "p");
    EXPECT_EQ(url->host(), "a.example:81");
    EXPECT_EQ(url->pathname(), "/x");
    EXPECT_EQ(url->hash(), "#z");
  }
}

TEST(UrlTest, RelativeToBaseAndOpaquePath) {
  auto base = parse("https://app.orvex.ir/app/legislation?standalone=1");
  ASSERT_TRUE(base.ok());
  auto relative = parse("../api/sso/session?next=%2F", &*base);
  ASSERT_TRUE(relative.ok());
  EXPECT_EQ(relative->href(), "https://app.orvex.ir/api/sso/session?next=%2F");
  auto opaque = parse("mailto:someone@example.com");
  ASSERT_TRUE(opaque.ok());
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_FALSE(opaque->has_host());
  EXPECT_EQ(opaque->origin(), "null");
}

TEST(UrlTest, FailuresAreValuesWithADescription) {
  for (const char* input : {"", "https://", "https://exa mple.com/", "https://[::1/", "http://1.2.3.256/", "relative"}) {
    auto url = parse(input);
    EXPECT_FALSE(url.ok()) << input;
    if (!url.ok()) {
      EXPECT_FALSE(url.error().empty());
    }
  }
}

TEST(UrlTest, DefaultPorts) {
  EXPECT_EQ(default_port("https"), 443);
  EXPECT_EQ(default_port("ws"), 80);
  EXPECT_EQ(default_port("file"), -1);
  EXPECT_EQ(default_port("gopher"), -1);
  EXPECT_TRUE(is_special_scheme("file"));
  EXPECT_FALSE(is_special_scheme("HTTP"));
}

}  // namespace
}  // namespace orvex::url
