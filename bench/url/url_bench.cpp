// Parse + serialize throughput of orvex::url against libcurl's URL API on
// the same addresses: a short list of the application's own and typical
// addresses, and the 2,000-address mix in data/urls.txt (data/README.md says
// what is in it). Prints the ratios and adds the mix's to the summary table.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "rate_reporter.h"
#include "summary_row.h"
#include "url/url.h"

namespace {

const std::vector<std::string>& short_list() {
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

std::vector<std::string> read_mix() {
  std::ifstream file(ORVEX_URL_MIX);
  std::vector<std::string> out;
  for (std::string line; std::getline(file, line);) out.push_back(line);
  return out;
}

const std::vector<std::string>& mix() {
  static const std::vector<std::string> list = read_mix();
  return list;
}

// Every address of the short list must parse; of the mix, the few that one
// parser refuses are still timed, as the same work for both.
void run_orvex(benchmark::State& state, const std::vector<std::string>& inputs, bool all_must_parse) {
  for (auto _ : state) {
    for (const auto& input : inputs) {
      auto url = orvex::url::parse(input);
      if (url) benchmark::DoNotOptimize(url->href().data());
      else if (all_must_parse) state.SkipWithError("address did not parse");
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * inputs.size()));
}

void run_curl(benchmark::State& state, const std::vector<std::string>& inputs, bool all_must_parse) {
  for (auto _ : state) {
    for (const auto& input : inputs) {
      CURLU* handle = curl_url();
      const CURLUcode code = curl_url_set(handle, CURLUPART_URL, input.c_str(), 0);
      if (code != CURLUE_OK && all_must_parse) state.SkipWithError("libcurl refused an address");
      char* href = nullptr;
      if (code == CURLUE_OK && curl_url_get(handle, CURLUPART_URL, &href, 0) == CURLUE_OK) {
        benchmark::DoNotOptimize(href);
      }
      curl_free(href);
      curl_url_cleanup(handle);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * inputs.size()));
}

void BM_OrvexParse(benchmark::State& state) { run_orvex(state, short_list(), true); }
void BM_CurlParse(benchmark::State& state) { run_curl(state, short_list(), true); }
void BM_OrvexParseMix(benchmark::State& state) { run_orvex(state, mix(), false); }
void BM_CurlParseMix(benchmark::State& state) { run_curl(state, mix(), false); }
BENCHMARK(BM_OrvexParse);
BENCHMARK(BM_CurlParse);
BENCHMARK(BM_OrvexParseMix);
BENCHMARK(BM_CurlParseMix);

std::optional<double> print_ratio(const orvex::bench::RateReporter& reporter, const char* what, const std::string& ours_name,
                                  const std::string& curl_name) {
  auto ours = reporter.rate(ours_name), curl = reporter.rate(curl_name);
  if (!ours || !curl) return std::nullopt;
  std::printf("%s: orvex::url %.2fM addresses/s, libcurl %.2fM addresses/s: %.2fx libcurl\n", what, *ours / 1e6,
              *curl / 1e6, *ours / *curl);
  return *ours / *curl;
}

int count_refused_by_orvex(const std::vector<std::string>& inputs) {
  int refused = 0;
  for (const auto& input : inputs) refused += orvex::url::parse(input) ? 0 : 1;
  return refused;
}

}  // namespace

int main(int argc, char** argv) {
  if (mix().size() != 2000) {
    std::fprintf(stderr, "%s: expected 2000 addresses, read %zu\n", ORVEX_URL_MIX, mix().size());
    return 1;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  orvex::bench::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratio(reporter, "short list", "BM_OrvexParse", "BM_CurlParse");
  const auto mix_ratio = print_ratio(reporter, "2,000-address mix", "BM_OrvexParseMix", "BM_CurlParseMix");
  std::printf("orvex::url refuses %d of the mix\n", count_refused_by_orvex(mix()));
  benchmark::Shutdown();
  curl_global_cleanup();
  if (!mix_ratio) return 1;
  orvex::bench::summary_row("URL parse + serialize, the 2,000-address mix",
                            "libcurl curl_url set + get, same addresses", orvex::bench::figure(*mix_ratio, 2, "x"),
                            ">= 5x");
  return 0;
}
