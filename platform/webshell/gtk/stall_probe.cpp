#include "stall_probe.h"

#include <glib.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace orvex::webshell {
namespace {

struct StallProbe {
  gint64 period_us = 0;
  gint64 last_run_us = 0;
  gint64 last_line_us = 0;
  std::string line;
};

gboolean probe_tick(gpointer data) {
  auto& probe = *static_cast<StallProbe*>(data);
  const gint64 now = g_get_monotonic_time();
  const gint64 late = now - probe.last_run_us - probe.period_us;
  probe.last_run_us = now;
  if (!probe.line.empty()) probe.line += ',';
  probe.line += std::to_string(late > 0 ? late : 0);
  if (now - probe.last_line_us >= G_USEC_PER_SEC) {
    std::fprintf(stderr, "[orvex-stall] %s\n", probe.line.c_str());
    std::fflush(stderr);
    probe.line.clear();
    probe.last_line_us = now;
  }
  return G_SOURCE_CONTINUE;
}

int asked_period_ms() {
  const char* raw = std::getenv("ORVEX_STALL_PROBE");
  if (raw == nullptr) return 0;
  const std::string_view text(raw);
  int ms = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (error != std::errc() || end != text.data() + text.size() || ms < 1 || ms > 1000) return 0;
  return ms;
}

}  // namespace

void start_stall_probe_if_asked() {
  const int period_ms = asked_period_ms();
  if (period_ms == 0) return;
  auto* probe = new StallProbe;  // lives as long as the process
  probe->period_us = gint64{period_ms} * 1000;
  probe->last_run_us = probe->last_line_us = g_get_monotonic_time();
  g_timeout_add(static_cast<guint>(period_ms), probe_tick, probe);
}

}  // namespace orvex::webshell
