// Update throughput through orvex_update_chunk from the page, against the
// raw WebKit script-message round trip carrying the same strings, in the same
// web view and run; and the main thread's stall per chunk (the command runs
// on the event loop). The page must be the application's own, so this runs
// under the end-to-end harness, whose stand-in server answers for the panel:
//   cmake --build <build> --target run_commands_update_bench
#include <benchmark/benchmark.h>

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

struct Throughput {
  double ms = 0;
  double bytes = 0;
  double mib_per_s() const { return ms > 0 ? bytes / (1 << 20) / (ms / 1000) : 0; }
};
std::map<std::string, Throughput> measured;
std::map<std::string, std::vector<double>> chunk_stalls_us;  // by chunk size

void pushes(benchmark::State& state, const webshell::Window* window, const std::string& key, const char* loop,
            std::size_t decoded) {
  const std::string body = fill(loop, decoded);
  Throughput& total = measured[key];
  for (auto _ : state) {
    auto ms = webshell::testing::evaluate_now(*window, body, std::chrono::seconds(300));
    if (!ms || !ms->is_number()) {
      state.SkipWithError(ms ? ms->dump().c_str() : ms.error().c_str());
      return;
    }
    state.SetIterationTime(ms->get<double>() / 1000);
    total.ms += ms->get<double>();
    total.bytes += static_cast<double>(decoded) * chunks_per_batch;
  }
  state.counters["MiB_per_s"] = total.mib_per_s();
}

// Times each 64 KiB chunk command on the thread that runs it.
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
  const auto started = std::chrono::steady_clock::now();
  const bool taken = dispatch_command(request);
  chunk_stalls_us[size].push_back(
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
  return taken;
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

void run_benchmarks(webshell::App& app) {
  static webshell::Window main = *app.window("main");
  webshell::testing::spin_until([&] {
    auto ready = webshell::testing::evaluate_now(
        main, "return document.readyState === 'complete' && typeof __ORVEX_SHELL__ === 'object';");
    return ready && *ready == Json(true);
  });
  webshell::testing::install_raw_echo(main);
  for (std::size_t decoded : {std::size_t(64) << 10, std::size_t(1) << 20}) {
    const std::string size = decoded < (1u << 20) ? "64KiB" : "1MiB";
    benchmark::RegisterBenchmark(("update_chunk/" + size).c_str(), pushes, &main, "shell/" + size, shell_loop, decoded)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("shell_echo/" + size).c_str(), pushes, &main, "echo/" + size, echo_loop, decoded)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("raw_script_message/" + size).c_str(), pushes, &main, "raw/" + size, raw_loop,
                                 decoded)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  app.request_exit(0);
}

}  // namespace
}  // namespace orvex

int main(int argc, char** argv) {
  using namespace orvex;
  benchmark::Initialize(&argc, argv);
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
  benchmark::Shutdown();

  std::printf("\ndecoded bytes through the page (%d chunks a batch):\n", chunks_per_batch);
  for (const char* size : {"64KiB", "1MiB"}) {
    const auto& shell = measured[std::string("shell/") + size];
    const auto& echo = measured[std::string("echo/") + size];
    const auto& raw = measured[std::string("raw/") + size];
    auto ratio = [](const Throughput& a, const Throughput& b) { return b.mib_per_s() > 0 ? a.mib_per_s() / b.mib_per_s() : 0; };
    std::printf("  %-5s orvex_update_chunk %7.1f MiB/s  raw round trip %7.1f MiB/s  ratio %.3f (goal >= 0.8)\n", size,
                shell.mib_per_s(), raw.mib_per_s(), ratio(shell, raw));
    std::printf("        shell echo of the same text %7.1f MiB/s: echo/raw %.3f, chunk/echo %.3f\n", echo.mib_per_s(),
                ratio(echo, raw), ratio(shell, echo));
    const auto& stalls = chunk_stalls_us[size];
    std::printf("        main-thread stall per chunk over %zu chunks: p50 %.0f us  p99 %.0f us  max %.0f us\n",
                stalls.size(), percentile(stalls, 0.5), percentile(stalls, 0.99), percentile(stalls, 1.0));
  }
  return 0;
}
