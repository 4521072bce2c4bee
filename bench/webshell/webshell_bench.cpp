// Command round trips measured in the page (performance.now()), against the
// raw WebKit script-message round trip in the same web view, and the shell's
// start-up to its first page against a bare WebKitGTK window. Needs a
// display: run under tests/support/with-display.
#include <brotli/encode.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "summary_row.h"
#include "webshell_testing.h"

namespace orvex::webshell {
namespace {

// The page's clock (performance.now()) counts whole milliseconds here, so a
// batch must last some hundred milliseconds: four times the calls when they
// are empty.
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

// The text as its UTF-8 bytes, encoded in the page for each call as a page
// script would: the web view hands a posted Uint8Array to native code as a
// plain object of its indices, so this measures what the bytes way costs.
constexpr const char* kRawBytesLoop = R"(
  var text = ARG; var channel = window.webkit.messageHandlers.CHANNEL; var encoder = new TextEncoder();
  var t0 = performance.now();
  for (var i = 0; i < COUNT; ++i)
    await channel.postMessage(['x', location.href, NAME, text === null ? {} : { text: encoder.encode(text) }]);
  return performance.now() - t0;)";

std::string fill(std::string body, const std::string& name, bool large, const std::string& channel, int calls) {
  auto put = [&](const std::string& key, const std::string& value) {
    for (auto at = body.find(key); at != std::string::npos; at = body.find(key)) body.replace(at, key.size(), value);
  };
  put("COUNT", std::to_string(calls));
  put("NAME", Json(name).dump());
  put("ARG", large ? "'x'.repeat(65536)" : "null");
  put("CHANNEL", channel);
  return body;
}

// Each way runs in turn within one round, so that all see the same load of a
// shared machine; ratios are taken within a round, and the median over the
// rounds is reported.
constexpr int kRounds = 9;

struct Way {
  std::string name;
  const char* loop;
  std::string channel;
  int calls = kCallsPerBatch;
};
const Way kWays[] = {
    {"shell", kShellLoop, ""},
    {"raw", kRawLoop, "raw_echo"},                // transport only
    {"raw+read", kRawLoop, "raw_read"},           // and each string read as UTF-8
    {"raw+read_json", kRawLoop, "raw_read_json"}, // and the arguments read as JSON text
    {"raw_bytes", kRawBytesLoop, "raw_echo", 5},  // the text sent as bytes, transport only; slow
};

int calls_per_batch(const Way& way, bool large) { return large ? way.calls : way.calls * 4; }

// The event-loop time of each empty call, from its arrival at the shell's
// message handler to its answer.
std::vector<double> loop_us;
std::chrono::steady_clock::time_point arrived;

// Microseconds per call by size and way, one entry per round.
std::map<std::string, std::map<std::string, std::vector<double>>> us_per_call;

using orvex::bench::median;
using orvex::bench::median_ratio;

bool run_rounds(const Window& window) {
  for (bool large : {false, true}) {
    const std::string size = large ? "64KiB" : "empty";
    const std::string command = large ? "text" : "empty";
    for (int round = 0; round <= kRounds; ++round) {
      for (const Way& way : kWays) {
        const int calls = calls_per_batch(way, large);
        auto ms = testing::evaluate_now(window, fill(way.loop, command, large, way.channel, calls), std::chrono::seconds(120));
        if (!ms || !ms->is_number()) {
          std::fprintf(stderr, "%s/%s: %s\n", way.name.c_str(), size.c_str(), ms ? "no time" : ms.error().c_str());
          return false;
        }
        if (round > 0) us_per_call[size][way.name].push_back(ms->get<double>() * 1000 / calls);
      }
    }
  }
  return true;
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
      loop_us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - arrived).count());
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

int main() {
  using namespace orvex::webshell;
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

  bool measured = false;
  Builder builder = bench_builder(
      [&measured](App& app) {
        auto window = app.window("main");
        testing::spin_until([&] {
          auto ready = testing::evaluate_now(*window, "return document.readyState === 'complete' && typeof __ORVEX_SHELL__ === 'object';");
          return ready && *ready == Json(true);
        });
        testing::install_raw_echo(*window);
        testing::on_page_call_arrival([] { arrived = std::chrono::steady_clock::now(); });
        measured = run_rounds(*window);
        app.request_exit(0);
      },
      nullptr);
  builder.context.assets["/index.html"] = packed;
  auto ran = run(std::move(builder));
  if (!ran) {
    std::fprintf(stderr, "shell did not start: %s\n", ran.error().c_str());
    return 1;
  }
  if (!measured) return 1;

  std::printf("\nround trip per call (page-measured, %d calls a batch, 5 for raw_bytes, four times that when empty,\n"
              "median of %d rounds); floors: raw = "
              "transport only, raw+read = transport and reading the argument strings as UTF-8,\nraw+read_json = "
              "transport and reading the arguments as JSON text, raw_bytes = the text encoded to a Uint8Array\n"
              "in the page and sent so (it reaches native code as a plain object of its indices):\n",
              kCallsPerBatch, kRounds);
  for (const char* size : {"empty", "64KiB"}) {
    auto& by_way = us_per_call[size];
    std::printf("  %-6s", size);
    for (const Way& way : kWays) std::printf("  %s %7.1f us", way.name.c_str(), median(by_way[way.name]));
    std::printf("\n         shell/raw %.3f  shell/raw+read %.3f  raw+read/raw %.3f  raw+read_json/raw %.3f  "
                "raw_bytes/raw %.3f\n",
                median_ratio(by_way["shell"], by_way["raw"]), median_ratio(by_way["shell"], by_way["raw+read"]),
                median_ratio(by_way["raw+read"], by_way["raw"]), median_ratio(by_way["raw+read_json"], by_way["raw"]),
                median_ratio(by_way["raw_bytes"], by_way["raw"]));
  }
  std::printf("  event-loop time of an empty call, arrival to answer: p50 %.1f us\n", median(loop_us));
  // The engine makes native code read a posted text (raw+read); the shell's
  // cost is judged above that floor, beside the transport alone.
  auto& large = us_per_call["64KiB"];
  orvex::bench::summary_row("command round trip, 64 KiB text argument",
                            "raw round trip reading the text, raw+read (transport alone in brackets)",
                            orvex::bench::figure(median_ratio(large["shell"], large["raw+read"]), 3, "x") + " (raw: " +
                                orvex::bench::figure(median_ratio(large["shell"], large["raw"]), 3, "x") + ")",
                            "<= 1.1x");
  orvex::bench::summary_row("command round trip, empty", "raw round trip",
                            orvex::bench::figure(median_ratio(us_per_call["empty"]["shell"], us_per_call["empty"]["raw"]), 3, "x"),
                            "<= 1.1x");
  std::printf("start-up to first page (mean of %d): shell %.1f ms  bare WebKitGTK %.1f ms  shell/bare %.3f\n", starts,
              shell_ms / starts, bare_ms / starts, bare_ms > 0 ? shell_ms / bare_ms : std::nan(""));
  return 0;
}
