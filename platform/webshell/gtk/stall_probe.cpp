/*
 * Measures how late a repeating GLib timeout runs on the main loop and writes a summary to
 * standard error about once a second. The start function reads the period from the environment,
 * allocates the state and stamps both clocks before it attaches the timer. From then on only the
 * tick callback touches that state, so it needs no lock.
 */
#include "stall_probe.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace orvex::webshell {
namespace {

struct StallProbe {
  gint64 period_us = 0;
  gint64 last_run_us = 0;
  gint64 stretch_begun_us = 0;
  StallStretch stretch;
};

gboolean probe_tick(gpointer data) {
  auto& probe = *static_cast<StallProbe*>(data);
  const gint64 now = g_get_monotonic_time();
  // With a 10 ms period and 14 ms since the last run, the lateness is 4000 us, and 3000 of it lies
  // beyond the slack.
  add_run(probe.stretch, now - probe.last_run_us - probe.period_us);
  probe.last_run_us = now;
  if (now - probe.stretch_begun_us >= G_USEC_PER_SEC) {
    probe.stretch.span_us = now - probe.stretch_begun_us;
    std::fprintf(stderr, "%s\n", stall_line(probe.stretch).c_str());
    std::fflush(stderr);
    probe.stretch = {};
    probe.stretch_begun_us = now;
  }
  return G_SOURCE_CONTINUE;
}

int asked_period_ms() {
  const char* raw = std::getenv("ORVEX_STALL_PROBE");
  if (raw == nullptr) return 0;
  const std::string_view text(raw);
  int ms = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
  // The end check refuses trailing text, so "10ms" leaves the probe off, as "0" and "2000" do.
  if (error != std::errc() || end != text.data() + text.size() || ms < 1 || ms > 1000) return 0;
  return ms;
}

}  // namespace

void add_run(StallStretch& stretch, std::int64_t lateness_us) {
  // An early run counts as a run with no lateness.
  const std::int64_t late = std::max<std::int64_t>(lateness_us, 0);
  stretch.runs++;
  stretch.late_us += std::max<std::int64_t>(late - StallStretch::slack_us, 0);
  stretch.longest_us = std::max(stretch.longest_us, late);
}

std::string stall_line(const StallStretch& stretch) {
  return "[orvex-stall] span_us=" + std::to_string(stretch.span_us) + " runs=" + std::to_string(stretch.runs) +
         " late_us=" + std::to_string(stretch.late_us) + " longest_us=" + std::to_string(stretch.longest_us);
}

void start_stall_probe_if_asked() {
  const int period_ms = asked_period_ms();
  if (period_ms == 0) return;
  auto* probe = new StallProbe;  // lives as long as the process
  probe->period_us = gint64{period_ms} * 1000;
  probe->last_run_us = probe->stretch_begun_us = g_get_monotonic_time();
  g_timeout_add(static_cast<guint>(period_ms), probe_tick, probe);
}

}  // namespace orvex::webshell
