#include "url/origin_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex::url {
namespace {

OriginPattern compiled(std::string_view text) {
  auto pattern = OriginPattern::compile(text);
  EXPECT_TRUE(pattern.ok()) << text << ": " << (pattern.ok() ? "" : pattern.error());
  return pattern.ok() ? *pattern : OriginPattern{};
}

bool matches(const OriginPattern& pattern, std::string_view address) {
  auto url = parse(address);
  EXPECT_TRUE(url.ok()) << address;
  return url.ok() && pattern.matches(*url);
}

struct CapabilityCase {
  const char* address;
  bool platform;   // https://app.orvex.ir
  bool second;     // https://www.orvex.ir
  bool subdomain;  // https://*.orvex.ir
};

TEST(OriginPatternTest, CapabilityOriginsMatchPerComponent) {
  const OriginPattern platform = compiled("https://app.orvex.ir");
  const OriginPattern second = compiled("https://www.orvex.ir");
  const OriginPattern subdomain = compiled("https://*.orvex.ir");
  const std::vector<CapabilityCase> cases = {
      {"https://app.orvex.ir", true, false, true},
      {"https://app.orvex.ir/app/legislation?standalone=1&sv=1.0.0.2#top", true, false, true},
      {"https://app.orvex.ir/?", true, false, true},
      {"https://APP.Orvex.IR./x", false, false, false},  // the trailing dot is part of the host
      {"https://APP.Orvex.IR/x", true, false, true},
      {"https://user:secret@app.orvex.ir/", true, false, true},
      {"https://app.orvex.ir:443/", true, false, true},
      {"https://app.orvex.ir:8443/", false, false, false},
      {"https://app.orvex.ir:80/", false, false, false},
      {"http://app.orvex.ir/", false, false, false},
      {"wss://app.orvex.ir/", false, false, false},
      {"https://www.orvex.ir/page", false, true, true},
      {"https://orvex.ir/", false, false, false},
      {"https://a.b.orvex.ir/", false, false, true},
      {"https://deep.a.b.c.orvex.ir/", false, false, true},
      {"https://evilorvex.ir/", false, false, false},
      {"https://app.orvex.ir.evil.example/", false, false, false},
      {"https://evil.example/app.orvex.ir", false, false, false},
      {"https://evil.example/?https://app.orvex.ir", false, false, false},
      {"https://app.orvex.ir@evil.example/", false, false, false},
      {"about:blank", false, false, false},
      {"file:///app.orvex.ir", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(matches(platform, c.address), c.platform);
    EXPECT_EQ(matches(second, c.address), c.second);
    EXPECT_EQ(matches(subdomain, c.address), c.subdomain);
  }
}

TEST(OriginPatternTest, CompletesOmittedComponents) {
  const OriginPattern pattern = compiled("https://app.orvex.ir");
  EXPECT_EQ(pattern.protocol(), "https");
  EXPECT_EQ(pattern.hostname(), "app.orvex.ir");
  EXPECT_EQ(pattern.port(), "");
  EXPECT_EQ(pattern.pathname(), "*");
  EXPECT_EQ(pattern.search(), "*");
  EXPECT_EQ(pattern.hash(), "*");
  EXPECT_EQ(compiled("https://app.orvex.ir/").pathname(), "*");
  EXPECT_EQ(compiled("https://app.orvex.ir/?#").search(), "*");
  EXPECT_EQ(compiled("HTTPS://App.Orvex.IR:443").hostname(), "app.orvex.ir");
  EXPECT_EQ(compiled("HTTPS://App.Orvex.IR:443").port(), "");
  EXPECT_EQ(compiled("https://app.orvex.ir:0443").port(), "");
}

struct WildcardCase {
  const char* pattern;
  const char* address;
  bool expected;
};

TEST(OriginPatternTest, WildcardsInEveryComponent) {
  const std::vector<WildcardCase> cases = {
      {"*://app.orvex.ir", "http://app.orvex.ir/", true},
      {"*://app.orvex.ir", "https://app.orvex.ir/", true},
      {"https://app.orvex.ir:*", "https://app.orvex.ir:8443/", true},
      {"https://app.orvex.ir:8443", "https://app.orvex.ir:8443/", true},
      {"https://app.orvex.ir:8443", "https://app.orvex.ir/", false},
      {"https://app.orvex.ir/app/*", "https://app.orvex.ir/app/legislation", true},
      {"https://app.orvex.ir/app/*", "https://app.orvex.ir/other", false},
      {"https://app.orvex.ir/app", "https://app.orvex.ir/app", true},
      {"https://app.orvex.ir/app", "https://app.orvex.ir/app/x", false},
      {"https://app.orvex.ir/a b", "https://app.orvex.ir/a%20b", true},
      {"https://app.orvex.ir/?standalone=1", "https://app.orvex.ir/?standalone=1", true},
      {"https://app.orvex.ir/?standalone=1", "https://app.orvex.ir/?standalone=2", false},
      {"https://app.orvex.ir/#top", "https://app.orvex.ir/#top", true},
      {"https://app.orvex.ir/#top", "https://app.orvex.ir/", false},
      {"https://*", "https://anything.example/", true},
      {"https://*.orvex.ir", "https://.orvex.ir/", true},
      {"https://a*b.orvex.ir", "https://a.x.b.orvex.ir/", true},
      {"https://a*b.orvex.ir", "https://ab.orvex.ir/", true},
      {"https://a*b.orvex.ir", "https://ac.orvex.ir/", false},
      {"https://[::1]", "https://[0:0::1]/", true},
      {"https://127.0.0.1", "https://0x7f.1/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.address);
    EXPECT_EQ(matches(compiled(c.pattern), c.address), c.expected);
  }
}

TEST(OriginPatternTest, RefusesSyntaxItDoesNotSupport) {
  for (const char* text : {
           "app.orvex.ir",                 // no scheme
           "https://",                     // no host
           "https://user@app.orvex.ir",    // user information
           "https://user:pw@app.orvex.ir",
           "https://(app|www).orvex.ir",   // regular expression group
           "https://{app}.orvex.ir",       // group
           "https://app.orvex.ir/:id",     // named group
           "https://app.orvex.ir/app/*?",  // optional wildcard, not a query
           "https://app.orvex.ir/+",       // modifier
           "https://app\\.orvex.ir",       // escape
           "https://app.orvex.ir:99999",   // port out of range
           "https://app.orvex.ir:8x",
           "https://app orvex.ir",         // not a host
           "https://*.orvex%2eir",
           "1https://app.orvex.ir",
       }) {
    auto pattern = OriginPattern::compile(text);
    EXPECT_FALSE(pattern.ok()) << text;
    if (!pattern.ok()) {
      EXPECT_EQ(pattern.error().rfind("origin pattern: ", 0), 0u) << pattern.error();
    }
  }
}

TEST(WildcardMatchTest, StarMatchesAnyRunIncludingEmpty) {
  EXPECT_TRUE(wildcard_match("*", ""));
  EXPECT_TRUE(wildcard_match("a*", "a"));
  EXPECT_TRUE(wildcard_match("*a*a*", "banana"));
  EXPECT_FALSE(wildcard_match("*a*a*a*a", "banana"));
  EXPECT_FALSE(wildcard_match("", "a"));
  EXPECT_FALSE(wildcard_match("abc", "ab"));
}

}  // namespace
}  // namespace orvex::url
