// One row of the summary table that scripts/bench prints once every
// benchmark has run. A benchmark writes its row as one line on standard
// output:
//   SUMMARY|measure|baseline|now|goal
// `now` starts with the figure of this run (a ratio, or a time with its
// unit) and `goal` with a comparison and the figure it must meet
// (">= 0.8", "<= 1 ms"); the script compares the two.
#pragma once

#include <cstdio>
#include <string>

namespace orvex::bench {

inline void summary_row(const std::string& measure, const std::string& baseline, const std::string& now,
                        const std::string& goal) {
  std::printf("SUMMARY|%s|%s|%s|%s\n", measure.c_str(), baseline.c_str(), now.c_str(), goal.c_str());
  std::fflush(stdout);
}

// `value` with `digits` decimals and an optional unit ("x", " ms").
inline std::string figure(double value, int digits = 3, const char* unit = "") {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f%s", digits, value, unit);
  return text;
}

}  // namespace orvex::bench
