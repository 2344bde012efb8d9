#include "tests/testing/log_capture.h"

#include "syncer/core/base/timestamp.h"

namespace syncer {
namespace testing {

LogCapture::LogCapture() : start_usec_(timestamp()) {}

std::vector<LogMessage> LogCapture::Since() const {
  google::protobuf::RepeatedPtrField<LogMessage> recent;
  Log::instance()->GetRecentMessages(&recent, 0);
  std::vector<LogMessage> messages;
  // Newest first. A line is stamped before it enters the log, so a line
  // that another thread stamped before the capture began may follow newer
  // ones: skip such lines rather than stop at them.
  for (const LogMessage& message : recent) {
    if (message.time() < start_usec_) continue;
    messages.insert(messages.begin(), message);
  }
  return messages;
}

std::vector<std::string> LogCapture::Messages(LogLevel level) const {
  std::vector<std::string> texts;
  for (const LogMessage& message : Since()) {
    if (message.level() == static_cast<int>(level)) texts.push_back(message.message());
  }
  return texts;
}

int LogCapture::Count(LogLevel level, const std::string& text) const {
  int count = 0;
  for (const std::string& message : Messages(level)) {
    if (message.find(text) != std::string::npos) ++count;
  }
  return count;
}

std::vector<std::string> LogCapture::AllMessages() const {
  std::vector<std::string> texts;
  for (const LogMessage& message : Since()) texts.push_back(message.message());
  return texts;
}

}  // namespace testing
}  // namespace syncer
