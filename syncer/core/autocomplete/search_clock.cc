/*
 * Each reading is the larger of the real-time clock and the last reading advanced by the elapsed
 * monotonic time.
 */
#include "syncer/core/autocomplete/search_clock.h"

#include <chrono>

#include "syncer/core/base/timestamp.h"

namespace syncer {

int64_t SearchClock::Now() {
  if (holding_) return last_usec_;
  const int64_t monotonic = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
  int64_t now = timestamp() + offset_for_testing_;
  if (read_) {
    const int64_t carried_on = last_usec_ + (monotonic - last_monotonic_usec_);
    // With a last reading of 1000 and 50 monotonic microseconds gone, real time 900 gives 1050,
    // while 1200 stands.
    if (now < carried_on) now = carried_on;
  }
  read_ = true;
  last_usec_ = now;
  last_monotonic_usec_ = monotonic;
  holding_ = held_for_testing_;
  return now;
}

}  // namespace syncer
