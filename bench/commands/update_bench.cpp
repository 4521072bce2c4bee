// Update throughput through orvex_update_chunk from the page, in the same
// web view and run, against two floors that post the same plain value as
// the shell's page API: the raw WebKit script-message round trip (transport
// only), and that round trip doing what the command must do with no shell
// in between (the text read as UTF-8, decoded from base64 and appended to a
// file in the update folder). Also the event-loop time per chunk (the
// command runs on the event loop), from the message's arrival to the
// handler's return. The page must be the application's own, so this runs
// under the end-to-end harness, whose stand-in server answers for the panel:
//   cmake --build <build> --target run_commands_update_bench
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "commands/base64.h"
#include "commands/dispatch.h"
#include "commands/update.h"
#include "commands/update_slot.h"
#include "panel/panel_url.h"
#include "summary_row.h"
#include "webshell_testing.h"

namespace orvex {
namespace {

using webshell::Json;

// The page's clock (performance.now()) counts whole milliseconds here, so a
// batch must last some hundred milliseconds for a ratio to be exact to a
// percent: more of the small pieces a batch.
int chunks_per_batch(std::size_t decoded) { return decoded < (1u << 20) ? 200 : 40; }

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
// The same plain value the page API posts, to a handler of CHANNEL.
constexpr const char* raw_loop = R"(
  var data = DATA; var channel = window.webkit.messageHandlers.CHANNEL;
  var t0 = performance.now();
  for (var i = 0; i < COUNT; ++i)
    await channel.postMessage(['x', location.href, 'orvex_update_chunk', {data: data}]);
  return performance.now() - t0;)";

std::string fill(std::string body, std::size_t decoded, const std::string& channel) {
  const int chunks = chunks_per_batch(decoded);
  auto put = [&](const std::string& key, const std::string& value) {
    for (auto at = body.find(key); at != std::string::npos; at = body.find(key)) body.replace(at, key.size(), value);
  };
  put("COUNT", std::to_string(chunks));
  put("DATA", base64_expression(decoded));
  put("CHANNEL", channel);
  return body;
}

// The decode-and-write floor: each posted text decoded and appended to its
// own file in the update folder, opened and closed per piece as the command
// does. A piece that does not decode or write fails the run.
std::string floor_path;
bool floor_failed = false;

void decode_and_append(std::string_view text) {
  const auto bytes = decode_base64_lenient(text);
  const int fd = bytes ? ::open(floor_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : -1;
  if (fd < 0) {
    floor_failed = true;
    return;
  }
  for (std::size_t done = 0; done < bytes->size();) {
    const ssize_t wrote = ::write(fd, bytes->data() + done, bytes->size() - done);
    if (wrote <= 0) {
      floor_failed = true;
      break;
    }
    done += static_cast<std::size_t>(wrote);
  }
  ::close(fd);
}

std::uint64_t floor_file_size() {
  std::error_code error;
  const auto size = std::filesystem::file_size(floor_path, error);
  return error ? 0 : size;
}

// Each way is run in turn within one round, so that all of them see the same
// load of a shared machine; a ratio is taken within each round and the
// median over the rounds is reported.
constexpr int rounds = 9;

struct Way {
  std::string name;
  const char* loop;
  std::string channel;
};
constexpr const char* floor_way = "raw+decode+write";
const Way ways[] = {{"orvex_update_chunk", shell_loop, ""},
                    {"shell echo", echo_loop, ""},
                    {"raw round trip", raw_loop, "raw_echo"},      // transport only
                    {"raw+read", raw_loop, "raw_read"},            // and the text read as UTF-8
                    {floor_way, raw_loop, "raw_decode_write"}};    // and decoded and written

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

using bench::median;
using bench::median_ratio;
using bench::percentile;

bool run_rounds(const webshell::Window& main) {
  for (std::size_t decoded : {std::size_t(64) << 10, std::size_t(1) << 20}) {
    const std::string size = size_name(decoded);
    for (int round = 0; round <= rounds; ++round) {
      for (const Way& way : ways) {
        const bool floor = way.name == floor_way;
        if (floor) std::filesystem::resize_file(floor_path, 0);
        auto ms = webshell::testing::evaluate_now(main, fill(way.loop, decoded, way.channel), std::chrono::seconds(300));
        if (!ms || !ms->is_number()) {
          std::fprintf(stderr, "%s, %s: %s\n", way.name.c_str(), size.c_str(), ms ? ms->dump().c_str() : ms.error().c_str());
          return false;
        }
        if (floor && (floor_failed || floor_file_size() != chunks_per_batch(decoded) * decoded)) {
          std::fprintf(stderr, "%s, %s: the pieces were not all decoded and written\n", way.name.c_str(), size.c_str());
          return false;
        }
        if (round > 0) ms_per_chunk[size][way.name].push_back(ms->get<double>() / chunks_per_batch(decoded));  // 0 warms up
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
  floor_path = (update_folder() / "bench-floor.deb").string();
  const bool ready = prepare_update_folder(update_folder()).ok() && ::close(::open(floor_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) == 0 &&
                     webshell::testing::install_raw_echo(main).ok() &&
                     webshell::testing::install_raw_text_sink(main, "raw_decode_write", decode_and_append).ok();
  if (!ready) {
    std::fprintf(stderr, "the floors could not be set up\n");
    app.request_exit(0);
    return;
  }
  webshell::testing::on_page_call_arrival([] { arrived = std::chrono::steady_clock::now(); });
  measured_ok = run_rounds(main);
  app.request_exit(0);
}

void report() {
  std::printf("\nupdate pieces through the page, %d (64 KiB) or %d (1 MiB) chunks a batch, median of %d rounds\n"
              "(ms per chunk); floors, all posting the page API's plain value: raw = transport only, raw+read =\n"
              "and the text read as UTF-8, %s = and decoded from base64 and appended to a\n"
              "file (what the command must do):\n",
              chunks_per_batch(64u << 10), chunks_per_batch(1u << 20), rounds, floor_way);
  for (const char* size : {"64KiB", "1MiB"}) {
    auto& by_way = ms_per_chunk[size];
    const auto& shell = by_way["orvex_update_chunk"];
    const auto& floor = by_way[floor_way];
    const auto& raw = by_way["raw round trip"];
    std::printf("  %-5s", size);
    for (const Way& way : ways) std::printf("  %s %.3f ms", way.name.c_str(), median(by_way[way.name]));
    // Throughput ratios: the inverse of the time ratios.
    const double chunk_vs_floor = 1 / median_ratio(shell, floor);
    const double chunk_vs_raw = 1 / median_ratio(shell, raw);
    std::printf("\n        throughput chunk/%s %.3f (goal >= 0.9)  chunk/raw %.3f  %s/raw %.3f  "
                "raw+read/raw %.3f  echo/raw %.3f\n",
                floor_way, chunk_vs_floor, chunk_vs_raw, floor_way, 1 / median_ratio(floor, raw),
                1 / median_ratio(by_way["raw+read"], raw), 1 / median_ratio(by_way["shell echo"], raw));
    const auto& loop = chunk_loop_us[size];
    std::printf("        event-loop time per chunk, arrival to handler return, over %zu chunks: p50 %.0f us  "
                "p99 %.0f us  max %.0f us\n",
                loop.size(), percentile(loop, 0.5), percentile(loop, 0.99), percentile(loop, 1.0));
    bench::summary_row(std::string("orvex_update_chunk, ") + (std::string(size) == "1MiB" ? "1 MiB" : "64 KiB") +
                           " pieces",
                       "same value posted raw, text read, decoded and written (raw transport alone in brackets)",
                       bench::figure(chunk_vs_floor) + " (raw: " + bench::figure(chunk_vs_raw) + ")", ">= 0.9");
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
