// An optional sampler of event-loop stalls, for soak runs: off unless
// ORVEX_STALL_PROBE names a period in milliseconds (1 to 1000).
#pragma once

#include <cstdint>
#include <string>

namespace orvex::webshell {

// What the probe saw over one stretch (about a second) of the event loop.
// A run's lateness is how long after its due time the timer ran. The loop
// counts as late for the part of a run's lateness beyond the slack: a wake-up
// that comes a fraction of a millisecond late is the scheduler, not a stall.
struct StallStretch {
  static constexpr std::int64_t slack_us = 1000;
  std::int64_t span_us = 0;     // time covered, from the previous line to this one
  std::int64_t runs = 0;        // timer runs
  std::int64_t late_us = 0;     // sum over runs of lateness beyond the slack
  std::int64_t longest_us = 0;  // the largest lateness of a run
};

void add_run(StallStretch& stretch, std::int64_t lateness_us);

// "[orvex-stall] span_us=… runs=… late_us=… longest_us=…"
std::string stall_line(const StallStretch& stretch);

// Attaches a repeating timer to the default main context. Each run adds its
// lateness to the current stretch; once a second it writes the stretch as one
// line to standard error and starts the next. A loop blocked for longer than
// a second gives one line whose span covers the block.
void start_stall_probe_if_asked();

}  // namespace orvex::webshell
