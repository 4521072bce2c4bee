// Update throughput through orvex_update_chunk from the page, against the
// raw WebKit script-message round trip carrying the same strings, in the same
// web view and run; and the event-loop time per chunk (the command runs on
// the event loop), from the message's arrival to the handler's return. The page must be the application's own, so this runs
// under the end-to-end harness, whose stand-in server answers for the panel:
//   cmake --build <build> --target run_commands_update_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "commands/dispatch.h"
#include "commands/update_slot.h"
#include "panel/panel_url.h"
#include "summary_row.h"
#include "webshell_testing.h"

namespace orvex {
namespace {

using webshell::Json;

constexpr int chunks_per_batch = 40;

// A base64 text of exactly `decoded` bytes (a multiple of 3 plus one).
std::string base64_expression(std::size_t decoded) {
  return "'QUJD'.repeat(" + std::to_string(decoded / 3) + ") + 'QQ=='";
}

constexpr const char* shell_loop = R"(
  var data = DATA;
  await __ORVEX_SHELL__.invoke('orvex_update_begin', {filename: 'bench.deb'});
  var t0 = performance.now();
  for (var i = 0; i < COUNT; ++i) await __ORVEX_SHELL__.invoke('orvex_update_chunk', {data: data});
  return performance.now() - t0;)";
// The same strings through the shell to a command that only reads them: the
// shell's own share of the cost.
constexpr const char* echo_loop = R"(
  var data = DATA;
  var t0 = performance.now();
  for (var i = 0; i < COUNT; ++i) await __ORVEX_SHELL__.invoke('bench_echo', {data: data});
  return performance.now() - t0;)";
constexpr const char* raw_loop = R"(
  var data = DATA; var channel = window.webkit.messageHandlers.raw_echo;
  var t0 = performance.now();
  for (var i = 0; i < COUNT; ++i)
    await channel.postMessage(JSON.stringify(['x', location.href, 'orvex_update_chunk', {data: data}]));
  return performance.now() - t0;)";

std::string fill(std::string body, std::size_t decoded) {
  auto put = [&](const std::string& key, const std::string& value) {
    for (auto at = body.find(key); at != std::string::npos; at = body.find(key)) body.replace(at, key.size(), value);
  };
  put("COUNT", std::to_string(chunks_per_batch));
  put("DATA", base64_expression(decoded));
  return body;
}

// Each way is run in turn within one round, so that all of them see the same
// load of a shared machine; a ratio is taken within each round and the
// median over the rounds is reported.
constexpr int rounds = 9;

struct Way {
  std::string name;
  const char* loop;
};
const Way ways[] = {{"orvex_update_chunk", shell_loop}, {"shell echo", echo_loop}, {"raw round trip", raw_loop}};

// Milliseconds per chunk, by size and way, one entry per round.
std::map<std::string, std::map<std::string, std::vector<double>>> ms_per_chunk;
// Event-loop time per chunk command, by size: from the message's arrival at
// the shell's handler to the return of the command's handler.
std::map<std::string, std::vector<double>> chunk_loop_us;
std::chrono::steady_clock::time_point arrived;

std::string size_name(std::size_t decoded) { return decoded < (1u << 20) ? "64KiB" : "1MiB"; }

bool timed_dispatch(webshell::Request& request) {
  if (request.command == "bench_echo") {
    auto data = webshell::arg_string(request, "data");
    if (data) request.reply.resolve(nullptr);
    else request.reply.reject(data.error());
    return true;
  }
  if (request.command != "orvex_update_chunk") return dispatch_command(request);
  const auto* data = request.args.is_object() && request.args.contains("data") ? &request.args["data"] : nullptr;
  const std::string size = data && data->is_string() && data->get_ref<const std::string&>().size() < (200u << 10)
                               ? "64KiB" : "1MiB";
  const bool taken = dispatch_command(request);
  chunk_loop_us[size].push_back(
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - arrived).count());
  return taken;
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

// The median over the rounds of a / b, each pair from the same round.
double median_ratio(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (b[i] > 0) ratios.push_back(a[i] / b[i]);
  return median(ratios);
}

bool run_rounds(const webshell::Window& main) {
  for (std::size_t decoded : {std::size_t(64) << 10, std::size_t(1) << 20}) {
    const std::string size = size_name(decoded);
    for (int round = 0; round <= rounds; ++round) {
      for (const Way& way : ways) {
        auto ms = webshell::testing::evaluate_now(main, fill(way.loop, decoded), std::chrono::seconds(300));
        if (!ms || !ms->is_number()) {
          std::fprintf(stderr, "%s, %s: %s\n", way.name.c_str(), size.c_str(), ms ? ms->dump().c_str() : ms.error().c_str());
          return false;
        }
        if (round > 0) ms_per_chunk[size][way.name].push_back(ms->get<double>() / chunks_per_batch);  // 0 warms up
      }
      if (round == 0) chunk_loop_us[size].clear();
    }
  }
  return true;
}

bool measured_ok = false;

void run_benchmarks(webshell::App& app) {
  static webshell::Window main = *app.window("main");
  webshell::testing::spin_until([&] {
    auto ready = webshell::testing::evaluate_now(
        main, "return document.readyState === 'complete' && typeof __ORVEX_SHELL__ === 'object';");
    return ready && *ready == Json(true);
  });
  webshell::testing::install_raw_echo(main);
  webshell::testing::on_page_call_arrival([] { arrived = std::chrono::steady_clock::now(); });
  measured_ok = run_rounds(main);
  app.request_exit(0);
}

void report() {
  std::printf("\nupdate pieces through the page, %d chunks a batch, median of %d rounds (ms per chunk):\n",
              chunks_per_batch, rounds);
  for (const char* size : {"64KiB", "1MiB"}) {
    auto& by_way = ms_per_chunk[size];
    const auto& shell = by_way["orvex_update_chunk"];
    const auto& echo = by_way["shell echo"];
    const auto& raw = by_way["raw round trip"];
    // Throughput ratios: the inverse of the time ratios.
    const double chunk_vs_raw = 1 / median_ratio(shell, raw);
    std::printf("  %-5s orvex_update_chunk %7.3f ms  shell echo %7.3f ms  raw round trip %7.3f ms\n", size,
                median(shell), median(echo), median(raw));
    std::printf("        throughput chunk/raw %.3f (goal >= 0.8)  echo/raw %.3f  chunk/echo %.3f\n", chunk_vs_raw,
                1 / median_ratio(echo, raw), 1 / median_ratio(shell, echo));
    const auto& loop = chunk_loop_us[size];
    std::printf("        event-loop time per chunk, arrival to handler return, over %zu chunks: p50 %.0f us  "
                "p99 %.0f us  max %.0f us\n",
                loop.size(), percentile(loop, 0.5), percentile(loop, 0.99), percentile(loop, 1.0));
    bench::summary_row(std::string("orvex_update_chunk, ") + (std::string(size) == "1MiB" ? "1 MiB" : "64 KiB") +
                           " pieces",
                       "raw script-message round trip, same text", bench::figure(chunk_vs_raw), ">= 0.8");
  }
  bench::summary_row("event-loop time per 1 MiB piece, p99", "-",
                     bench::figure(percentile(chunk_loop_us["1MiB"], 0.99) / 1000, 2, " ms"), "<= 1 ms");
}

}  // namespace
}  // namespace orvex

int main() {
  using namespace orvex;
  if (const char* scratch = std::getenv("ORVEX_E2E_SCRATCH")) setenv("TMPDIR", scratch, 1);

  webshell::Builder builder;
  builder.context.identifier = "io.orvex.commands.bench";
  builder.context.permissions = [](auto, auto, auto, const webshell::CallOrigin&) { return true; };
  builder.handler = timed_dispatch;
  builder.setup = [](webshell::App& app) {
    app.manage(std::make_shared<UpdateSlot>());
    webshell::WindowSpec spec;
    spec.label = "main";
    spec.url = webshell::WindowUrl::external(std::string(panel_url));
    spec.inner_size = webshell::LogicalSize{640, 480};
    auto window = app.build_window(spec);
    if (!window) return Status(fail(window.error()));
    app.post([app]() mutable { run_benchmarks(app); });
    return Status();
  };
  auto ran = webshell::run(std::move(builder));
  if (!ran) {
    std::fprintf(stderr, "shell did not start: %s\n", ran.error().c_str());
    return 1;
  }
  if (!measured_ok) return 1;
  report();
  return 0;
}
