/*
 * Adds, once per process, a log channel that discards its messages.
 */
#include "tests/testing/quiet_log.h"

#include <memory>
#include <mutex>

#include "syncer/core/base/log.h"

namespace syncer {
namespace testing {

namespace {

class QuietChannel : public Log::Channel {
 public:
  void AddMessage(const LogMessage&) override {}
};

}  // namespace

void KeepLogQuiet() {
  static std::once_flag once;
  // Concurrent first callers wait here until the channel is added.
  std::call_once(once, [] { Log::instance()->AddChannel(std::make_shared<QuietChannel>()); });
}

}  // namespace testing
}  // namespace syncer
