// The process-wide log, its channels, the log statement and CHECK.
//
//   LOG(INFO) << "loaded " << count << " objects";
//   CHECK(type < 62);
//
// A statement collects its level, source file, line and enclosing function
// signature and the streamed text, and on completion hands one LogMessage,
// stamped with the current time, to Log::instance(); the text is first made
// fit to read (SafeLogText: long words cut, bytes that are not UTF-8
// escaped). The log keeps the 200 newest messages and passes each to every
// registered channel in order. A message that finds no channel registers a
// StderrLogChannel first.
// CHECK(condition) logs "CHECK failed: " and the condition's text at ERROR
// and ends the process when the condition is false.

#ifndef SYNCER_CORE_BASE_LOG_H_
#define SYNCER_CORE_BASE_LOG_H_

#include <deque>
#include <memory>
#include <sstream>
#include <vector>

#include "google/protobuf/repeated_field.h"
#include "syncer.pb.h"
#include "syncer/core/base/mutex.h"

namespace syncer {

// The level of a log statement, numbered like LogMessage_Level.
enum LogLevel {
  LOG_DATA = 0,
  LOG_INFO = 1,
  LOG_WARN = 2,
  LOG_ERROR = 3,
  LOG_LOCAL_DEBUG = 4,
};

class Log {
 public:
  // A destination of messages. Called under the log's mutex, one channel
  // after the other; a channel must not log itself.
  class Channel {
   public:
    virtual ~Channel() = default;
    virtual void AddMessage(const LogMessage& message) = 0;
  };

  // The number of messages kept for GetRecentMessages.
  static constexpr size_t kMaxKeptMessages = 200;

  // The process-wide log, created on the first call and never destroyed.
  static Log* instance();

  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Appends `channel`; channels stay registered for the life of the process.
  void AddChannel(std::shared_ptr<Channel> channel);

  // Keeps a copy of `message` and passes `message` to every channel.
  void AddMessage(const LogMessage& message);

  // Appends copies of the kept messages to `out`, newest first, while `out`
  // holds fewer than `max` entries (entries already in `out` count); a `max`
  // of 0 appends every kept message.
  void GetRecentMessages(google::protobuf::RepeatedPtrField<LogMessage>* out,
                         unsigned max);

 private:
  Log();
  ~Log() = default;  // never called: the log lives until the process ends

  Mutex mutex_;
  std::vector<std::shared_ptr<Channel>> channels_;
  std::deque<std::shared_ptr<LogMessage>> messages_;  // newest first
};

namespace internal {

// One log statement in progress.
class LogStream {
 public:
  LogStream(LogLevel level, const char* file, int line, const char* function);
  ~LogStream();

  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  // Lets the LOG macro stream into the temporary as an lvalue.
  LogStream& self() { return *this; }

  template <typename T>
  LogStream& operator<<(const T& value) {
    stream_ << value;
    return *this;
  }

  LogLevel level() const { return level_; }
  const char* file() const { return file_; }
  int line() const { return line_; }
  const char* function() const { return function_; }
  std::string text() const { return stream_.str(); }

 private:
  const LogLevel level_;
  const char* const file_;
  const int line_;
  const char* const function_;
  std::stringstream stream_;
};

// Completes a statement: its assignment from a LogStream sends the message.
class LogStreamLine {
 public:
  void operator=(LogStream& stream);
};

// Ends the process abnormally, without cleanup.
[[noreturn]] void AbortProcess();

}  // namespace internal
}  // namespace syncer

#define LOG(level)                                                      \
  ::syncer::internal::LogStreamLine() =                                 \
      ::syncer::internal::LogStream(::syncer::LOG_##level, __FILE__,    \
                                    __LINE__, __PRETTY_FUNCTION__)      \
          .self()

#define CHECK(condition)                              \
  do {                                                \
    if (!(condition)) {                               \
      LOG(ERROR) << "CHECK failed: " #condition;      \
      ::syncer::internal::AbortProcess();             \
    }                                                 \
  } while (0)

#endif  // SYNCER_CORE_BASE_LOG_H_
