// A console reporter that keeps each benchmark's time per iteration, so a
// program can print its comparison lines (ours against a reference) at the
// end. It reads plain runs and, when repetitions are aggregated, the median,
// whatever names the aggregate mode gives the runs.
//
// Each line says which clock it divides. Work that only computes compares CPU
// time, which other load on the machine barely moves; round trips through
// other processes compare wall-clock time, because the waiting is the cost.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

enum class Clock { wall, cpu };

// The user counter in which a benchmark that runs a child program reports the
// child's CPU seconds per iteration (it is added to the benchmark's own CPU time).
inline constexpr const char* child_cpu_counter = "child_cpu_s";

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
        medians_[name] = times_of(run);
      } else if (run.iterations > 0) {
        single_[name].push_back(times_of(run));
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Time per iteration of the named benchmark on `clock`, in its time unit:
  // the median of its repetitions. False when it did not run.
  bool time_of(const std::string& name, Clock clock, double& out, benchmark::TimeUnit& unit) const {
    if (auto found = medians_.find(name); found != medians_.end()) {
      out = found->second.on(clock);
      unit = found->second.unit;
      return true;
    }
    auto found = single_.find(name);
    if (found == single_.end() || found->second.empty()) return false;
    std::vector<double> times;
    for (const Times& t : found->second) times.push_back(t.on(clock));
    std::sort(times.begin(), times.end());
    out = times[times.size() / 2];
    unit = found->second.front().unit;
    return true;
  }

  // Prints "label, <clock>: ours / reference = ratio" (or why it cannot).
  void print_ratio(const char* label, const std::string& ours, const std::string& reference,
                   Clock clock = Clock::wall) const {
    const char* clock_name = clock == Clock::cpu ? "CPU time" : "wall clock";
    double a = 0, b = 0;
    benchmark::TimeUnit unit_a{}, unit_b{};
    if (time_of(ours, clock, a, unit_a) && time_of(reference, clock, b, unit_b) && b > 0) {
      // Both in one unit before dividing, whatever units the two declared.
      const double ratio = (a / benchmark::GetTimeUnitMultiplier(unit_a)) / (b / benchmark::GetTimeUnitMultiplier(unit_b));
      std::printf("%s, %s: %.3f (%s %.4g %s, %s %.4g %s)\n", label, clock_name, ratio, ours.c_str(), a,
                  benchmark::GetTimeUnitString(unit_a), reference.c_str(), b, benchmark::GetTimeUnitString(unit_b));
    } else {
      std::printf("%s, %s: not measured (%s or %s did not run)\n", label, clock_name, ours.c_str(), reference.c_str());
    }
  }

 private:
  struct Times {
    double wall = 0, cpu = 0;
    benchmark::TimeUnit unit{};
    double on(Clock clock) const { return clock == Clock::cpu ? cpu : wall; }
  };

  static Times times_of(const Run& run) {
    Times t{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime(), run.time_unit};
    if (auto child = run.counters.find(child_cpu_counter); child != run.counters.end())
      t.cpu += child->second.value * benchmark::GetTimeUnitMultiplier(run.time_unit);
    return t;
  }

  std::map<std::string, Times> medians_;
  std::map<std::string, std::vector<Times>> single_;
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
