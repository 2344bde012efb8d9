/*
 * Filters a copy of the log's recent messages by level and substring, keeping their order.
 */
#include "tests/testing/recent_log.h"

#include "syncer/core/log.h"

namespace syncer {
namespace testing {

std::vector<std::string> Logged(LogMessage_Level level, const std::string& part) {
  google::protobuf::RepeatedPtrField<LogMessage> messages;
  Log::instance()->GetRecentMessages(&messages, 0);
  std::vector<std::string> texts;
  for (const LogMessage& message : messages) {
    // The level must be equal, not merely as severe; an empty `part` matches every text.
    if (message.level() == level && message.message().find(part) != std::string::npos) {
      texts.push_back(message.message());
    }
  }
  return texts;
}

}  // namespace testing
}  // namespace syncer
