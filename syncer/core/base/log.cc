/*
 * Turns each finished log statement into a LogMessage, keeps it among the newest ones and hands it
 * to the registered channels. One mutex guards both lists and stays held while the channels run,
 * so a slow channel delays every thread that logs.
 */
#include "syncer/core/base/log.h"

#include <cstdlib>

#include "syncer/core/base/log_text.h"
#include "syncer/core/base/stderr_log_channel.h"
#include "syncer/core/base/timestamp.h"

namespace syncer {

Log* Log::instance() {
  static Log* const log = new Log();
  return log;
}

Log::Log() = default;

void Log::AddChannel(std::shared_ptr<Channel> channel) {
  Lock lock(&mutex_);
  channels_.push_back(std::move(channel));
}

void Log::AddMessage(const LogMessage& message) {
  Lock lock(&mutex_);
  // The fallback stays registered, so channels added later receive messages alongside it, not in
  // its place.
  if (channels_.empty()) channels_.push_back(std::make_shared<StderrLogChannel>());
  messages_.push_front(std::make_shared<LogMessage>(message));
  while (messages_.size() > kMaxKeptMessages) messages_.pop_back();
  for (const std::shared_ptr<Channel>& channel : channels_) channel->AddMessage(message);
}

void Log::GetRecentMessages(google::protobuf::RepeatedPtrField<LogMessage>* out,
                            unsigned max) {
  Lock lock(&mutex_);
  for (const std::shared_ptr<LogMessage>& message : messages_) {
    // With 3 entries already in `out` and a `max` of 5, only the two newest messages are added.
    if (max != 0 && static_cast<unsigned>(out->size()) >= max) break;
    *out->Add() = *message;
  }
}

namespace internal {

// Keeps the bare pointers, so `file` and `function` must outlive the statement, as the strings
// passed by LOG do.
LogStream::LogStream(LogLevel level, const char* file, int line, const char* function)
    : level_(level),
      file_(file),
      line_(line),
      function_(function),
      stream_(std::ios_base::in | std::ios_base::out) {}

LogStream::~LogStream() = default;

void LogStreamLine::operator=(LogStream& stream) {
  LogMessage message;
  message.set_level(static_cast<LogMessage_Level>(stream.level()));
  message.set_file(stream.file());
  message.set_line(stream.line());
  message.set_function(stream.function());
  message.set_message(SafeLogText(stream.text()));
  // Taken before the log's mutex, so messages from different threads may be kept slightly out of
  // time order.
  message.set_time(timestamp());
  Log::instance()->AddMessage(message);
}

void AbortProcess() { std::abort(); }

}  // namespace internal
}  // namespace syncer
