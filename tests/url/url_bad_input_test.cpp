// Hostile input: every string gives a result or a failure value, in time
// linear in its length (a quadratic step would make these tests time out
// on the 1 MiB inputs).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "url/url.h"

namespace orvex::url {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

std::string repeat(std::string_view unit, std::size_t total) {
  std::string out;
  out.reserve(total + unit.size());
  while (out.size() < total) out += unit;
  return out;
}

// A parsed address must parse again to itself.
void expect_stable(const Url& url) {
  auto again = parse(url.href());
  ASSERT_TRUE(again.ok()) << url.href().substr(0, 200);
  EXPECT_EQ(again->href(), url.href());
}

TEST(UrlBadInputTest, HugeInputsParseInLinearTime) {
  const std::string inputs[] = {
      "https://a.example/" + repeat("segment/", kMiB),
      "https://a.example/" + repeat("a/../", kMiB),
      "file:///" + repeat("C:/../", kMiB),
      "file:///" + repeat("a/", kMiB / 2) + repeat("../", kMiB / 2),
      "https://a.example/?" + repeat("k=v&", kMiB),
      "https://a.example/#" + repeat("\xD8\xA7", kMiB / 2),
      "https://" + repeat("user:pass@", kMiB) + "a.example/",
      "https://a.example:" + repeat("0", kMiB) + "80/",
      "non-special:" + repeat(" x ", kMiB) + "?q",
      "https://a.example/" + repeat("%2e%2E/", kMiB),
      repeat(" ", kMiB) + "https://a.example/" + repeat("\t", kMiB),
  };
  for (const auto& input : inputs) {
    auto url = parse(input);
    ASSERT_TRUE(url.ok()) << input.substr(0, 40);
    expect_stable(*url);
  }
}

TEST(UrlBadInputTest, DeeplyDottedHosts) {
  auto ascii = parse("https://" + repeat("a.", kMiB) + "example/");
  ASSERT_TRUE(ascii.ok());
  EXPECT_EQ(ascii->hostname().size(), kMiB + 7);
  auto unicode = parse("https://" + repeat("\xC3\xA9.", kMiB / 3) + "example/");
  ASSERT_TRUE(unicode.ok());
  EXPECT_EQ(unicode->hostname().substr(0, 9), "xn--9ca.x");
  // A result longer than the converter's first buffer.
  auto long_result = parse("https://" + repeat("\xC3\xA9.", 40 * 3) + "example/");
  ASSERT_TRUE(long_result.ok());
  EXPECT_EQ(long_result->hostname(), repeat("xn--9ca.", 40 * 8) + "example");
  auto numeric = parse("https://" + repeat("1.", kMiB) + "1/");
  EXPECT_FALSE(numeric.ok());  // an IPv4 address has at most four parts
  auto empty_labels = parse("https://" + repeat(".", kMiB) + "/");
  ASSERT_TRUE(empty_labels.ok());
  EXPECT_FALSE(parse("https://[" + repeat("0:", kMiB) + "]/").ok());
}

TEST(UrlBadInputTest, InvalidUtf8BecomesReplacementCharacters) {
  auto path = parse("https://a.example/\xFF\xC3(\xE2\x82");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(path->pathname(), "/%EF%BF%BD%EF%BF%BD(%EF%BF%BD");
  EXPECT_FALSE(parse("https://\xFF.example/").ok());
  auto decoded_host = parse("https://a%FF.example/");
  EXPECT_FALSE(decoded_host.ok());
  auto opaque = parse("x:\xC0\x80");
  ASSERT_TRUE(opaque.ok());
  EXPECT_EQ(opaque->pathname(), "%EF%BF%BD%EF%BF%BD");
}

TEST(UrlBadInputTest, EmbeddedNuls) {
  using namespace std::string_literals;
  auto path = parse("https://a.example/\0x?\0#\0y"s);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(path->href(), "https://a.example/%00x?%00#%00y");
  EXPECT_FALSE(parse("https://a\0b.example/"s).ok());
  EXPECT_FALSE(parse("\0"s).ok());
  auto trimmed = parse("\0https://a.example/\0"s);
  ASSERT_TRUE(trimmed.ok());
  EXPECT_EQ(trimmed->href(), "https://a.example/");
}

// Long domains are converted in runs of labels; the bidi rule must still
// hold across the whole domain.
TEST(UrlBadInputTest, BidiRuleSpansLongDomains) {
  const std::string middle = repeat("\xC3\xA9.", 3 * 400);
  EXPECT_TRUE(parse("https://1a." + middle + "b/").ok());
  EXPECT_FALSE(parse("https://1a." + middle + "\xD7\x90/").ok());
  EXPECT_FALSE(parse("https://1a." + middle + "xn--4db/").ok());
  auto rtl = parse("https://" + middle + "\xD7\x90/");
  ASSERT_TRUE(rtl.ok());
  EXPECT_EQ(rtl->hostname().substr(rtl->hostname().size() - 8), ".xn--4db");
  EXPECT_EQ(rtl->hostname().substr(0, 8), "xn--9ca.");
}

// Random short byte strings drawn from URL-ish characters: each parses or
// fails, and a parsed one is stable, with and without a base.
TEST(UrlBadInputTest, RandomInputsAreStable) {
  static constexpr char kAlphabet[] = "ab:/\\?#@[]%.2eEfF x\t\x80\xC3\xA9\xFF\0|-0";
  std::mt19937 random(20261231);
  auto base = parse("https://u:p@a.example/b/c?d#e");
  ASSERT_TRUE(base.ok());
  for (int round = 0; round < 20000; ++round) {
    std::string input;
    const std::size_t length = random() % 24;
    for (std::size_t i = 0; i < length; ++i) input.push_back(kAlphabet[random() % (sizeof kAlphabet - 1)]);
    for (const Url* against : {static_cast<const Url*>(nullptr), static_cast<const Url*>(&*base)}) {
      auto url = parse(input, against);
      if (url.ok()) expect_stable(*url);
    }
  }
}

}  // namespace
}  // namespace orvex::url
