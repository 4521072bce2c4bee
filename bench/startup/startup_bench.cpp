// Start-up time, from exec to the panel page's load event, of the application
// against a bare GTK + WebKitGTK program loading the same page, in one run;
// and the peak memory of each one's process tree once the panel has loaded.
// The application starts two ways: by default (the shared sign-in on: the
// credential store read, the device lock, the signed-out watch), against the
// run's private Secret Service with no record stored, and with the shared
// sign-in switched off (ORVEX_SHARED_SIGNIN=0). Runs under
// tests/e2e/harness/run-e2e --keyring, whose stand-in server answers for the
// platform.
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
                                std::vector<std::string> args,
                                std::vector<std::pair<std::string, std::string>> env) {
  if (!prepare(standin)) return orvex::fail("the stand-in server refused the panel route");
  const auto started = std::chrono::steady_clock::now();
  auto child = ChildProcess::start({program, std::move(args), std::move(env), {"ORVEX_SHARED_SIGNIN"}, name});
  if (!child) return orvex::fail(child.error());
  auto loaded = wait_result(standin, 60s);
  const auto finished = std::chrono::steady_clock::now();
  Start start{std::chrono::duration<double>(finished - started).count(), tree_peak_rss_kib((*child)->pid())};
  (*child)->stop();
  if (!loaded) return orvex::fail(name + ": the page did not load");
  return start;
}

using orvex::bench::median;
using orvex::bench::median_ratio;

struct Program {
  std::string name;
  std::string path;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
};

// Milliseconds and MiB of each start, one entry per round.
struct Samples {
  std::vector<double> ms, mib;
};

void report(const char* measure, const char* memory_measure, const char* way, const Samples& app,
            const Samples& bare) {
  const double time_ratio = median_ratio(app.ms, bare.ms), memory_ratio = median_ratio(app.mib, bare.mib);
  std::printf("  %-22s start-up %.0f ms (bare %.0f ms), app/bare %.3f; peak memory %.1f MiB (bare %.1f MiB), "
              "app/bare %.3f\n",
              way, median(app.ms), median(bare.ms), time_ratio, median(app.mib), median(bare.mib), memory_ratio);
  orvex::bench::summary_row(measure, "bare GTK + WebKitGTK program, same page",
                            orvex::bench::figure(time_ratio, 3, "x"), "<= 1.05x");
  orvex::bench::summary_row(memory_measure, "same bare program", orvex::bench::figure(memory_ratio, 3, "x"),
                            "<= 1.05x");
}

}  // namespace

// The three programs start in turn within a round, so that all see the same
// load of a shared machine, and the order goes through every permutation
// (none always starts first, or right after another); the ratios are taken
// within each round and their median reported. The first round warms the
// caches and is not counted.
int main() {
  constexpr int rounds = 18;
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
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    std::fprintf(stderr, "no session bus: the default start needs the private keyring (run-e2e --keyring)\n");
    return 1;
  }
  const std::vector<Program> programs = {
      {"bare", bare, {panel}, {}},
      {"app", *app, {}, {}},
      {"app, sign-in off", *app, {}, {{"ORVEX_SHARED_SIGNIN", "0"}}},
  };
  std::vector<int> order = {0, 1, 2};
  std::map<std::string, Samples> samples;
  for (int round = 0; round <= rounds; ++round) {
    for (int which : order) {
      const Program& program = programs[which];
      auto start = start_once(*standin, program.name, program.path, program.args, program.env);
      if (!start) {
        std::fprintf(stderr, "start-up measurement failed: %s\n", start.error().c_str());
        return 1;
      }
      if (round == 0) continue;
      samples[program.name].ms.push_back(start->seconds * 1000);
      samples[program.name].mib.push_back(start->tree_peak_kib / 1024.0);
    }
    std::next_permutation(order.begin(), order.end());
  }
  std::printf("start-up to the panel's load event and peak memory of the process tree once it has loaded, median "
              "of %d rounds, the three starts of a round in turn, every order three times:\n",
              rounds);
  report("start-up to the panel's first page", "peak memory of the process tree after the panel loads",
         "default (sign-in on)", samples["app"], samples["bare"]);
  report("start-up to the panel's first page, shared sign-in off",
         "peak memory of the process tree after the panel loads, shared sign-in off", "ORVEX_SHARED_SIGNIN=0",
         samples["app, sign-in off"], samples["bare"]);
  return 0;
}
