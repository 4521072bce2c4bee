// The console reporter, keeping each benchmark's items per second so that a
// benchmark can print its ratio against the baseline measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvex::bench {

class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      auto found = run.counters.find("items_per_second");
      if (found != run.counters.end()) rates_[run.benchmark_name()] = found->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Items per second of `name`; nothing when it did not run or did nothing.
  std::optional<double> rate(const std::string& name) const {
    auto found = rates_.find(name);
    if (found == rates_.end() || found->second <= 0) return std::nullopt;
    return found->second;
  }

  const std::map<std::string, double>& rates() const { return rates_; }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace orvex::bench
