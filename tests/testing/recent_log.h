// Test access to the process-wide log's ring of recent messages.

#ifndef TESTS_TESTING_RECENT_LOG_H_
#define TESTS_TESTING_RECENT_LOG_H_

#include <string>
#include <vector>

#include "syncer.pb.h"

namespace syncer {
namespace testing {

// The texts of the kept messages logged at `level` that contain `part`,
// newest first.
std::vector<std::string> Logged(LogMessage_Level level, const std::string& part);

}  // namespace testing
}  // namespace syncer

#endif  // TESTS_TESTING_RECENT_LOG_H_
