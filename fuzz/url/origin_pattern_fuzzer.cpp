// Compiles arbitrary bytes as an origin pattern and, when it compiles,
// matches it against a few addresses; neither may crash.
#include <cstdint>
#include <string_view>

#include "url/origin_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto pattern = orvex::url::OriginPattern::compile(text);
  if (!pattern) return 0;
  static const auto first = orvex::url::parse("https://app.orvex.ir/app/legislation?standalone=1#x");
  static const auto second = orvex::url::parse("http://a.b.orvex.ir:8080/");
  volatile bool matched = pattern->matches(*first) || pattern->matches(*second);
  (void)matched;
  return 0;
}
