// Start-up time, from exec to the panel page's load event, of the application
// against a bare GTK + WebKitGTK program loading the same page, in one run;
// and the peak memory of each one's process tree once the panel has loaded. Runs under
// tests/e2e/harness/run-e2e, whose stand-in server answers for the platform.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "standin_client.h"
#include "summary_row.h"

namespace {

using namespace std::chrono_literals;
using namespace orvex::e2e;

const std::string panel = "https://app.orvex.ir/app/legislation?standalone=1&sv=1.0.0.2";

const std::string panel_page = R"(<!doctype html><html><head><meta charset="utf-8"><title>panel</title></head>
<body><h1>panel</h1><script>addEventListener("load", () =>
  fetch("/__e2e/result/loaded", {method: "POST", body: "loaded"}));</script></body></html>)";

// The peak resident memory of `pid` and every process below it (WebKit's web
// and network processes), each process's own peak summed.
long tree_peak_rss_kib(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');  // the command name may hold spaces
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    children[parent].push_back(static_cast<pid_t>(std::stol(name)));
  }
  long total = 0;
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmHWM:", 0) == 0) total += std::strtol(line.c_str() + 6, nullptr, 10);
    for (pid_t child : children[pid]) pending.push_back(child);
  }
  return total;
}

bool prepare(StandIn& standin) {
  if (!reset_standin(standin)) return false;
  Route route;
  route.prefix = "/app/";
  route.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  route.body = panel_page;
  return set_route(standin, route).ok();
}

struct Start {
  double seconds = 0;
  long tree_peak_kib = 0;
};

// One start of `program`: exec to the panel's load event, and the memory
// of its process tree at that moment.
orvex::Result<Start> start_once(StandIn& standin, const std::string& name, const std::string& program,
                                std::vector<std::string> args) {
  if (!prepare(standin)) return orvex::fail("the stand-in server refused the panel route");
  const auto started = std::chrono::steady_clock::now();
  auto child = ChildProcess::start({program, std::move(args), {{"ORVEX_SHARED_SIGNIN", "0"}}, {}, name});
  if (!child) return orvex::fail(child.error());
  auto loaded = wait_result(standin, 60s);
  const auto finished = std::chrono::steady_clock::now();
  Start start{std::chrono::duration<double>(finished - started).count(), tree_peak_rss_kib((*child)->pid())};
  (*child)->stop();
  if (!loaded) return orvex::fail(name + ": the page did not load");
  return start;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

// The two programs start in turn, so that both see the same load of a shared
// machine; the first pair warms the caches and is not counted.
int main() {
  constexpr int starts = 9;
  auto standin = standin_from_env();
  if (!standin) {
    std::fprintf(stderr, "no stand-in server: run under tests/e2e/harness/run-e2e\n");
    return 1;
  }
  const char* bare = std::getenv("ORVEX_BARE_WEBKIT");
  auto app = app_executable();
  if (bare == nullptr || !app) {
    std::fprintf(stderr, "%s\n", bare == nullptr ? "ORVEX_BARE_WEBKIT is not set" : app.error().c_str());
    return 1;
  }
  std::vector<double> time_ratios, memory_ratios, app_ms, bare_ms, app_mib, bare_mib;
  for (int i = 0; i <= starts; ++i) {
    auto bare_start = start_once(*standin, "bare", bare, {panel});
    auto app_start = bare_start ? start_once(*standin, "app", *app, {}) : bare_start;
    if (!app_start) {
      std::fprintf(stderr, "start-up measurement failed: %s\n", app_start.error().c_str());
      return 1;
    }
    if (i == 0) continue;
    app_ms.push_back(app_start->seconds * 1000);
    bare_ms.push_back(bare_start->seconds * 1000);
    app_mib.push_back(app_start->tree_peak_kib / 1024.0);
    bare_mib.push_back(bare_start->tree_peak_kib / 1024.0);
    time_ratios.push_back(app_start->seconds / bare_start->seconds);
    memory_ratios.push_back(static_cast<double>(app_start->tree_peak_kib) / static_cast<double>(bare_start->tree_peak_kib));
  }
  std::printf("start-up to the panel's load event, median of %d starts each, in turn: app %.0f ms, bare WebKitGTK "
              "%.0f ms, app/bare %.3f (goal: at most 1.05)\n",
              starts, median(app_ms), median(bare_ms), median(time_ratios));
  std::printf("peak memory of the process tree once the panel has loaded: app %.1f MiB, bare WebKitGTK %.1f MiB, "
              "app/bare %.3f (goal: at most 1.05)\n",
              median(app_mib), median(bare_mib), median(memory_ratios));
  orvex::bench::summary_row("start-up to the panel's first page", "bare GTK + WebKitGTK program, same page",
                            orvex::bench::figure(median(time_ratios), 3, "x"), "<= 1.05x");
  orvex::bench::summary_row("peak memory of the process tree after the panel loads", "same bare program",
                            orvex::bench::figure(median(memory_ratios), 3, "x"), "<= 1.05x");
  return 0;
}
