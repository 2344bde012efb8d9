// SearchClock: the time at which the index scores a thread's recency.
//
// It follows the real-time clock while that moves forward and never reads
// earlier than a reading before it: once the real-time clock is set back
// (a time server's correction, a clock set by hand, a virtual machine
// resumed), it goes on from its last reading at the pace of the monotonic
// clock until the real-time clock passes it again. A thread's recency
// features only fall as this clock moves on, so a short-list item's bound,
// taken at one reading, holds for every later search.
//
// Not thread-safe: the index reads it under its lock.

#ifndef SYNCER_CORE_AUTOCOMPLETE_SEARCH_CLOCK_H_
#define SYNCER_CORE_AUTOCOMPLETE_SEARCH_CLOCK_H_

#include <cstdint>

namespace syncer {

class SearchClock {
 public:
  // Microseconds since 1970-01-01 00:00:00 UTC, no earlier than the last
  // reading.
  int64_t Now();

  // Tests move the real-time clock it reads by `usec` (negative: back).
  void set_real_time_offset_for_testing(int64_t usec) { offset_for_testing_ = usec; }
  // Tests hold it at its next reading until released, so that two
  // searches they compare score recency at one time.
  void set_held_for_testing(bool held) {
    held_for_testing_ = held;
    holding_ = false;
  }

 private:
  bool read_ = false;
  // The last reading, and the monotonic clock's time of it.
  int64_t last_usec_ = 0;
  int64_t last_monotonic_usec_ = 0;
  int64_t offset_for_testing_ = 0;
  bool held_for_testing_ = false;
  bool holding_ = false;
};

}  // namespace syncer

#endif  // SYNCER_CORE_AUTOCOMPLETE_SEARCH_CLOCK_H_
