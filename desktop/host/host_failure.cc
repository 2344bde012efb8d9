#include "desktop/host/host_failure.h"

#include <vector>

#include "syncer/core/base/log.h"

namespace syncer {
namespace host {

namespace {

// The kept messages logged at or after `since_usec`, oldest first.
std::vector<LogMessage> MessagesSince(int64_t since_usec) {
  google::protobuf::RepeatedPtrField<LogMessage> recent;  // newest first
  Log::instance()->GetRecentMessages(&recent, 0);
  // A message takes its time before it waits for the log's lock, so one
  // of another thread may come in after the step's own messages with a
  // time before the step began: every kept message is looked at.
  std::vector<LogMessage> messages;
  for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
    if (it->time() >= since_usec) messages.push_back(*it);
  }
  return messages;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// A line of the HTTP client about one request: "PUT https://host/path ...".
bool IsRequestLine(const std::string& text) {
  return (StartsWith(text, "PUT ") || StartsWith(text, "GET ")) &&
         text.find("://") != std::string::npos;
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// What went wrong with `request` ("PUT https://h/2/x"), from the text after
// " failed: " of its error line. That is already in words for an answer
// the client refused ("answer larger than ..."); a transfer that failed
// gives libcurl's number there, and the words on a line of their own.
std::string TransferFailure(const std::vector<LogMessage>& messages, const std::string& request,
                            const std::string& reason) {
  if (reason.empty() || reason.find_first_not_of("0123456789") != std::string::npos) return reason;
  const std::string prefix = request + ": ";
  for (const LogMessage& message : messages) {
    const std::string& text = message.message();
    if (message.level() != LogMessage::INFO || !StartsWith(text, prefix.c_str())) continue;
    const std::string reason = text.substr(prefix.size());
    return reason.substr(0, reason.find(" (libcurl "));
  }
  return "libcurl error " + reason;
}

// What an answer of `request` ("PUT https://h/2/zero-partial") that does
// not parse is not: the sync endpoints answer with a sync response.
std::string UnreadableAnswer(const std::string& request) {
  const std::string endpoint = request.substr(request.rfind('/') + 1);
  for (const char* sync : {"partial", "zero-partial", "update", "zero-update"}) {
    if (endpoint == sync) return "the answer is not a sync response";
  }
  return "the answer does not parse";
}

}  // namespace

std::string DescribeServerFailure(int64_t since_usec) {
  const std::vector<LogMessage> messages = MessagesSince(since_usec);
  // The verb and address of the newest request, for an answer that arrived
  // but could not be read.
  std::string last_request;
  for (const LogMessage& message : messages) {
    const std::string& text = message.message();
    if (message.level() == LogMessage::INFO && IsRequestLine(text)) {
      last_request = text.substr(0, text.find(" ("));  // without the body size
      continue;
    }
    if (message.level() != LogMessage::ERROR) continue;
    if (StartsWith(text, "Parsing response failed")) {
      return (last_request.empty() ? std::string() : last_request + ": ") +
             UnreadableAnswer(last_request);
    }
    if (!IsRequestLine(text)) continue;
    static const char kStatus[] = " failed with HTTP status: ";
    static const char kFailed[] = " failed: ";
    size_t at = text.find(kStatus);
    if (at != std::string::npos) {
      return text.substr(0, at) + ": HTTP status " + text.substr(at + sizeof(kStatus) - 1);
    }
    at = text.find(kFailed);
    if (at != std::string::npos) {
      const std::string request = text.substr(0, at);
      return request + ": " +
             TransferFailure(messages, request, text.substr(at + sizeof(kFailed) - 1));
    }
  }
  return std::string();
}

std::string DescribeWriteFailure(int64_t since_usec) {
  static const char kWriteError[] = "DB write error: ";
  for (const LogMessage& message : MessagesSince(since_usec)) {
    const std::string& text = message.message();
    if (message.level() == LogMessage::ERROR && StartsWith(text, kWriteError)) {
      const std::string cause = text.substr(sizeof(kWriteError) - 1);
      return cause.substr(0, cause.find('\n'));
    }
  }
  return std::string();
}

std::vector<std::string> DescribeRefusal(const std::string& name, int64_t since_usec) {
  std::vector<std::string> lines;
  // The messages that name the handler (its refusal's reason, a request
  // it could not read), the first line of the text only.
  for (const LogMessage& message : MessagesSince(since_usec)) {
    const std::string& text = message.message();
    if (message.level() == LogMessage::DATA || text.find(name) == std::string::npos) continue;
    lines.push_back("log: " + LogMessage_Level_Name(message.level()) + " " +
                    text.substr(0, text.find('\n')));
  }
  const std::string server = DescribeServerFailure(since_usec);
  if (!server.empty()) lines.push_back("server: " + server);
  return lines;
}

std::string DescribeStoreFailure(const leveldb::Status& status, int64_t since_usec) {
  // A folder that could not be made is only named in the status; its cause
  // is in the log.
  std::string text = status.ToString();
  for (const LogMessage& message : MessagesSince(since_usec)) {
    if (message.level() == LogMessage::ERROR) text += "\n" + message.message();
  }
  if (Contains(text, "already held by process") ||
      Contains(text, "Resource temporarily unavailable")) {
    return "held by another process";
  }
  if (Contains(text, "Permission denied")) return "permission denied";
  if (Contains(text, "Read-only file system")) return "the file system is read-only";
  if (Contains(text, "No space left")) return "the disk is full";
  return status.ok() ? std::string("see the log") : status.ToString();
}

}  // namespace host
}  // namespace syncer
