// Parses arbitrary bytes, alone and against a base; a parsed address must
// serialize to text that parses again to the same address, and the fast
// path for common addresses must agree with the full state machine in
// every component.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "parse_internal.h"
#include "same_url.h"
#include "url/url.h"

namespace {

void require_stable(const orvex::url::Url& url) {
  auto again = orvex::url::parse(url.href());
  if (!again || again->href() != url.href() || again->pathname() != url.pathname() ||
      again->hostname() != url.hostname() || again->search() != url.search() || again->hash() != url.hash()) {
    std::fprintf(stderr, "unstable serialization: %.*s\n", static_cast<int>(url.href().size()), url.href().data());
    std::abort();
  }
  // Every getter must stay inside the buffer.
  std::size_t total = url.protocol().size() + url.username().size() + url.password().size() + url.host().size() +
                      url.pathname().size() + url.search().size() + url.hash().size() + url.origin().size();
  if (total > 2 * url.href().size() + 64) std::abort();
}

const orvex::url::Url& base_url() {
  static const orvex::url::Url base = *orvex::url::parse("https://user:pass@app.orvex.ir:8443/a/b/c?q=1#f");
  return base;
}

const orvex::url::Url& file_base_url() {
  static const orvex::url::Url base = *orvex::url::parse("file:///C:/dir/file");
  return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const orvex::url::Url* base : {static_cast<const orvex::url::Url*>(nullptr), &base_url(), &file_base_url()}) {
    auto url = orvex::url::parse(input, base);
    auto reference = orvex::url::detail::parse_by_state_machine(input, base);
    if (url.ok() != reference.ok() || (url && !orvex::url::testing::url_difference(*url, *reference).empty())) {
      std::fprintf(stderr, "fast path disagrees on: %.*s\n", static_cast<int>(input.size()), input.data());
      std::abort();
    }
    if (url) require_stable(*url);
  }
  return 0;
}
