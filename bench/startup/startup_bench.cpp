// Start-up time, from exec to the panel page's load event, of the application
// against a bare GTK + WebKitGTK program loading the same page, in one run;
// and the main process's peak RSS once the panel has loaded. Runs under
// tests/e2e/harness/run-e2e, whose stand-in server answers for the platform.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "standin_client.h"

namespace {

using namespace std::chrono_literals;
using namespace orvex::e2e;

const std::string panel = "https://app.orvex.ir/app/legislation?standalone=1&sv=1.0.0.2";

const std::string panel_page = R"(<!doctype html><html><head><meta charset="utf-8"><title>panel</title></head>
<body><h1>panel</h1><script>addEventListener("load", () =>
  fetch("/__e2e/result/loaded", {method: "POST", body: "loaded"}));</script></body></html>)";

std::map<std::string, std::vector<double>> seconds_by_program;

long peak_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

bool prepare(StandIn& standin) {
  if (!reset_standin(standin)) return false;
  Route route;
  route.prefix = "/app/";
  route.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  route.body = panel_page;
  return set_route(standin, route).ok();
}

void measure_start_up(benchmark::State& state, const std::string& name, const std::string& program,
                      std::vector<std::string> args) {
  auto standin = standin_from_env();
  if (!standin || !prepare(*standin)) {
    state.SkipWithError("no stand-in server: run under tests/e2e/harness/run-e2e");
    return;
  }
  long rss = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto child = ChildProcess::start({program, args, {{"ORVEX_SHARED_SIGNIN", "0"}}, {}, name});
    if (!child) {
      state.SkipWithError(child.error().c_str());
      return;
    }
    auto loaded = wait_result(*standin, 60s);
    const auto finished = std::chrono::steady_clock::now();
    if (!loaded) {
      state.SkipWithError("the page did not load");
      return;
    }
    rss = std::max(rss, peak_rss_kib((*child)->pid()));
    (*child)->stop();
    const double seconds = std::chrono::duration<double>(finished - started).count();
    state.SetIterationTime(seconds);
    seconds_by_program[name].push_back(seconds);
  }
  state.counters["peak_rss_kib"] = static_cast<double>(rss);
}

void BM_BareWebKitStartUp(benchmark::State& state) {
  const char* bare = std::getenv("ORVEX_BARE_WEBKIT");
  if (bare == nullptr) return state.SkipWithError("ORVEX_BARE_WEBKIT is not set");
  measure_start_up(state, "bare", bare, {panel});
}

void BM_AppStartUp(benchmark::State& state) {
  auto app = app_executable();
  if (!app) return state.SkipWithError(app.error().c_str());
  measure_start_up(state, "app", *app, {});
}

BENCHMARK(BM_BareWebKitStartUp)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppStartUp)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double bare = median(seconds_by_program["bare"]);
  const double app = median(seconds_by_program["app"]);
  if (bare > 0 && app > 0) {
    std::printf("start-up median: app %.0f ms, bare WebKitGTK %.0f ms, ratio %.3f (goal: at most 1.10)\n",
                app * 1000, bare * 1000, app / bare);
  }
  return 0;
}
