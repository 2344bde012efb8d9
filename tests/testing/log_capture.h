// Reads back what the process log received while a LogCapture lived:
//
//   syncer::testing::LogCapture log;
//   storage->SaveObject(bad, &changes);
//   EXPECT_EQ(1, log.Count(syncer::LOG_ERROR, "invalid id"));
//
// It looks at the log's kept messages (the newest 200), so a capture sees at
// most that many.

#ifndef TESTS_TESTING_LOG_CAPTURE_H_
#define TESTS_TESTING_LOG_CAPTURE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "syncer/core/base/log.h"

namespace syncer {
namespace testing {

class LogCapture {
 public:
  LogCapture();

  // The texts logged at `level` since construction, oldest first.
  std::vector<std::string> Messages(LogLevel level) const;
  // How many of them contain `text`.
  int Count(LogLevel level, const std::string& text) const;
  // Every text logged at any level since construction, oldest first.
  std::vector<std::string> AllMessages() const;

 private:
  std::vector<LogMessage> Since() const;

  int64_t start_usec_;
};

}  // namespace testing
}  // namespace syncer

#endif  // TESTS_TESTING_LOG_CAPTURE_H_
