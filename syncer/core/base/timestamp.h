// The wall-clock time stamp in which the system records every time.

#ifndef SYNCER_CORE_BASE_TIMESTAMP_H_
#define SYNCER_CORE_BASE_TIMESTAMP_H_

#include <cstdint>

namespace syncer {

// Microseconds since 1970-01-01 00:00:00 UTC, from the system's real-time
// clock. Follows the clock when it is set, also backwards.
int64_t timestamp();

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_TIMESTAMP_H_
