// One row of the summary table that scripts/bench prints once every
// benchmark has run. A benchmark writes its row as one line on standard
// output:
//   SUMMARY|measure|baseline|now|goal
// `now` starts with the figure of this run (a ratio, or a time with its
// unit) and `goal` with a comparison and the figure it must meet
// (">= 0.8", "<= 1 ms"); the script compares the two. A figure that was not
// measured reads "nan" or "inf" (see the statistics below), which the
// script reports as not measured and fails on.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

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

// The statistics of the benchmarks' samples. An empty set of samples has
// no figure: NaN, never 0 (which would meet every "<=" goal).
inline double percentile(std::vector<double> values, double share) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

inline double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

// The median over the rounds of a / b, each pair from the same round; NaN
// when no round has both.
inline double median_ratio(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (b[i] > 0) ratios.push_back(a[i] / b[i]);
  return median(std::move(ratios));
}

}  // namespace orvex::bench
