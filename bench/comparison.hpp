// A console reporter that keeps each benchmark's time per iteration, so a
// program can print its comparison lines (ours against a reference) at the
// end. It reads plain runs and, when repetitions are aggregated, the median,
// whatever names the aggregate mode gives the runs.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class ComparisonReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // The function and its arguments, without the suffixes of iteration
      // counts, manual time, repetitions and aggregates.
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name != "median") continue;
        medians_[name] = run.GetAdjustedRealTime();
      } else if (run.iterations > 0) {
        single_[name].push_back(run.GetAdjustedRealTime());
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Time per iteration of the named benchmark, in its time unit: the median
  // of its repetitions. False when it did not run.
  bool time_of(const std::string& name, double& out) const {
    if (auto found = medians_.find(name); found != medians_.end()) {
      out = found->second;
      return true;
    }
    auto found = single_.find(name);
    if (found == single_.end() || found->second.empty()) return false;
    std::vector<double> times = found->second;
    std::sort(times.begin(), times.end());
    out = times[times.size() / 2];
    return true;
  }

  // Prints "label: ours / reference = ratio" (or why it cannot).
  void print_ratio(const char* label, const std::string& ours, const std::string& reference) const {
    double a = 0, b = 0;
    if (time_of(ours, a) && time_of(reference, b) && b > 0)
      std::printf("%s: %.3f (%s %.4g, %s %.4g)\n", label, a / b, ours.c_str(), a, reference.c_str(), b);
    else
      std::printf("%s: not measured (%s or %s did not run)\n", label, ours.c_str(), reference.c_str());
  }

 private:
  std::map<std::string, double> medians_;
  std::map<std::string, std::vector<double>> single_;
};

// Runs the registered benchmarks with the reporter, then `report` with it.
template <typename Report>
int run_with_comparisons(int argc, char** argv, Report report) {
  benchmark::Initialize(&argc, argv);
  ComparisonReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  report(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
