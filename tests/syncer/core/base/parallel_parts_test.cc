#include "syncer/core/base/parallel_parts.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace syncer {
namespace {

// Every part runs every phase, and no part begins a phase before every
// part has ended the one before.
TEST(RunPhasesInPartsTest, EachPhaseEndsInEveryPartBeforeTheNextBegins) {
  constexpr size_t kPhases = 40, kParts = 6;
  std::vector<std::atomic<int>> ran(kPhases);
  std::atomic<bool> out_of_order{false};
  RunPhasesInParts(kPhases, kParts, [&](size_t phase, size_t) {
    if (phase > 0 && ran[phase - 1].load() != static_cast<int>(kParts)) out_of_order = true;
    ran[phase].fetch_add(1);
  });
  EXPECT_FALSE(out_of_order.load());
  for (size_t phase = 0; phase < kPhases; ++phase) EXPECT_EQ(ran[phase].load(), 6) << phase;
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
  RunPhasesInParts(2, 4, [](size_t phase, size_t part) {
    if (phase == 0 && part == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  EXPECT_LT(ProcessCpuMs() - before, 150.0);
}

}  // namespace
}  // namespace syncer
