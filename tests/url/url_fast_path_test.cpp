// The parser's fast path against its state machine: on the benchmark's
// 2,000-address mix and on inputs at the edges of what the fast path takes,
// both must give the same address, component by component, or both fail.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "parse_internal.h"
#include "same_url.h"
#include "url/url.h"

namespace orvex::url {
namespace {

const Url& base_of(const char* text) {
  static std::vector<std::unique_ptr<Url>> kept;
  kept.push_back(std::make_unique<Url>(*parse(text)));
  return *kept.back();
}

std::vector<const Url*> bases() {
  static const std::vector<const Url*> list = {nullptr, &base_of("https://user:pw@app.orvex.ir:8443/a/b/c?q=1#f"),
                                               &base_of("http://example.com/dir/"),
                                               &base_of("file:///C:/dir/file")};
  return list;
}

// Empty when both ways of parsing agree.
std::string disagreement(std::string_view input, const Url* base) {
  auto fast = parse(input, base);
  auto reference = detail::parse_by_state_machine(input, base);
  if (fast.ok() != reference.ok()) {
    return fast.ok() ? "only the fast path parses it, as " + std::string(fast->href()) : "only the state machine parses it";
  }
  return fast.ok() ? testing::url_difference(*fast, *reference) : "";
}

TEST(UrlFastPathTest, AgreesWithTheStateMachineOnTheBenchmarkMix) {
  std::ifstream file(ORVEX_URL_MIX);
  ASSERT_TRUE(file) << "cannot read " << ORVEX_URL_MIX;
  std::size_t count = 0;
  for (std::string line; std::getline(file, line); ++count) {
    for (const Url* base : bases()) EXPECT_EQ(disagreement(line, base), "") << line;
  }
  EXPECT_EQ(count, 2000u);
}

// Inputs that take the fast path's every branch, and those just beside it
// that the input cleaning, the file scheme or a base change.
TEST(UrlFastPathTest, AgreesWithTheStateMachineAtItsEdges) {
  const char* const cases[] = {
      "https://a.example", "https://a.example/", "https://a.example//", "HTTPS://A.EXAMPLE:0443/", "http://a:80",
      "http://a:", "http://a:65535", "http://a:65536", "http://a:8x", "http://a::1", "wss://a:443/?#",
      "ftp://a:21/x", "http:a.example/p", "http:\\\\a\\b\\c", "http:/\\/a/b", "https://",  "https:///",
      "https://@a", "https://:@a", "https://u@a", "https://:p@a", "https://u:@a", "https://u:p:q@a",
      "https://a@b@c/", "https://a@b:c@d/", "https://u p\"<@a/", "https://\xC3\xA9:\xE2\x82\xAC@a/",
      "https://u@/", "https://u@:80/", "https://[::1]:8080/x", "https://[::1]x/", "https://[::1/",
      "https://[v1.x]/", "https://a[b]:1/", "https://0x7f.1/", "https://1.2.3.4.5/", "https://999999999999/",
      "https://a.b.0/", "https://a%41.example/", "https://%zz/", "https://a%2E.example/", "https://xn--a.example/",
      "https://b\xC3\xBC" "cher.example/", "https://\xC3\xA9\xFF.example/", "https://a\tb.example/",
      "https://a.example/\tp", "https://a.example/p\n?q", " https://a.example/", "https://a.example/ ",
      "https://a.example/a/./b/../c", "https://a.example/a/..", "https://a.example/a/.", "https://a.example/..",
      "https://a.example/%2e/%2E%2e/x", "https://a.example/.%2e/y", "https://a.example/%2e./y",
      "https://a.example/...", "https://a.example/.a/%2ex", "https://a.example/a\\..\\b",
      "https://a.example/a b/\"c\"/<d>/`e`/{f}/^g^", "https://a.example/\xD9\x85/\xE4\xBE\x8B",
      "https://a.example/\xC3", "https://a.example/\xED\xA0\x80", "https://a.example/\x01\x7F",
      "https://a.example/?a b'c\"d<e>`f", "https://a.example/?\xC3\xA9", "https://a.example/?\xC3",
      "https://a.example/?q#f#g h`i", "https://a.example/#\xC3", "https://a.example/#\t",
      "https://a.example/?q=" "0123456789abcdef0123456789abcdef0123456789abcdef" "x y",
      "file:///home/u/x.txt", "file://host/share/x", "file://LOCALHOST/x", "file://localhost", "file://",
      "file:///", "file:////x", "file:\\\\h\\x", "file:///C:/x", "file:///C|/x", "file://C:/x", "file:///a/C:", "file:///a/C|/b",
      "file:///a/../C|", "file:///C|", "file:///C:", "file:///c|/..", "file:///C:/../..", "file:///C:/a/../../b",
      "file:///a/../C|/x", "file://h/C|/x", "file:///CC:/", "file:///1:/", "file:///C:/%2e%2E/x", "file://h:1/x", "file://u@h/x", "file://[::1]/x", "file:///a/./b/../../..",
      "file:x", "file:/x", "http:x", "http:/x", "http:\\x", "https:x", "https:/x", "//a.example/x", "x",
      "ws://a/ws", "WsS://A/B", "htt://a/", "httpss://a/", "https:::", "mailto:a@b",
  };
  for (const char* input : cases) {
    for (const Url* base : bases()) {
      EXPECT_EQ(disagreement(input, base), "") << input << " against " << (base ? base->href() : "no base");
    }
  }
}

// Dot segments, encoded bytes and backslashes at every place relative to
// the 16-byte blocks in which plain paths and queries are scanned.
TEST(UrlFastPathTest, AgreesWithTheStateMachineAtEveryAlignment) {
  const char* const pieces[] = {"/../y", "/./y", "/%2e%2E", "/.", "/..", "/%41", "\\y", "/ y", "/y?q#f", "?a b", "#a b"};
  for (const char* piece : pieces) {
    for (std::size_t length = 0; length < 40; ++length) {
      for (const char* tail : {"", "/0123456789abcdef0123456789"}) {
        const std::string input = "https://a.example/" + std::string(length, 'x') + piece + tail;
        EXPECT_EQ(disagreement(input, nullptr), "") << input;
      }
    }
  }
}

// The common shapes of the mix must not fall back to the state machine,
// which is several times slower.
TEST(UrlFastPathTest, TakesTheCommonShapes) {
  const char* const cases[] = {
      "https://app.orvex.ir/app/legislation?standalone=1&sv=1.0.0.2",
      "https://user:secret@api.example.org:8443/v2/items/42?expand=owner,tags#top",
      "http://[2001:db8::1]:8080/status",
      "https://a.b.example/a/b/../c/./d/%2e%2E/e/.",
      "HTTPS://WWW.Example.COM/users/%7eX/./.././y#frag",
      "https://\xD9\x85\xD8\xAB\xD8\xA7\xD9\x84.example/\xD9\x85\xD8\xB3\xDB\x8C\xD8\xB1",
      "file:///home/user/index.html",
      "file:///C:/Users/x/Documents/a%20b.txt",
      "ftp://ftp.example.org/pub/x.tar.gz",
      "http://0x7f.1:51553/js",
  };
  for (const char* input : cases) {
    Url url;
    EXPECT_TRUE(detail::parse_by_fast_path(input, nullptr, url)) << input;
  }
}

}  // namespace
}  // namespace orvex::url
