#include "syncer/core/base/parallel_parts.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace syncer {
namespace {

// Every part runs every phase, no part begins a phase before every part
// has ended the one before, and each phase is the one `next` chose from
// what the parts did in the one before.
TEST(RunPhasesInPartsTest, EachPhaseEndsInEveryPartBeforeTheNextBegins) {
  constexpr size_t kPhases = 40, kParts = 6;
  std::vector<std::atomic<int>> ran(kPhases);
  std::atomic<bool> out_of_order{false};
  size_t last = 0;
  RunPhasesInParts(
      0, kParts,
      [&](size_t phase, size_t) {
        if (phase > 0 && ran[phase - 1].load() != static_cast<int>(kParts)) out_of_order = true;
        ran[phase].fetch_add(1);
      },
      [&](size_t phase) {
        last = phase;
        if (ran[phase].load() != static_cast<int>(kParts)) out_of_order = true;
        return phase + 1 < kPhases ? phase + 1 : kNoMorePhases;
      });
  EXPECT_FALSE(out_of_order.load());
  EXPECT_EQ(last, kPhases - 1);
  for (size_t phase = 0; phase < kPhases; ++phase) EXPECT_EQ(ran[phase].load(), 6) << phase;
}

// A process held to fewer cores than the machine has counts those: one
// core allowed, one core counted (in a fresh process, as the count is
// read once).
TEST(CoreCountTest, CountsTheCoresTheProcessMayRunOn) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        sched_getaffinity(0, sizeof allowed, &allowed);
        int first = 0;
        while (!CPU_ISSET(first, &allowed)) ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) std::exit(2);
        std::exit(CoreCount() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

double ProcessCpuMs() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// While part 0 takes long over a phase (the lock it holds let go for a
// while), the parts that ended it sleep: three parts spinning through
// 300 ms would spend close to a second of processor time.
TEST(RunPhasesInPartsTest, PartsWaitingForAPhaseLeaveTheCores) {
  const double before = ProcessCpuMs();
  RunPhasesInParts(
      0, 4,
      [](size_t phase, size_t part) {
        if (phase == 0 && part == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      },
      [](size_t phase) { return phase == 0 ? 1 : kNoMorePhases; });
  EXPECT_LT(ProcessCpuMs() - before, 150.0);
}

}  // namespace
}  // namespace syncer
