// Ratio benchmarks whose sides take turns: every iteration runs each side
// (our code and its baselines) once, in an order that rotates from one
// iteration to the next, so that a drift of the machine's load falls on all
// sides alike instead of on whichever ran last. Each side prepares and
// cleans up outside its own timing and answers the seconds of its timed
// work; the benchmark reports each side's mean time per iteration and the
// ratio of the first side to each other one as counters.
//
// Register such benchmarks with UseManualTime(): the iteration time is the
// sum of the sides' timed work.

#ifndef BENCH_ALTERNATING_H_
#define BENCH_ALTERNATING_H_

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"

namespace syncer {
namespace bench {

// Measures one timed stretch of a side.
class Stopwatch {
 public:
  void Start() { start_ = std::chrono::steady_clock::now(); }
  // Adds the time since Start() and answers the total.
  double Stop() {
    seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    return seconds_;
  }
  double seconds() const { return seconds_; }

 private:
  std::chrono::steady_clock::time_point start_;
  double seconds_ = 0;
};

// One side of a ratio: `run` does one repetition and answers the seconds it
// timed, or a negative value when it failed.
struct Side {
  std::string name;
  std::function<double()> run;
};

// Runs `sides` in turn, rotating the order per iteration. Counters:
// "<name>_ms" per side, and "<first>_per_<name>" for every side after the
// first.
inline void RunAlternating(benchmark::State& state, const std::vector<Side>& sides) {
  std::vector<double> totals(sides.size(), 0);
  size_t round = 0;
  for (auto _ : state) {
    double iteration = 0;
    for (size_t n = 0; n < sides.size(); ++n) {
      const size_t side = (round + n) % sides.size();
      const double seconds = sides[side].run();
      if (seconds < 0) {
        state.SkipWithError((sides[side].name + " failed").c_str());
        return;
      }
      totals[side] += seconds;
      iteration += seconds;
    }
    ++round;
    state.SetIterationTime(iteration);
  }
  if (round == 0) return;
  for (size_t side = 0; side < sides.size(); ++side) {
    state.counters[sides[side].name + "_ms"] = 1000 * totals[side] / static_cast<double>(round);
    if (side > 0 && totals[side] > 0) {
      state.counters[sides[0].name + "_per_" + sides[side].name] = totals[0] / totals[side];
    }
  }
}

}  // namespace bench
}  // namespace syncer

#endif  // BENCH_ALTERNATING_H_
