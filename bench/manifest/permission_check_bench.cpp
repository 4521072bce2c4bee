// Permission checks per second, accepted and refused, against the baseline of
// parsing the same page address alone (the one allocation a remote check may
// make). Prints checks per second, the ratio to the parse, and the heap
// allocations per call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "manifest/app_context.h"
#include "rate_reporter.h"
#include "url/url.h"

// Counting replacement of the global allocator. Its delete frees what its new
// took from malloc, which GCC cannot see across the replacement.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

// Counts for the whole process and is never reset, so users take the difference of two readings.
// Its constant initialisation makes it ready for allocations made while other globals are being
// constructed.
std::atomic<std::uint64_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may answer null, which would look like exhausted memory here, so a request for zero
  // bytes asks for one.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both the plain and the sized form must be replaced together with operator new, since the memory
// comes from malloc and has to go back through free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using orvex::manifest::check_permission;
using orvex::webshell::CallOrigin;

constexpr std::string_view platform_page = "https://app.orvex.ir/app/legislation?standalone=1&sv=1.0.0.2";

// Builds the context on the first call and keeps it until the program ends, so the returned
// reference stays valid. run_check calls this before reading the allocation counter, which keeps
// the building out of the figures.
const orvex::manifest::ResolvedCapability& capability() {
  static const auto context = orvex::manifest::build_app_context(orvex::manifest::embedded_assets());
  return *context.capability;
}

void report_allocations(benchmark::State& state, std::uint64_t before) {
  // The counter is read before the map access on the left can allocate, since an assignment
  // evaluates its right side first. 3000 allocations over 1000 iterations report 3 per call.
  state.counters["allocs_per_call"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_ParseAddress(benchmark::State& state) {
  std::uint64_t before = allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(orvex::url::parse(platform_page));
  report_allocations(state, before);
}
BENCHMARK(BM_ParseAddress);

void run_check(benchmark::State& state, std::string_view key, std::string_view window, const CallOrigin& origin,
               bool expected) {
  const auto& table = capability();
  // Confirms the verdict once, outside the timed loop, so a changed rule shows up as an error
  // instead of a rate for the wrong path.
  if (check_permission(table, key, window, window, origin).allowed() != expected) {
    state.SkipWithError("unexpected answer");
    return;
  }
  std::uint64_t before = allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(check_permission(table, key, window, window, origin));
  report_allocations(state, before);
}

// The origin and its string are built before run_check starts counting, so allocs_per_call shows
// only what the check itself allocates.
void BM_CheckAcceptedPlatformPage(benchmark::State& state) {
  run_check(state, "orvex_window_ctl", "main", CallOrigin{false, std::string(platform_page)}, true);
}
BENCHMARK(BM_CheckAcceptedPlatformPage);

void BM_CheckAcceptedLocal(benchmark::State& state) {
  run_check(state, "plugin:window|title", "private-a", CallOrigin{true, ""}, true);
}
BENCHMARK(BM_CheckAcceptedLocal);

void BM_CheckRefusedHttp(benchmark::State& state) {
  run_check(state, "orvex_window_ctl", "main", CallOrigin{false, "http://app.orvex.ir/app/legislation"}, false);
}
BENCHMARK(BM_CheckRefusedHttp);

// Differs from the accepted platform page only in the window label, so the refusal comes from
// that.
void BM_CheckRefusedWindow(benchmark::State& state) {
  run_check(state, "orvex_window_ctl", "orvex-gate", CallOrigin{false, std::string(platform_page)}, false);
}
BENCHMARK(BM_CheckRefusedWindow);

// Here only the command key differs from the accepted platform page.
void BM_CheckRefusedCommand(benchmark::State& state) {
  run_check(state, "plugin:window|close", "main", CallOrigin{false, std::string(platform_page)}, false);
}
BENCHMARK(BM_CheckRefusedCommand);

// Needs the parse benchmark as its base and prints nothing if a filter left it out. With 10M
// parses/s, a check at 20M/s shows as 2.00x.
void print_ratios(const orvex::bench::RateReporter& reporter) {
  auto parse = reporter.rate("BM_ParseAddress");
  if (!parse) return;
  for (const auto& [name, rate] : reporter.rates()) {
    if (name == "BM_ParseAddress") continue;
    std::printf("%s: %.2fM checks/s, %.2fx the rate of parsing the address alone\n", name.c_str(), rate / 1e6,
                rate / *parse);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvex::bench::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Has to follow the run, because the reporter passed to it supplies the rates.
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}
