/*
 * Converts the system clock's reading to whole microseconds.
 */
#include "syncer/core/base/timestamp.h"

#include <time.h>

namespace syncer {

int64_t timestamp() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // The division drops a partial microsecond: 2 s and 1,999 ns give 2,000,001.
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace syncer
