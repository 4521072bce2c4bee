// Command round trips measured in the page (performance.now()), against the
// raw WebKit script-message round trip in the same web view, and the shell's
// start-up to its first page against a bare WebKitGTK window. Needs a
// display: run under tests/support/with-display.
#include <benchmark/benchmark.h>
#include <brotli/encode.h>

#include <cstdio>
#include <map>

#include "rate_reporter.h"
#include "webshell_testing.h"

namespace orvex::webshell {
namespace {

constexpr int kCallsPerBatch = 500;

constexpr const char* kPage = "<!doctype html><html><body><script>"
                              "window.__ORVEX_SHELL__ && window.__ORVEX_SHELL__.invoke('loaded');"
                              "</script></body></html>";

// Page-side loops: each answers the milliseconds its calls took.
constexpr const char* kShellLoop = R"(
  var text = ARG; var t0 = performance.now();
  for (var i = 0; i < COUNT; ++i) await __ORVEX_SHELL__.invoke(NAME, text === null ? {} : { text: text });
  return performance.now() - t0;)";
constexpr const char* kRawLoop = R"(
  var text = ARG; var channel = window.webkit.messageHandlers.CHANNEL; var t0 = performance.now();
  for (var i = 0; i < COUNT; ++i)
    await channel.postMessage(['x', location.href, NAME, text === null ? {} : { text: text }]);
  return performance.now() - t0;)";

std::string fill(std::string body, const std::string& name, bool large, const std::string& channel) {
  auto put = [&](const std::string& key, const std::string& value) {
    for (auto at = body.find(key); at != std::string::npos; at = body.find(key)) body.replace(at, key.size(), value);
  };
  put("COUNT", std::to_string(kCallsPerBatch));
  put("NAME", Json(name).dump());
  put("ARG", large ? "'x'.repeat(65536)" : "null");
  put("CHANNEL", channel);
  return body;
}

void round_trips(benchmark::State& state, const Window* window, const char* loop, const std::string& command,
                 bool large, const std::string& channel) {
  std::string body = fill(loop, command, large, channel);
  for (auto _ : state) {
    auto ms = testing::evaluate_now(*window, body, std::chrono::seconds(120));
    if (!ms || !ms->is_number()) {
      state.SkipWithError(ms ? "no time" : ms.error().c_str());
      return;
    }
    state.SetIterationTime(ms->get<double>() / 1000);
  }
  // Calls per second of page time, the manual time above.
  state.SetItemsProcessed(state.iterations() * kCallsPerBatch);
}

Builder bench_builder(std::function<void(App&)> body, std::function<void()> on_loaded) {
  Builder builder;
  builder.context.identifier = "io.orvex.webshell.bench";
  builder.context.assets["/index.html"] = "";  // filled by the caller
  builder.context.permissions = [](auto, auto, auto, const CallOrigin&) { return true; };
  builder.handler = [on_loaded](Request& request) {
    if (request.command == "loaded") {
      request.reply.resolve(nullptr);
      if (on_loaded) on_loaded();
      return true;
    }
    if (request.command == "empty") {
      request.reply.resolve(nullptr);
      return true;
    }
    if (request.command == "text") {
      auto text = arg_string(request, "text");
      if (text)
        request.reply.resolve(nullptr);
      else
        request.reply.reject(text.error());
      return true;
    }
    return false;
  };
  builder.setup = [body](App& app) {
    WindowSpec spec;
    spec.label = "main";
    spec.url = WindowUrl::local("index.html");
    spec.inner_size = LogicalSize{640, 480};
    auto window = app.build_window(spec);
    if (!window) return Status(fail(window.error()));
    if (body) app.post([app, body]() mutable { body(app); });
    return Status();
  };
  return builder;
}

std::string brotli_packed(std::string_view raw) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, raw.size(),
                        reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// One start of the shell: milliseconds from run() to the first page's call.
Result<double> shell_first_page_ms(const std::string& packed_page) {
  auto started = std::chrono::steady_clock::now();
  double elapsed = 0;
  Builder builder = bench_builder(nullptr, nullptr);
  builder.context.assets["/index.html"] = packed_page;
  builder.handler = [&](Request& request) {
    elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    request.reply.resolve(nullptr);
    request.window.app().request_exit(0);
    return true;
  };
  auto ran = run(std::move(builder));
  if (!ran) return fail(ran.error());
  return elapsed;
}

}  // namespace
}  // namespace orvex::webshell

int main(int argc, char** argv) {
  using namespace orvex::webshell;
  benchmark::Initialize(&argc, argv);
  std::string packed = brotli_packed(kPage);

  // Start-up: the shell's run() to its first page's script, against a bare
  // web view to its load-finished, alternating, after one warm-up of each.
  double shell_ms = 0, bare_ms = 0;
  const int starts = 5;
  for (int i = 0; i <= starts; ++i) {
    auto shell = shell_first_page_ms(packed);
    auto bare = shell ? testing::bare_webkit_first_load_ms(kPage) : orvex::Result<double>(orvex::fail(shell.error()));
    if (!bare) {
      std::fprintf(stderr, "start-up measurement failed: %s\n", bare.error().c_str());
      return 1;
    }
    if (i == 0) continue;  // warm-up
    shell_ms += *shell;
    bare_ms += *bare;
  }

  orvex::bench::RateReporter reporter;
  Builder builder = bench_builder(
      [&reporter](App& app) {
        auto window = app.window("main");
        testing::spin_until([&] {
          auto ready = testing::evaluate_now(*window, "return document.readyState === 'complete' && typeof __ORVEX_SHELL__ === 'object';");
          return ready && *ready == Json(true);
        });
        testing::install_raw_echo(*window);
        static Window main = *window;
        for (bool large : {false, true}) {
          std::string size = large ? "64KiB" : "empty";
          std::string command = large ? "text" : "empty";
          struct Variant {
            std::string name;
            const char* loop;
            std::string channel;
          };
          for (const Variant& v : {Variant{"shell_invoke/", kShellLoop, ""},
                                   Variant{"raw_script_message/", kRawLoop, "raw_echo"},
                                   Variant{"raw_script_message_read/", kRawLoop, "raw_read"}})
            benchmark::RegisterBenchmark((v.name + size).c_str(), round_trips, &main, v.loop, command, large,
                                         v.channel)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RunSpecifiedBenchmarks(&reporter);
        app.request_exit(0);
      },
      nullptr);
  builder.context.assets["/index.html"] = packed;
  auto ran = run(std::move(builder));
  if (!ran) {
    std::fprintf(stderr, "shell did not start: %s\n", ran.error().c_str());
    return 1;
  }
  benchmark::Shutdown();

  std::printf("\nround trip per call (page-measured, %d calls a batch); floors: raw = transport only,\n"
              "raw+read = transport and reading the argument strings as UTF-8:\n",
              kCallsPerBatch);
  auto per_call_us = [&reporter](const std::string& name) {
    auto rate = reporter.rate(name + "/manual_time");
    return rate ? 1e6 / *rate : 0.0;
  };
  for (const char* size : {"empty", "64KiB"}) {
    double shell = per_call_us(std::string("shell_invoke/") + size);
    double raw = per_call_us(std::string("raw_script_message/") + size);
    double read = per_call_us(std::string("raw_script_message_read/") + size);
    auto overhead = [shell](double floor) { return floor > 0 ? (shell / floor - 1) * 100 : 0; };
    std::printf("  %-6s shell %8.1f us | raw %8.1f us  shell/raw %.3f (%+.1f%%) | raw+read %8.1f us  "
                "shell/raw+read %.3f (%+.1f%%)  goal: overhead < 20%%\n",
                size, shell, raw, raw > 0 ? shell / raw : 0, overhead(raw), read, read > 0 ? shell / read : 0,
                overhead(read));
  }
  std::printf("start-up to first page (mean of %d): shell %.1f ms  bare WebKitGTK %.1f ms  shell/bare %.3f\n", starts,
              shell_ms / starts, bare_ms / starts, bare_ms > 0 ? shell_ms / bare_ms : 0);
  return 0;
}
