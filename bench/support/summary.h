// One line per measure for the table that scripts/bench prints after every
// benchmark has run: the measure, its baseline, the ratio in this run and
// the goal. Lines are appended to the file named by ORVEX_BENCH_SUMMARY, or
// to the build's bench-summary.tsv, so that benchmarks run under other
// runners (the end-to-end harness) add to the same table.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef ORVEX_BENCH_SUMMARY_FILE
#error "ORVEX_BENCH_SUMMARY_FILE must name the summary file (bench/CMakeLists.txt sets it)"
#endif

namespace orvex::bench {

enum class Goal { at_least, at_most };

// Appends the measure's line: tab-separated measure, baseline, ratio, goal
// and whether the goal is met. `unit` follows both numbers ("x", or "" for
// a plain ratio). Returns false when the file could not be written.
inline bool record_summary(const std::string& measure, const std::string& baseline, double ratio, Goal goal,
                           double target, const char* unit = "x") {
  const char* path = std::getenv("ORVEX_BENCH_SUMMARY");
  if (path == nullptr || *path == '\0') path = ORVEX_BENCH_SUMMARY_FILE;
  std::FILE* file = std::fopen(path, "a");
  if (file == nullptr) {
    std::fprintf(stderr, "cannot append to the benchmark summary %s\n", path);
    return false;
  }
  const bool met = goal == Goal::at_least ? ratio >= target : ratio <= target;
  std::fprintf(file, "%s\t%s\t%.2f%s\t%s %.2f%s\t%s\n", measure.c_str(), baseline.c_str(), ratio, unit,
               goal == Goal::at_least ? ">=" : "<=", target, unit, met ? "met" : "NOT met");
  std::fclose(file);
  return true;
}

}  // namespace orvex::bench
