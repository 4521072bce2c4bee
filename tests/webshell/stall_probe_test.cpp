// The soak's event-loop stall probe: what a stretch adds up, and that a loop
// held for a while shows as a stall of at least that length, and as late time.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "stall_probe.h"

namespace orvex::webshell {
namespace {

TEST(StallStretch, CountsLatenessBeyondTheSlackAndKeepsTheLongest) {
  StallStretch stretch;
  add_run(stretch, -300);     // early: on time
  add_run(stretch, 400);      // scheduler jitter: not late time
  add_run(stretch, 1000);     // exactly the slack
  add_run(stretch, 101'000);  // a 100 ms block
  add_run(stretch, 3'000);
  EXPECT_EQ(stretch.runs, 5);
  EXPECT_EQ(stretch.late_us, 100'000 + 2'000);
  EXPECT_EQ(stretch.longest_us, 101'000);
  stretch.span_us = 1'000'042;
  EXPECT_EQ(stall_line(stretch), "[orvex-stall] span_us=1000042 runs=5 late_us=102000 longest_us=101000");
}

struct Probed {
  std::vector<StallStretch> stretches;
  std::string other;
};

StallStretch parse(const std::string& line) {
  StallStretch s;
  long long span = 0, runs = 0, late = 0, longest = 0;
  EXPECT_EQ(std::sscanf(line.c_str(), "[orvex-stall] span_us=%lld runs=%lld late_us=%lld longest_us=%lld", &span,
                        &runs, &late, &longest),
            4)
      << line;
  s.span_us = span, s.runs = runs, s.late_us = late, s.longest_us = longest;
  return s;
}

// Runs the default main context for `run_ms` with the probe asked for (or
// not), holding the loop once for `block_ms` after 300 ms, and reads what the
// probe wrote to standard error.
Probed run_probe(const char* period, int run_ms, int block_ms) {
  if (period) setenv("ORVEX_STALL_PROBE", period, 1);
  else unsetenv("ORVEX_STALL_PROBE");
  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  std::fflush(stderr);
  const int saved = dup(2);
  dup2(pipe_fds[1], 2);
  close(pipe_fds[1]);

  start_stall_probe_if_asked();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  struct Hold {
    int ms;
  } hold{block_ms};
  g_timeout_add(
      300,
      [](gpointer data) -> gboolean {
        g_usleep(static_cast<Hold*>(data)->ms * 1000);
        return G_SOURCE_REMOVE;
      },
      &hold);
  g_timeout_add(
      run_ms,
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);

  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);

  Probed probed;
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = text.substr(at, end - at);
    if (line.rfind("[orvex-stall] ", 0) == 0) probed.stretches.push_back(parse(line));
    else probed.other += line + "\n";
  }
  return probed;
}

// One process, one probe: the off case runs first, so that its timer is not
// attached, then the probed run with a 150 ms hold.
TEST(StallProbe, OffUnlessAskedThenAHeldLoopShowsAsAStallAndAsLateTime) {
  Probed off = run_probe(nullptr, 400, 0);
  EXPECT_TRUE(off.stretches.empty());
  EXPECT_EQ(off.other, "");

  Probed on = run_probe("2", 2600, 150);
  ASSERT_GE(on.stretches.size(), 2u) << on.other;
  std::int64_t longest = 0, late = 0, span = 0;
  for (const auto& s : on.stretches) {
    EXPECT_GE(s.span_us, 1'000'000);
    EXPECT_GT(s.runs, 0);
    longest = std::max(longest, s.longest_us);
    late += s.late_us;
    span += s.span_us;
  }
  // The timer came due during the hold, at most one period after it began.
  EXPECT_GE(longest, 150'000 - 2'000);
  EXPECT_GE(late, 150'000 - 2'000 - StallStretch::slack_us);
  EXPECT_GE(span, 2'000'000);
}

}  // namespace
}  // namespace orvex::webshell
