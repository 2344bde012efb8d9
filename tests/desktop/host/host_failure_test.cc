// The causes read back from the process log: a step's failure is found
// among the messages logged since it began, whatever other threads logged
// meanwhile.

#include "desktop/host/host_failure.h"

#include <gtest/gtest.h>

#include <string>

#include "syncer/core/base/log.h"
#include "syncer/core/base/timestamp.h"

namespace syncer {
namespace host {
namespace {

void AddAt(int64_t time_usec, LogMessage::Level level, const std::string& text) {
  LogMessage message;
  message.set_level(level);
  message.set_message(text);
  message.set_time(time_usec);
  Log::instance()->AddMessage(message);
}

TEST(HostFailureTest, AServerFailureIsFoundPastAnotherThreadsLateMessage) {
  const int64_t since = timestamp();
  AddAt(since, LogMessage::INFO, "PUT https://127.0.0.1:9/2/zero-partial (12 bytes)");
  AddAt(since + 1, LogMessage::ERROR,
        "PUT https://127.0.0.1:9/2/zero-partial failed: Couldn't connect to server");
  // Another thread's message, timed before the step began but put in the
  // log after the step's own (it waited for the log's lock meanwhile).
  AddAt(since - 1000, LogMessage::INFO, "a background loop's line");
  const std::string cause = DescribeServerFailure(since);
  EXPECT_EQ(cause.rfind("PUT https://127.0.0.1:9/2/zero-partial: ", 0), 0u) << cause;
  // Nothing logged since a later time: no cause.
  EXPECT_EQ(DescribeServerFailure(since + 2), "");
}

}  // namespace
}  // namespace host
}  // namespace syncer
