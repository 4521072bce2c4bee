// An optional sampler of event-loop stalls, for soak runs: off unless
// ORVEX_STALL_PROBE names a period in milliseconds (1 to 1000).
#pragma once

namespace orvex::webshell {

// Attaches a repeating timer to the default main context. Each time it runs
// it records how late it came; once a second it writes one line to standard
// error, "[orvex-stall] " and the lateness of every sample since the last
// line, in microseconds, comma separated.
void start_stall_probe_if_asked();

}  // namespace orvex::webshell
