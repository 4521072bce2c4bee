// Parse + serialize throughput of orvex::url against libcurl's URL API on
// the same mix of addresses; prints the ratio at the end.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "rate_reporter.h"
#include "url/url.h"

namespace {

const std::vector<std::string>& addresses() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> out = {
        "https://app.orvex.ir/app/legislation?standalone=1&sv=1.0.0.2",
        "https://app.orvex.ir/api/auth/refresh",
        "https://app.orvex.ir/api/auth/logout",
        "https://app.orvex.ir/api/sso/ticket",
        "https://app.orvex.ir/api/sso/client-session",
        "https://app.orvex.ir/api/sso/session?ticket=3f2a9c1e-77b1-4c2d-9e0f-5a6b7c8d9e0f&next=%2Fapp%2Flegislation",
        "https://www.orvex.ir/",
        "https://app.orvex.ir/app/legislation/laws/12345?tab=text&highlight=%D9%82%D8%A7%D9%86%D9%88%D9%86#art-7",
        "https://search.example.com/results?q=legislation+archive&lang=fa&page=3&sort=date&order=desc"
        "&filter=type%3Alaw&filter=year%3A1402&utm_source=desktop&utm_medium=app&utm_campaign=orvex",
        "https://xn--mgbaam7a8h.xn--mgba3a4f16a/path/to/page",
        "https://b\xC3\xBC" "cher.example/katalog?seite=2",
        "http://[2001:db8:85a3::8a2e:370:7334]:8080/status",
        "https://user:secret@api.example.org:8443/v2/items/42?expand=owner,tags",
        "http://192.168.1.20/index.html",
        "https://cdn.example.net/assets/app.3f9c2b.js",
        "https://example.com/a/b/c/d/e/f/g/h/index.html?x=1#section-2",
    };
    out.push_back("https://app.orvex.ir/app/legislation?" + std::string(600, 'q') + "=" + std::string(400, 'v'));
    return out;
  }();
  return list;
}

void BM_OrvexParse(benchmark::State& state) {
  const auto& inputs = addresses();
  for (auto _ : state) {
    for (const auto& input : inputs) {
      auto url = orvex::url::parse(input);
      if (!url) state.SkipWithError("address did not parse");
      benchmark::DoNotOptimize(url->href().data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * inputs.size()));
}
BENCHMARK(BM_OrvexParse);

void BM_CurlParse(benchmark::State& state) {
  const auto& inputs = addresses();
  for (auto _ : state) {
    for (const auto& input : inputs) {
      CURLU* handle = curl_url();
      const CURLUcode code = curl_url_set(handle, CURLUPART_URL, input.c_str(), 0);
      if (code != CURLUE_OK) state.SkipWithError("libcurl refused an address");
      char* href = nullptr;
      if (curl_url_get(handle, CURLUPART_URL, &href, 0) == CURLUE_OK) benchmark::DoNotOptimize(href);
      curl_free(href);
      curl_url_cleanup(handle);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * inputs.size()));
}
BENCHMARK(BM_CurlParse);

void print_ratio(const orvex::bench::RateReporter& reporter) {
  auto ours = reporter.rate("BM_OrvexParse"), curl = reporter.rate("BM_CurlParse");
  if (!ours || !curl) return;
  std::printf("orvex::url %.2fM addresses/s, libcurl %.2fM addresses/s: %.2fx libcurl\n", *ours / 1e6, *curl / 1e6,
              *ours / *curl);
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  orvex::bench::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratio(reporter);
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
