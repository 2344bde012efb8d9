#include "syncer/core/base/timestamp.h"

#include <chrono>

#include "gtest/gtest.h"

namespace syncer {
namespace {

int64_t SystemClockMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(TimestampTest, MicrosecondsSinceTheEpochOfTheSystemClock) {
  const int64_t before = SystemClockMicros();
  const int64_t stamp = timestamp();
  const int64_t after = SystemClockMicros();
  // The two clocks may round differently; a millisecond covers that.
  EXPECT_GE(stamp, before - 1000);
  EXPECT_LE(stamp, after + 1000);
  EXPECT_GT(stamp, int64_t{1577836800} * 1000000);  // after 2020-01-01
}

}  // namespace
}  // namespace syncer
